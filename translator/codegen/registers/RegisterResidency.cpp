/*
 * Turns register accesses into the names of C++ locals and emits the load, store and reload lines
 * that keep those locals and the guest context in step. A recorder gathers used and written
 * registers plus a per-block summary of writes, flushes and edges; Snapshot then runs a
 * fixed-point solve over those blocks and hands the result to the emitting pass. Both passes must
 * walk the body through the same calls: BeginBlock first, then accesses, edges, alternatives,
 * flushes and reloads in emission order. NoteWrite and MarkFlushed update the current block's
 * transfer, and CurrentDirty combines it with the block's entry state to decide which stores
 * AppendFlush writes.
 */
#include "codegen/registers/RegisterResidency.h"

#include <fmt/format.h>

#include "codegen/registers/RegisterNames.h"
#include "core/Text.h"
#include "core/TranslatorError.h"

namespace recomp {

namespace {

// Recasts the flush half of a boundary as a DirtySet, so that it can be combined with block state;
// ReloadedBy does the same for the reload half.
DirtySet FlushedBy(const ResidencyBoundarySync& sync) noexcept {
    return {sync.FlushGprMask, sync.FlushFprMask,
            static_cast<uint8_t>((sync.FlushesCr ? DirtySet::kCr : 0) | (sync.FlushesCtr ? DirtySet::kCtr : 0) |
                                 (sync.FlushesXer ? DirtySet::kXer : 0))};
}

DirtySet ReloadedBy(const ResidencyBoundarySync& sync) noexcept {
    return {sync.ReloadGprMask, sync.ReloadFprMask,
            static_cast<uint8_t>((sync.ReloadsCr ? DirtySet::kCr : 0) | (sync.ReloadsCtr ? DirtySet::kCtr : 0) |
                                 (sync.ReloadsXer ? DirtySet::kXer : 0))};
}

// The range test comes first because shifting a 32-bit value by a negative count or by 32 and more
// is undefined in C++. Bit applies the same limit and yields 0, so an index such as -1 or 32 adds
// nothing to a mask.
bool Has(uint32_t mask, int32_t n) noexcept { return n >= 0 && n < 32 && (mask >> n) & 1u; }
uint32_t Bit(int32_t n) noexcept { return n >= 0 && n < 32 ? 1u << n : 0u; }

uint32_t MaskOf(const std::set<int32_t>& indices) noexcept {
    uint32_t mask = 0;
    for (int32_t n : indices) mask |= Bit(n);
    return mask;
}

}  // namespace

// A recording residency gets its block store here, which lets BeginBlock use recorded_ without a
// null check while recording_ is set.
RegisterResidency RegisterResidency::CreateRecorder(std::string entryLabel) {
    RegisterResidency residency;
    residency.entryLabel_ = std::move(entryLabel);
    residency.recording_ = true;
    residency.recorded_ = std::make_shared<RecordedBlocks>();
    return residency;
}

// The current block, open edge and alternatives are deliberately absent from the copy, so
// CurrentDirty answers with the whole written set until the copy's own BeginBlock runs. The solved
// states are fixed at this moment: blocks recorded later show up through the shared recorded_, but
// not in solved_.
RegisterResidency RegisterResidency::Snapshot() const {
    RegisterResidency copy;
    copy.entryLabel_ = entryLabel_;
    copy.recording_ = false;
    copy.usedGprs_ = usedGprs_;
    copy.writtenGprs_ = writtenGprs_;
    copy.usedFprs_ = usedFprs_;
    copy.writtenFprs_ = writtenFprs_;
    copy.usesCr_ = usesCr_;
    copy.writesCr_ = writesCr_;
    copy.usesCtr_ = usesCtr_;
    copy.writesCtr_ = writesCtr_;
    copy.usesXer_ = usesXer_;
    copy.writesXer_ = writesXer_;
    copy.recorded_ = recorded_;
    copy.solved_ = SolveDirtyEntryStates();
    return copy;
}

// The written sets need no test, because Track and TrackWhole add a register to the used set on a
// write as well.
bool RegisterResidency::IsEmpty() const noexcept {
    return usedGprs_.empty() && usedFprs_.empty() && !usesCr_ && !usesCtr_ && !usesXer_;
}

std::vector<std::string> RegisterResidency::DeclaredLocalNames() const {
    std::vector<std::string> names;
    for (int32_t n : usedGprs_) names.push_back(RegisterNames::GprRegisterName(n));
    for (int32_t n : usedFprs_) names.push_back(RegisterNames::FprRegisterName(n));
    if (usesCr_) names.emplace_back("cr");
    if (usesCtr_) names.emplace_back("ctr");
    if (usesXer_) names.emplace_back("xer");
    return names;
}

// The write is noted in both modes, since each pass keeps its own block transfer. Outside
// recording, a write also requires the register in the written set: AppendFlush walks only that
// set, so a write to a register recorded as merely read would never be stored to the context.
void RegisterResidency::Track(std::set<int32_t>& used, std::set<int32_t>& written, int32_t n, bool write,
                              char prefix) {
    if (write) NoteWrite(prefix == 'r' ? DirtySet{Bit(n), 0, 0} : DirtySet{0, Bit(n), 0});
    if (recording_) {
        used.insert(n);
        if (write) written.insert(n);
        return;
    }
    if (!used.contains(n) || (write && !written.contains(n)))
        Fail(ErrorKind::BrokenInvariant,
             fmt::format("Register residency did not localize {}{} for this function body.", prefix, n));
}

// The counterpart of Track for CR, CTR and XER, which are each one local and one flag bit. A read
// after a write keeps `written` set.
void RegisterResidency::TrackWhole(bool& used, bool& written, bool write, uint8_t flag, const char* name) {
    if (write) NoteWrite(DirtySet{0, 0, flag});
    if (recording_) {
        used = true;
        written = written || write;
        return;
    }
    if (!used || (write && !written))
        Fail(ErrorKind::BrokenInvariant, fmt::format("Register residency did not localize {} for this function body.", name));
}

// Asking for the name is what records the access, so the write flag has to match how the emitted
// text uses the local; a write requested as a read would leave the register out of later flushes.
std::string RegisterResidency::Gpr(int32_t n, bool write) {
    Track(usedGprs_, writtenGprs_, n, write, 'r');
    return RegisterNames::GprRegisterName(n);
}

// Shares the used and written sets with FprStorage. Only the returned text differs, so a write
// through either view makes the same FPR dirty.
std::string RegisterResidency::FprScalar(int32_t n, bool write) {
    Track(usedFprs_, writtenFprs_, n, write, 'f');
    return RegisterNames::FprScalarLocalName(n);
}

std::string RegisterResidency::FprStorage(int32_t n, bool write) {
    Track(usedFprs_, writtenFprs_, n, write, 'f');
    return RegisterNames::FprRegisterName(n);
}

std::string RegisterResidency::Cr(bool write) {
    TrackWhole(usesCr_, writesCr_, write, DirtySet::kCr, "cr");
    return "cr";
}

std::string RegisterResidency::Ctr(bool write) {
    TrackWhole(usesCtr_, writesCtr_, write, DirtySet::kCtr, "ctr");
    return "ctr";
}

std::string RegisterResidency::Xer(bool write) {
    TrackWhole(usesXer_, writesXer_, write, DirtySet::kXer, "xer");
    return "xer";
}

// Starts an empty transfer and drops any edge or alternatives left open by the previous block. The
// emitting pass gets a fresh summary too, but it is not stored in recorded_, so the recorded
// blocks stay as they were.
void RegisterResidency::BeginBlock(std::string_view label) {
    current_ = std::make_shared<BlockSummary>();
    edgeLabel_.reset();
    edgeDirty_ = {};
    alternatives_.clear();
    if (recording_) {
        std::string key(label);
        if (auto found = recorded_->Index.find(key); found != recorded_->Index.end()) {
            // A label begun again replaces its earlier summary but keeps its place in Order, so
            // the positions held in Index stay valid.
            recorded_->Order[found->second].second = current_;
        } else {
            recorded_->Index.emplace(key, recorded_->Order.size());
            recorded_->Order.emplace_back(key, current_);
        }
        blockEntryDirty_ = {};
        return;
    }
    // Without a solved state for this label, assume that each written register is dirty: that can
    // cost extra stores but does not leave one out.
    blockEntryDirty_ = WrittenSet();
    if (solved_) {
        if (auto found = solved_->find(label); found != solved_->end()) blockEntryDirty_ = found->second;
    }
}

void RegisterResidency::BeginEdge(std::string_view target) {
    if (current_ == nullptr) return;
    edgeLabel_ = std::string(target);
    edgeDirty_ = {};
}

// Only the recorder keeps the edge, since the solved entry states already contain its writes when
// the emitting pass runs. Several edges to one target stay separate entries and are merged by the
// solver.
void RegisterResidency::EndEdge() {
    if (current_ != nullptr && edgeLabel_ && recording_) current_->Edges.emplace_back(*edgeLabel_, edgeDirty_);
    edgeLabel_.reset();
    edgeDirty_ = {};
}

// Exclusive paths inside one block start from the same transfer, saved here. Call NextAlternative
// between paths and EndAlternatives after the last one; groups may nest, as they are kept on a
// stack.
void RegisterResidency::BeginAlternatives() {
    if (current_ == nullptr) return;
    alternatives_.push_back({{}, current_->Transfer});
}

// Calling this after the last path as well makes the restored starting state count as one more
// path that does nothing.
void RegisterResidency::NextAlternative() {
    if (current_ == nullptr || alternatives_.empty()) return;
    alternatives_.back().Finished.push_back(current_->Transfer);
    current_->Transfer = alternatives_.back().Saved;
}

// Joins the path still in progress with the finished ones. If r3 was written before the split and
// one path flushes it while the other does not, Written holds r3 and Flushed does not, so r3 stays
// dirty.
void RegisterResidency::EndAlternatives() {
    if (current_ == nullptr || alternatives_.empty()) return;
    Alternatives top = std::move(alternatives_.back());
    alternatives_.pop_back();
    ::recomp::Transfer joined = current_->Transfer;
    for (const ::recomp::Transfer& finished : top.Finished) joined = joined.Join(finished);
    current_->Transfer = joined;
}

// Keeps Written and Flushed disjoint by taking the bits out of Flushed, as MarkFlushed does the
// other way round; the later event wins. Inside an edge the bits go to the edge alone, because the
// block's other exits do not run that code.
void RegisterResidency::NoteWrite(const DirtySet& bits) {
    if (current_ == nullptr) return;
    if (edgeLabel_) {
        edgeDirty_ = edgeDirty_.Union(bits);
        return;
    }
    current_->Transfer.Written = current_->Transfer.Written.Union(bits);
    current_->Transfer.Flushed = current_->Transfer.Flushed.AndNot(bits);
}

// A flush inside an edge is not recorded, so the registers still count as dirty at the edge's
// target.
void RegisterResidency::MarkFlushed(const DirtySet& bits) {
    if (current_ == nullptr || edgeLabel_) return;
    current_->Transfer.Written = current_->Transfer.Written.AndNot(bits);
    current_->Transfer.Flushed = current_->Transfer.Flushed.Union(bits);
}

// Removes what the block has flushed from its entry state, then adds what it has written since.
// With entry GPRs 0x18, flushed 0x8 and written 0x20, the result is 0x10 | 0x20 = 0x30, that is r4
// and r5.
DirtySet RegisterResidency::CurrentDirty() const noexcept {
    if (current_ == nullptr) return WrittenSet();
    return blockEntryDirty_.AndNot(current_->Transfer.Flushed).Union(current_->Transfer.Written);
}

DirtySet RegisterResidency::WrittenSet() const noexcept {
    return {MaskOf(writtenGprs_), MaskOf(writtenFprs_),
            static_cast<uint8_t>((writesCr_ ? DirtySet::kCr : 0) | (writesCtr_ ? DirtySet::kCtr : 0) |
                                 (writesXer_ ? DirtySet::kXer : 0))};
}

// The summary stays owned by the recorded blocks, and beginning the same label again in the
// recorder replaces it, so do not hold the pointer across recording.
const BlockSummary* RegisterResidency::RecordedBlock(std::string_view label) const {
    if (recorded_ == nullptr) return nullptr;
    auto found = recorded_->Index.find(label);
    return found == recorded_->Index.end() ? nullptr : recorded_->Order[found->second].second.get();
}

std::optional<IgnoreCaseMap<DirtySet>> RegisterResidency::SolveDirtyEntryStates() const {
    if (recorded_ == nullptr || entryLabel_.empty()) return std::nullopt;
    const auto entry = recorded_->Index.find(entryLabel_);
    if (entry == recorded_->Index.end()) return std::nullopt;
    const DirtySet written = WrittenSet();
    // The blocks by their recording order (each label once), every edge's target found
    // once; an edge that leaves the recorded blocks changes no state.
    const size_t count = recorded_->Order.size();
    struct Edge {
        size_t Target;
        DirtySet Writes;
    };
    std::vector<std::vector<Edge>> edges(count);
    std::vector<bool> targeted(count, false);
    for (size_t i = 0; i < count; ++i)
        for (const auto& [target, edgeWrites] : recorded_->Order[i].second->Edges)
            if (auto found = recorded_->Index.find(target); found != recorded_->Index.end()) {
                edges[i].push_back({found->second, edgeWrites});
                targeted[found->second] = true;
            }
    std::vector<DirtySet> states(count);
    // The entry block starts clean because its locals have just been loaded from the context. A
    // targeted block also starts clean and gains bits through its incoming edges. A block that no
    // recorded edge reaches has no known predecessor, so it starts with all written registers
    // dirty.
    for (size_t i = 0; i < count; ++i) states[i] = i == entry->second || targeted[i] ? DirtySet{} : written;
    // States only grow, within the finite set of registers, so the sweeps end.
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < count; ++i) {
            const ::recomp::Transfer& transfer = recorded_->Order[i].second->Transfer;
            // The same formula as CurrentDirty, applied to the whole block. A clean block that
            // writes r3 leaves with GPRs 0x8; if its edge also writes f1, the target receives GPRs
            // 0x8 and FPRs 0x2.
            const DirtySet leaving = states[i].AndNot(transfer.Flushed).Union(transfer.Written);
            for (const Edge& edge : edges[i]) {
                const DirtySet next = states[edge.Target].Union(leaving).Union(edge.Writes);
                if (next != states[edge.Target]) {
                    states[edge.Target] = next;
                    changed = true;
                }
            }
        }
    }
    IgnoreCaseMap<DirtySet> solved;
    solved.reserve(count);
    for (size_t i = 0; i < count; ++i) solved.emplace(recorded_->Order[i].first, states[i]);
    return solved;
}

// Emits the declarations of the locals, which is why registers that are only written are loaded
// too. Nothing is emitted while recording, when the sets are still incomplete.
void RegisterResidency::AppendEntryLoads(std::string& out) const {
    if (recording_) return;
    auto line = std::back_inserter(out);
    for (int32_t n : usedGprs_) fmt::format_to(line, "    uint32_t {} = ctx->gpr[{}];\n", RegisterNames::GprRegisterName(n), n);
    for (int32_t n : usedFprs_) fmt::format_to(line, "    PPC_FPR {} = ctx->fpr[{}];\n", RegisterNames::FprRegisterName(n), n);
    if (usesCr_) out += "    uint32_t cr = ctx->cr;\n";
    if (usesCtr_) out += "    uint32_t ctr = ctx->ctr;\n";
    if (usesXer_) out += "    uint32_t xer = ctx->xer;\n";
}

// Stores a register only if it is written somewhere in the function, named by the boundary and
// dirty now. With a flush mask of 0x18 and dirty GPRs 0x10, only r4 is stored. The dirty state is
// read before MarkFlushed clears it, and the recorder updates the transfer without emitting text.
void RegisterResidency::AppendFlush(std::string& out, std::string_view pad, const ResidencyBoundarySync& sync,
                                    bool exit) {
    const DirtySet dirty = CurrentDirty();
    if (!recording_) {
        auto line = std::back_inserter(out);
        for (int32_t n : writtenGprs_)
            if (Has(sync.FlushGprMask, n) && Has(dirty.Gprs, n))
                fmt::format_to(line, "{}ZrqSyncGpr(ctx->gpr[{}], {});\n", pad, n, RegisterNames::GprRegisterName(n));
        for (int32_t n : writtenFprs_)
            if (Has(sync.FlushFprMask, n) && Has(dirty.Fprs, n))
                fmt::format_to(line, "{}ctx->fpr[{}] = {};\n", pad, n, RegisterNames::FprRegisterName(n));
        if (writesCr_ && sync.FlushesCr && (dirty.Flags & DirtySet::kCr)) fmt::format_to(line, "{}ctx->cr = cr;\n", pad);
        if (writesCtr_ && sync.FlushesCtr && (dirty.Flags & DirtySet::kCtr))
            fmt::format_to(line, "{}ctx->ctr = ctr;\n", pad);
        if (writesXer_ && sync.FlushesXer && (dirty.Flags & DirtySet::kXer))
            fmt::format_to(line, "{}ctx->xer = xer;\n", pad);
    }
    // An exit leaves the function, so nothing after it in the block is clean because of it.
    if (!exit) MarkFlushed(FlushedBy(sync));
}

void RegisterResidency::AppendReload(std::string& out, std::string_view pad, const ResidencyBoundarySync& sync) {
    const DirtySet reloaded = ReloadedBy(sync);
    // A volatile register the boundary does not read back keeps the local's value, which
    // the context may not hold: count it as dirty so the next flush writes it.
    NoteWrite(DirtySet::Volatile.AndNot(reloaded));
    // A local just read back equals the context, so it counts as flushed. For a reload mask of
    // 0x8, the line above makes GPRs 0x3FF9 & ~0x8 = 0x3FF1 dirty and this one makes r3 clean.
    MarkFlushed(reloaded);
    if (recording_) return;
    auto line = std::back_inserter(out);
    for (int32_t n : usedGprs_)
        if (Has(sync.ReloadGprMask, n)) fmt::format_to(line, "{}{} = ctx->gpr[{}];\n", pad, RegisterNames::GprRegisterName(n), n);
    for (int32_t n : usedFprs_)
        if (Has(sync.ReloadFprMask, n)) fmt::format_to(line, "{}{} = ctx->fpr[{}];\n", pad, RegisterNames::FprRegisterName(n), n);
    if (usesCr_ && sync.ReloadsCr) fmt::format_to(line, "{}cr = ctx->cr;\n", pad);
    if (usesCtr_ && sync.ReloadsCtr) fmt::format_to(line, "{}ctr = ctx->ctr;\n", pad);
    if (usesXer_ && sync.ReloadsXer) fmt::format_to(line, "{}xer = ctx->xer;\n", pad);
}

void RegisterResidency::RequireResidencyNamesAreFree(const RegisterResidency& residency, uint32_t entryPoint,
                                                     const std::vector<std::string>& existingNames) {
    std::vector<std::string> collisions;
    for (const std::string& name : residency.DeclaredLocalNames())
        for (const std::string& existing : existingNames)
            if (existing == name) {
                collisions.push_back(name);
                // One match is enough, so a name is reported once even if existingNames repeats
                // it.
                break;
            }
    if (collisions.empty()) return;
    Fail(ErrorKind::BrokenInvariant,
         fmt::format("Register residency local name(s) {} collide with an existing local in 0x{:08X}.",
                     fmt::join(collisions, ", "), entryPoint));
}

}  // namespace recomp
