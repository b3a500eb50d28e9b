#include "analysis/SsaTransformer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "analysis/NameTable.h"
#include "analysis/RegisterIdMemo.h"
#include "analysis/TextArena.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/IrArena.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"
#include "ir/RegisterNameUtils.h"

namespace recomp {

namespace {

using BlockIndex = IrCfg::BlockIndex;

BlockIndex EntryIndex(const IrCfg& cfg) {
    auto entry = cfg.IndexOf(cfg.EntryLabel());
    if (!entry) Fail(ErrorKind::MissingEntry, "The entry label '" + cfg.EntryLabel() + "' names no block.");
    return *entry;
}

bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) noexcept {
    return text.size() >= suffix.size() && EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

IrPhiSources MakeSources(IrPhiSourceList sources) { return IrArena::Make<IrPhiSourceList>(std::move(sources)); }

// The version stacks and counters of one renaming walk.
class Renamer {
public:
    // Renaming numbers its bases in the placement's table, so a placed phi's base is the
    // id it was placed under.
    Renamer(const IrFunction& function, PhiPlacement& placed, const IrCfg& cfg, const ImmediateDominators& idoms)
        : function_(function), placed_(placed), cfg_(cfg), idoms_(idoms), bases_(*placed.Names),
          versions_(bases_.Count()) {}

    IrFunction Run();

private:
    // Version names live in the renamer's arena: the stacks hold views, and an instruction
    // copies the name it is given once. The stacks of all bases share one list of entries,
    // each linking to the entry below it, so a base's stack is no allocation of its own.
    struct Versions {
        uint64_t counter = 0;
        uint32_t top = kNoEntry;
    };
    struct StackEntry {
        std::string_view name;
        uint32_t below;
    };
    static constexpr uint32_t kNoEntry = UINT32_MAX;
    struct PhiState {
        std::string destination;
        // In the renamer's arena, like the phi that takes it over.
        IrPhiSourceList sources;
        // fromSlots_[fromStart + k]: the block source k's label spells exactly (kNoBlock for
        // none), for the first fromCapacity sources, so a predecessor finds its source by
        // index instead of comparing labels.
        uint32_t fromStart = 0;
        uint32_t fromCapacity = 0;
        // The destination's base and its versions, found once: a phi is asked for its
        // current version from every predecessor, and renaming keeps the base.
        std::string base;
        uint32_t versions = 0;
    };

    // Bases that differ only in case share one counter and one stack.
    uint32_t VersionsOf(std::string_view base) {
        uint32_t id = registerIds_.Intern(bases_, base);
        if (id == versions_.size()) versions_.emplace_back();
        return id;
    }
    // A placed phi's name is a base already; only a base that itself ends in a version
    // suffix (r3_2 from r3_2_5) is stripped again, as for any other name.
    PhiState MakePlacedPhiState(uint32_t id, size_t predecessors) {
        const std::string_view name = bases_.Name(id);
        const std::string_view base = RegisterNameUtils::StripNumericSuffix(name);
        PhiState state{std::string(name), {}, 0, 0, std::string(base), 0};
        state.sources.reserve(predecessors);
        state.versions = base.size() == name.size() ? id : VersionsOf(state.base);
        return state;
    }
    std::string_view Push(uint32_t id, std::string_view base) {
        Versions& versions = versions_[id];
        char digits[24];
        const size_t count = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, versions.counter++).ptr - digits);
        char* at = text_.Allocate(base.size() + 1 + count);
        std::copy(base.begin(), base.end(), at);
        at[base.size()] = '_';
        std::copy(digits, digits + count, at + base.size() + 1);
        entries_.push_back({std::string_view(at, base.size() + 1 + count), versions.top});
        versions.top = static_cast<uint32_t>(entries_.size() - 1);
        return entries_.back().name;
    }
    // A fresh version, popped again when the block that made it is finished.
    std::string_view NewVersion(std::string_view name) {
        std::string_view base = RegisterNameUtils::StripNumericSuffix(name);
        uint32_t id = VersionsOf(base);
        std::string_view version = Push(id, base);
        pushLog_.push_back(id);
        return version;
    }
    // The version that reaches this point. A base read before any definition gets the
    // version that stands for its value on entry; it is never popped, so every later read
    // that no definition reaches shares it.
    std::string_view CurrentVersion(std::string_view name) {
        std::string_view base = RegisterNameUtils::StripNumericSuffix(name);
        return CurrentVersion(VersionsOf(base), base);
    }
    std::string_view CurrentVersion(uint32_t id, std::string_view base) {
        if (versions_[id].top == kNoEntry) return Push(id, base);
        return entries_[versions_[id].top].name;
    }
    PhiState MakePhiState(std::string destination, size_t predecessors) {
        PhiState state{std::move(destination), {}, 0, 0, {}, 0};
        state.sources.reserve(predecessors);
        state.base = RegisterNameUtils::StripNumericSuffix(state.destination);
        state.versions = VersionsOf(state.base);
        return state;
    }

    IrValue RenameValue(const IrValue& value) {
        if (!value.IsRegisterKind() || value.Name().empty()) return value;
        return value.WithRegisterName(CurrentVersion(value.Name()));
    }
    std::optional<IrValue> RenameValue(const std::optional<IrValue>& value) {
        if (!value) return value;
        return RenameValue(*value);
    }
    IrAddress RenameAddress(const IrAddress& address) {
        // A blank base is no name: there is nothing to version.
        if (IsBlank(address.Base())) return address;
        return IrAddress(CurrentVersion(address.Base()), address.Offset());
    }
    // Every guest call of a function reads the one argument list the lifter shares among
    // them, so the list's names are looked up once per function: each call then only reads
    // the versions that reach it.
    IrValueList RenameValues(const IrValueList& values) {
        if (!values) return values;
        const std::vector<IrValue>& in = *values;
        const ListBases& bases = BasesOf(in);
        std::vector<IrValue> renamed;
        renamed.reserve(in.size());
        for (size_t k = 0; k < in.size(); ++k) {
            const uint32_t id = listBases_[bases.start + k];
            if (id == kNoEntry) {
                renamed.push_back(in[k]);
                continue;
            }
            const std::string_view base = RegisterNameUtils::StripNumericSuffix(in[k].Name());
            renamed.push_back(in[k].WithRegisterName(CurrentVersion(id, base)));
        }
        return IrArena::Make<std::vector<IrValue>>(std::move(renamed));
    }
    struct ListBases {
        const std::vector<IrValue>* list;
        size_t start;
    };
    // The version ids of a list's register values (kNoEntry for any other value). The lists
    // belong to the function being renamed, so an address stands for one list throughout.
    const ListBases& BasesOf(const std::vector<IrValue>& list) {
        for (const ListBases& known : knownLists_)
            if (known.list == &list) return known;
        // Lists made for one call each would only fill the memo: a few recent ones are kept.
        if (knownLists_.size() == kKnownLists) knownLists_.erase(knownLists_.begin());
        const size_t start = listBases_.size();
        for (const IrValue& value : list) {
            const bool named = value.IsRegisterKind() && !value.Name().empty();
            listBases_.push_back(named ? VersionsOf(RegisterNameUtils::StripNumericSuffix(value.Name())) : kNoEntry);
        }
        knownLists_.push_back({&list, start});
        return knownLists_.back();
    }
    std::string_view CallDestination(const std::string& destination) {
        return IsBlank(destination) ? std::string_view() : NewVersion(destination);
    }

    IrInstructionPtr Rename(const IrInstructionPtr& instruction);
    void Visit(BlockIndex block);
    void Finish(size_t logMark);

    const IrFunction& function_;
    const PhiPlacement& placed_;
    const IrCfg& cfg_;
    const ImmediateDominators& idoms_;
    NameTable<true>& bases_;
    RegisterIdMemo<NameTable<true>> registerIds_;
    TextArena text_;
    std::vector<Versions> versions_;
    std::vector<StackEntry> entries_;
    std::vector<uint32_t> pushLog_;
    std::vector<std::vector<PhiState>> phis_;
    std::vector<BlockIndex> fromSlots_;
    static constexpr size_t kKnownLists = 4;
    std::vector<ListBases> knownLists_;
    std::vector<uint32_t> listBases_;
    // Each reached block's renamed body, headed by a free slot for each placed phi.
    std::vector<std::shared_ptr<std::vector<IrInstructionPtr>>> rewritten_;
};

IrInstructionPtr Renamer::Rename(const IrInstructionPtr& instruction) {
    const IrInstruction& in = *instruction;
    switch (in.KindId()) {
        case IrKind::Assign: {
            const auto* x = in.As<IrAssign>();
            IrValue value = RenameValue(x->Value());
            return IrArena::Make<IrAssign>(NewVersion(x->Destination()), std::move(value));
        }
        case IrKind::Binary: {
            const auto* x = in.As<IrBinary>();
            IrValue left = RenameValue(x->Left());
            IrValue right = RenameValue(x->Right());
            return IrArena::Make<IrBinary>(NewVersion(x->Destination()), std::move(left), std::move(right), x->Op());
        }
        case IrKind::Load: {
            const auto* x = in.As<IrLoad>();
            IrAddress address = RenameAddress(x->Address());
            return IrArena::Make<IrLoad>(NewVersion(x->Destination()), std::move(address), x->SizeBytes());
        }
        case IrKind::Store: {
            const auto* x = in.As<IrStore>();
            IrAddress address = RenameAddress(x->Address());
            IrValue source = RenameValue(x->Source());
            return IrArena::Make<IrStore>(std::move(address), std::move(source), x->SizeBytes());
        }
        case IrKind::Call: {
            const auto* x = in.As<IrCall>();
            IrValueList arguments = RenameValues(x->Arguments());
            return IrArena::Make<IrCall>(CallDestination(x->Destination()), x->Target(), std::move(arguments));
        }
        case IrKind::IndirectCall: {
            const auto* x = in.As<IrIndirectCall>();
            IrValue target = RenameValue(x->Target());
            IrValueList arguments = RenameValues(x->Arguments());
            return IrArena::Make<IrIndirectCall>(CallDestination(x->Destination()), std::move(target),
                                                 std::move(arguments));
        }
        case IrKind::SetCrField: {
            // The field it sets is written through the whole condition register at run
            // time, so it gets no version.
            const auto* x = in.As<IrSetCrField>();
            IrValue left = RenameValue(x->Left());
            IrValue right = RenameValue(x->Right());
            return IrArena::Make<IrSetCrField>(x->FieldIndex(), std::move(left), std::move(right), x->IsUnsigned());
        }
        case IrKind::Branch: {
            const auto* x = in.As<IrBranch>();
            // The condition of a "raw" branch is C++ text and stays as written.
            if (!IrRegisterDataFlow::IsRegisterName(x->ConditionRegister())) return instruction;
            return IrArena::Make<IrBranch>(x->Condition(), x->TrueLabel(), x->FalseLabel(),
                                           CurrentVersion(x->ConditionRegister()));
        }
        case IrKind::IndirectJump:
            return IrArena::Make<IrIndirectJump>(RenameValue(in.As<IrIndirectJump>()->Target()));
        case IrKind::JumpTable: {
            const auto* x = in.As<IrJumpTable>();
            return IrArena::Make<IrJumpTable>(CurrentVersion(x->Selector()), x->Cases());
        }
        case IrKind::Return: return IrArena::Make<IrReturn>(RenameValue(in.As<IrReturn>()->Value()));
        default: return instruction;
    }
}

void Renamer::Visit(BlockIndex block) {
    const IrInstructionList& instructions = (*function_.Blocks())[block].Instructions();
    std::vector<PhiState>& phis = phis_[block];
    for (PhiState& phi : phis) {
        phi.destination = Push(phi.versions, phi.base);
        pushLog_.push_back(phi.versions);
    }

    if (instructions) {
        auto out = IrArena::Make<std::vector<IrInstructionPtr>>();
        out->reserve(placed_.Of(block).size() + instructions->size());
        // Phis are written out when the walk is over, with every source filled in: the
        // placed ones into the free slots in front, the block's own ones in their places.
        out->resize(placed_.Of(block).size());
        for (const IrInstructionPtr& instruction : *instructions)
            out->push_back(instruction->Is<IrPhi>() ? instruction : Rename(instruction));
        rewritten_[block] = std::move(out);
    }

    const std::string& label = cfg_.Label(block);
    for (BlockIndex successor : cfg_.SuccessorIndices(block)) {
        for (PhiState& phi : phis_[successor]) {
            const std::string_view incoming = CurrentVersion(phi.versions, phi.base);
            const size_t count = phi.sources.size();
            const size_t indexed = std::min<size_t>(count, phi.fromCapacity);
            const BlockIndex* from = fromSlots_.data() + phi.fromStart;
            // The indexed sources come first, so the first match is still the first source
            // with this label.
            size_t k = static_cast<size_t>(std::find(from, from + indexed, block) - from);
            if (k == indexed)
                while (k < count && phi.sources[k].first != label) ++k;
            if (k < count) {
                phi.sources[k].second = incoming;
                continue;
            }
            if (count < phi.fromCapacity) fromSlots_[phi.fromStart + count] = block;
            phi.sources.emplace_back(label, std::string(incoming));
        }
    }
}

void Renamer::Finish(size_t logMark) {
    while (pushLog_.size() > logMark) {
        Versions& versions = versions_[pushLog_.back()];
        versions.top = entries_[versions.top].below;
        pushLog_.pop_back();
    }
}

IrFunction Renamer::Run() {
    const std::vector<IrBasicBlock>& blocks = *function_.Blocks();
    const size_t count = blocks.size();
    // The renamed instructions and phis are made and dropped together.
    size_t instructionCount = 0;
    for (const IrBasicBlock& block : blocks)
        if (block.Instructions()) instructionCount += block.Instructions()->size();
    IrArena::Scope arena(instructionCount * 160);
    // At most one version for each instruction and each placed phi, and one for each base
    // read before it is written: traces make none, which leaves room for the last. Grown
    // instead, both lists were copied several times in most functions.
    entries_.reserve(instructionCount + placed_.Ids.size() + 16);
    pushLog_.reserve(instructionCount + placed_.Ids.size() + 16);
    phis_.resize(count);
    rewritten_.resize(count);
    for (size_t b = 0; b < count; ++b) {
        const size_t predecessors = cfg_.PredecessorIndices(static_cast<BlockIndex>(b)).size();
        phis_[b].reserve(placed_.Of(b).size());
        for (uint32_t id : placed_.Of(b)) phis_[b].push_back(MakePlacedPhiState(id, predecessors));
        const IrInstructionList& instructions = blocks[b].Instructions();
        if (!instructions) continue;
        for (const IrInstructionPtr& instruction : *instructions) {
            if (const auto* phi = instruction->As<IrPhi>()) {
                PhiState state = MakePhiState(phi->Destination(), predecessors);
                if (phi->Sources()) state.sources.assign(phi->Sources()->begin(), phi->Sources()->end());
                phis_[b].push_back(std::move(state));
            }
        }
    }
    // Room for every source a phi brings and one for each predecessor, which is all a walk
    // that visits each block once can add.
    size_t slots = 0;
    for (size_t b = 0; b < count; ++b) {
        const size_t predecessors = cfg_.PredecessorIndices(static_cast<BlockIndex>(b)).size();
        for (PhiState& phi : phis_[b]) {
            phi.fromStart = static_cast<uint32_t>(slots);
            phi.fromCapacity = static_cast<uint32_t>(phi.sources.size() + predecessors);
            slots += phi.fromCapacity;
        }
    }
    fromSlots_.assign(slots, kNoBlock);
    for (size_t b = 0; b < count; ++b) {
        for (const PhiState& phi : phis_[b]) {
            for (size_t k = 0; k < phi.sources.size(); ++k) {
                const std::string& label = phi.sources[k].first;
                std::optional<BlockIndex> index = cfg_.IndexOf(label);
                if (index && cfg_.Label(*index) == label) fromSlots_[phi.fromStart + k] = *index;
            }
        }
    }

    // The dominator tree's children of block b, in block order: children[childStart[b]] up
    // to children[childStart[b + 1]].
    std::vector<uint32_t> childStart(count + 1, 0);
    for (size_t b = 0; b < count; ++b)
        if (idoms_[b] != kNoBlock) ++childStart[idoms_[b] + 1];
    for (size_t b = 0; b < count; ++b) childStart[b + 1] += childStart[b];
    std::vector<BlockIndex> children(childStart[count]);
    {
        std::vector<uint32_t> next(childStart.begin(), childStart.end() - 1);
        for (size_t b = 0; b < count; ++b)
            if (idoms_[b] != kNoBlock) children[next[idoms_[b]]++] = static_cast<BlockIndex>(b);
    }

    struct Frame {
        BlockIndex block;
        size_t nextChild;
        size_t logMark;
    };
    std::vector<char> onPath(count, 0);
    std::vector<Frame> stack;
    auto enter = [&](BlockIndex block) {
        if (onPath[block])
            Fail(ErrorKind::BrokenInvariant, "Cycle in dominator tree while renaming block " + cfg_.Label(block) + ".");
        onPath[block] = 1;
        stack.push_back({block, 0, pushLog_.size()});
        Visit(block);
    };
    enter(EntryIndex(cfg_));
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (childStart[frame.block] + frame.nextChild < childStart[frame.block + 1]) {
            enter(children[childStart[frame.block] + frame.nextChild++]);
            continue;
        }
        Finish(frame.logMark);
        onPath[frame.block] = 0;
        stack.pop_back();
    }

    auto out = std::make_shared<std::vector<IrBasicBlock>>();
    out->reserve(count);
    for (size_t b = 0; b < count; ++b) {
        const IrBasicBlock& block = blocks[b];
        // The placed phis come first, then the block's own instructions with its own phis
        // (if it had any) in their places.
        size_t nextPhi = 0;
        auto nextPhiInstruction = [&]() -> IrInstructionPtr {
            PhiState& phi = phis_[b][nextPhi++];
            return IrArena::Make<IrPhi>(std::move(phi.destination), MakeSources(std::move(phi.sources)));
        };
        if (rewritten_[b]) {
            const size_t placedCount = placed_.Of(b).size();
            if (phis_[b].size() == placedCount) {
                // No phi of the block's own: only the free slots in front take one, and the
                // renamed instructions need not be read again.
                for (size_t k = 0; k < placedCount; ++k) (*rewritten_[b])[k] = nextPhiInstruction();
            } else {
                for (IrInstructionPtr& slot : *rewritten_[b])
                    if (slot == nullptr || slot->Is<IrPhi>()) slot = nextPhiInstruction();
            }
            out->emplace_back(block.Label(), std::move(rewritten_[b]));
            continue;
        }
        // Blocks the walk never reached keep their instructions; only their phis change.
        if (phis_[b].empty()) {
            out->push_back(block);
            continue;
        }
        const IrInstructionList& body = block.Instructions();
        auto instructions = IrArena::Make<std::vector<IrInstructionPtr>>();
        instructions->reserve(placed_.Of(b).size() + (body ? body->size() : 0));
        while (nextPhi < placed_.Of(b).size()) instructions->push_back(nextPhiInstruction());
        if (body) {
            for (const IrInstructionPtr& instruction : *body)
                instructions->push_back(instruction->Is<IrPhi>() ? nextPhiInstruction() : instruction);
        }
        out->emplace_back(block.Label(), std::move(instructions));
    }
    return IrFunction(function_.Name(), function_.EntryLabel(), std::move(out));
}

}  // namespace

bool SsaTransformer::IsBlockLocalTemp(std::string_view name) noexcept {
    return name.size() >= 5 && StartsWithIgnoreCase(name, "addr_") && EndsWithIgnoreCase(name, "_loc");
}

SsaResult SsaTransformer::Convert(const IrFunction& function) const {
    if (!function.Blocks() || function.Blocks()->empty())
        throw TranslatorError(ErrorKind::InvalidArgument, "Function must contain at least one basic block.",
                              "function");
    IrCfgPtr cfg = IrCfg::Build(function);
    DominatorBits dominators = ComputeDominators(*cfg);
    ImmediateDominators idoms = ComputeImmediateDominators(dominators);
    DominanceFrontier frontier = ComputeDominanceFrontier(*cfg, dominators, idoms);
    PhiPlacement phis = PlacePhis(function, frontier);
    return SsaResult{RenameToSsa(function, std::move(phis), *cfg, idoms), std::move(cfg)};
}

DominatorBits SsaTransformer::ComputeDominators(const IrCfg& cfg) const {
    DominatorBits bits;
    const size_t n = cfg.BlockCount();
    bits.BlockCount = n;
    bits.WordCount = (n + 63) / 64;
    bits.LastWordMask = n % 64 == 0 ? ~uint64_t{0} : (uint64_t{1} << (n % 64)) - 1;
    const size_t words = bits.WordCount;
    bits.Rows.assign(n * words, ~uint64_t{0});
    const BlockIndex entry = EntryIndex(cfg);

    auto row = [&](size_t i) { return bits.Rows.data() + i * words; };
    auto setOnly = [&](size_t i) {
        uint64_t* r = row(i);
        std::fill(r, r + words, 0);
        r[i / 64] = uint64_t{1} << (i % 64);
    };
    setOnly(entry);

    bool changed = true;
    while (changed) {
        changed = false;
        for (size_t i = 0; i < n; ++i) {
            if (i == entry) continue;
            const IrCfg::IndexList preds = cfg.PredecessorIndices(static_cast<BlockIndex>(i));
            uint64_t* r = row(i);
            if (preds.empty()) {
                bool only = true;
                for (size_t w = 0; w < words && only; ++w)
                    only = r[w] == (w == i / 64 ? uint64_t{1} << (i % 64) : 0);
                if (!only) {
                    setOnly(i);
                    changed = true;
                }
                continue;
            }
            // Word by word: most functions fit one word, where a copy and a compare of the
            // whole row are library calls for eight bytes. A row only reads its own word w
            // (a self loop) before that word is written, so this is the row-at-once update.
            for (size_t w = 0; w < words; ++w) {
                uint64_t word = row(preds[0])[w];
                for (size_t k = 1; k < preds.size(); ++k) word &= row(preds[k])[w];
                if (w == i / 64) word |= uint64_t{1} << (i % 64);
                if (word != r[w]) {
                    r[w] = word;
                    changed = true;
                }
            }
        }
    }
    return bits;
}

ImmediateDominators SsaTransformer::ComputeImmediateDominators(const DominatorBits& bits) const {
    const size_t n = bits.BlockCount;
    const size_t words = bits.WordCount;
    std::vector<uint32_t> depth(n, 0);
    for (size_t i = 0; i < n; ++i)
        for (size_t w = 0; w < words; ++w) depth[i] += static_cast<uint32_t>(std::popcount(bits.Word(i, w)));

    ImmediateDominators idoms(n, kNoBlock);
    // A block's candidates are its dominators: never more than the blocks.
    std::vector<BlockIndex> candidates;
    candidates.reserve(n);
    std::vector<uint64_t> others(words);
    for (size_t i = 0; i < n; ++i) {
        candidates.clear();
        for (size_t w = 0; w < words; ++w) {
            uint64_t word = bits.Word(i, w);
            while (word != 0) {
                size_t d = w * 64 + static_cast<size_t>(std::countr_zero(word));
                word &= word - 1;
                if (d != i) candidates.push_back(static_cast<BlockIndex>(d));
            }
        }
        if (candidates.empty()) continue;

        BlockIndex choice = candidates[0];
        for (BlockIndex c : candidates)
            if (depth[c] > depth[choice]) choice = c;

        bool accepted = true;
        for (size_t w = 0; w < words && accepted; ++w) {
            uint64_t mine = bits.Word(i, w);
            if (w == i / 64) mine &= ~(uint64_t{1} << (i % 64));
            accepted = mine == bits.Word(choice, w);
        }
        for (size_t k = 0; k < candidates.size() && accepted; ++k)
            accepted = candidates[k] == choice || !bits.Dominates(choice, candidates[k]);
        if (accepted) {
            idoms[i] = choice;
            continue;
        }

        // Only sets that are no proper dominator chain (blocks the entry does not reach)
        // get here. A candidate dominates another exactly when its bit occurs in that
        // candidate's row, so one union of the rows (each without its own bit) answers
        // for all candidates at once.
        std::fill(others.begin(), others.end(), 0);
        for (BlockIndex c : candidates) {
            for (size_t w = 0; w < words; ++w) {
                uint64_t word = bits.Word(c, w);
                if (w == c / 64) word &= ~(uint64_t{1} << (c % 64));
                others[w] |= word;
            }
        }
        for (BlockIndex c : candidates) {
            if (!((others[c / 64] >> (c % 64)) & 1u)) {
                idoms[i] = c;
                break;
            }
        }
    }
    return idoms;
}

DominanceFrontier SsaTransformer::ComputeDominanceFrontier(const IrCfg& cfg, const DominatorBits& bits,
                                                           const ImmediateDominators& idoms) const {
    const size_t n = cfg.BlockCount();
    // (block, frontier member) in the order they are found: members come in ascending order,
    // so a member already added to a block's frontier can only be the last one added to it.
    std::vector<std::pair<BlockIndex, BlockIndex>> found;
    std::vector<BlockIndex> lastAdded(n, kNoBlock);
    for (size_t j = 0; j < n; ++j) {
        const IrCfg::IndexList preds = cfg.PredecessorIndices(static_cast<BlockIndex>(j));
        if (preds.size() < 2) continue;
        for (BlockIndex p : preds) {
            BlockIndex runner = p;
            // Blocks the entry does not reach can have immediate dominators that point at
            // each other; a walk over reachable blocks never takes more than n steps, so the
            // bound ends those walks without changing any other.
            for (size_t steps = 0; steps < n; ++steps) {
                if (runner != j && bits.Dominates(runner, j)) break;
                if (lastAdded[runner] != j) {
                    lastAdded[runner] = static_cast<BlockIndex>(j);
                    found.emplace_back(runner, static_cast<BlockIndex>(j));
                }
                BlockIndex up = idoms[runner];
                if (up == kNoBlock || up == runner) break;
                runner = up;
            }
        }
    }
    DominanceFrontier frontier;
    frontier.Start.assign(n + 1, 0);
    for (const auto& [block, member] : found) ++frontier.Start[block + 1];
    for (size_t b = 0; b < n; ++b) frontier.Start[b + 1] += frontier.Start[b];
    frontier.Blocks.resize(found.size());
    std::vector<uint32_t> next(frontier.Start.begin(), frontier.Start.end() - 1);
    for (const auto& [block, member] : found) frontier.Blocks[next[block]++] = member;
    return frontier;
}

PhiPlacement SsaTransformer::PlacePhis(const IrFunction& function, const DominanceFrontier& frontier) const {
    const std::vector<IrBasicBlock>& blocks = *function.Blocks();
    const size_t n = blocks.size();

    // Names compare ignoring case and keep the spelling of their first definition.
    PhiPlacement phis{std::make_unique<NameTable<true>>(64), {}, {}};
    NameTable<true>& names = *phis.Names;
    RegisterIdMemo<NameTable<true>> registerIds;
    // (name, block) for every defining block of every name, in block order: counted per name
    // afterwards, so the sites of all names share one list.
    std::vector<std::pair<uint32_t, BlockIndex>> definitions;
    std::vector<BlockIndex> lastSite;
    // At most one site per instruction: reserved once rather than grown a dozen times.
    size_t instructionCount = 0;
    for (const IrBasicBlock& block : blocks)
        if (block.Instructions()) instructionCount += block.Instructions()->size();
    definitions.reserve(instructionCount);
    for (size_t b = 0; b < n; ++b) {
        const IrInstructionList& instructions = blocks[b].Instructions();
        if (!instructions) continue;
        for (const IrInstructionPtr& instruction : *instructions) {
            if (IrRegisterDataFlow::NamesNothing(*instruction)) continue;
            // The field a set-condition-register instruction writes is written through the
            // whole condition register at run time and gets no phis.
            std::string_view destination = IrRegisterDataFlow::FirstNamedDefinition(*instruction);
            if (destination.empty()) continue;
            std::string_view name = RegisterNameUtils::StripNumericSuffix(destination);
            if (IsBlockLocalTemp(name)) continue;
            uint32_t id = registerIds.Intern(names, name);
            if (id == lastSite.size()) lastSite.push_back(kNoBlock);
            // Blocks are walked in order, so a repeated site can only be the last one added.
            if (lastSite[id] != b) {
                lastSite[id] = static_cast<BlockIndex>(b);
                definitions.emplace_back(id, static_cast<BlockIndex>(b));
            }
        }
    }
    const size_t nameCount = names.Count();
    std::vector<uint32_t> siteStart(nameCount + 1, 0);
    for (const auto& [id, block] : definitions) ++siteStart[id + 1];
    for (size_t id = 0; id < nameCount; ++id) siteStart[id + 1] += siteStart[id];
    std::vector<BlockIndex> sites(definitions.size());
    {
        std::vector<uint32_t> next(siteStart.begin(), siteStart.end() - 1);
        for (const auto& [id, block] : definitions) sites[next[id]++] = block;
    }

    constexpr uint32_t kUnset = UINT32_MAX;
    std::vector<uint32_t> hasPhi(n, kUnset), isSite(n, kUnset);
    // (block, name) of every phi in the order they are created.
    std::vector<std::pair<BlockIndex, uint32_t>> placed;
    std::vector<BlockIndex> queue;
    for (uint32_t id = 0; id < nameCount; ++id) {
        queue.assign(sites.begin() + siteStart[id], sites.begin() + siteStart[id + 1]);
        for (BlockIndex site : queue) isSite[site] = id;
        for (size_t head = 0; head < queue.size(); ++head) {
            for (BlockIndex y : frontier.Of(queue[head])) {
                if (hasPhi[y] == id) continue;
                hasPhi[y] = id;
                placed.emplace_back(y, id);
                if (isSite[y] != id) queue.push_back(y);
            }
        }
    }

    phis.Start.assign(n + 1, 0);
    for (const auto& [block, id] : placed) ++phis.Start[block + 1];
    for (size_t b = 0; b < n; ++b) phis.Start[b + 1] += phis.Start[b];
    phis.Ids.resize(placed.size());
    // The phi created last for a block comes first.
    std::vector<uint32_t> end(phis.Start.begin() + 1, phis.Start.end());
    for (const auto& [block, id] : placed) phis.Ids[--end[block]] = id;
    return phis;
}

IrFunction SsaTransformer::RenameToSsa(const IrFunction& function, PhiPlacement phis, const IrCfg& cfg,
                                       const ImmediateDominators& idoms) const {
    return Renamer(function, phis, cfg, idoms).Run();
}

}  // namespace recomp
