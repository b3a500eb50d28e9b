#include "ppc/PpcDisassembler.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "ppc/JumpTableDetector.h"
#include "ppc/PpcDecoder.h"

namespace recomp {

PpcDisassemblyLimitExceededException::PpcDisassemblyLimitExceededException(uint32_t entryPoint,
                                                                           int32_t maxInstructions, int32_t maxBytes,
                                                                           int32_t reachedInstructions,
                                                                           uint32_t nextAddress)
    : TranslatorError(ErrorKind::BudgetExhausted,
                      fmt::format("Disassembly budget exhausted for 0x{:08X} after {} reachable instructions; "
                                  "next reachable address was 0x{:08X} (maxInstructions={}, maxBytes=0x{:X}). "
                                  "Increase the disassembly budget before trusting the generated control flow.",
                                  entryPoint, reachedInstructions, nextAddress, maxInstructions,
                                  static_cast<uint32_t>(maxBytes))),
      entryPoint_(entryPoint),
      maxInstructions_(maxInstructions),
      maxBytes_(maxBytes),
      reachedInstructions_(reachedInstructions),
      nextAddress_(nextAddress) {}

namespace {

// A set of addresses inside a walk's window, one bit per byte of it. The bits are cleared
// again one by one from what the walk added, so a thread reuses the same storage for
// every function without clearing a whole window.
class WindowAddresses {
public:
    void Open(uint32_t start, uint32_t size) {
        start_ = start;
        size_ = size;
        const size_t words = (static_cast<size_t>(size) + 63) / 64;
        if (bits_.size() < words) bits_.resize(words, 0);
    }
    bool contains(uint32_t address) const noexcept {
        const uint32_t offset = address - start_;
        if (offset >= size_) return false;
        return (bits_[offset / 64] >> (offset % 64)) & 1u;
    }
    void Add(uint32_t address) noexcept {
        const uint32_t offset = address - start_;
        bits_[offset / 64] |= uint64_t{1} << (offset % 64);
    }
    void Forget(uint32_t address) noexcept {
        const uint32_t offset = address - start_;
        bits_[offset / 64] &= ~(uint64_t{1} << (offset % 64));
    }

private:
    uint32_t start_ = 0;
    uint32_t size_ = 0;
    std::vector<uint64_t> bits_;
};

// What a walk needs for as long as it runs, kept by each thread across functions so its
// buffers and sets do not grow again from nothing for every one.
struct WalkStorage {
    std::vector<PpcInstruction> Instructions;
    WindowAddresses Decoded;
    // The function's own branch and case targets: those in the window as bits (listed so
    // they can be cleared), the few outside it (a branch back before the entry) in a list.
    WindowAddresses InternalTargets;
    std::vector<uint32_t> InternalTargetsInWindow;
    std::vector<uint32_t> InternalTargetsOutside;
    // Addresses still to sweep, first in first out from Next on.
    std::vector<uint32_t> Worklist;
    bool InUse = false;
};

class FunctionWalk {
public:
    // The recogniser's searches nest three deep, each at most kSearchLimit positions back.
    static constexpr int kCodeBeforeTheEntry = 3 * JumpTableDetector::kSearchLimit;

    FunctionWalk(WalkStorage& storage, const ProgramImage& image, uint32_t entry, int32_t maxInstructions,
                 uint32_t limit, const KnownFunctionEntries* knownEntries, BoundaryProbeLog* probeLog)
        : image_(image),
          entry_(entry),
          maxInstructions_(maxInstructions),
          limit_(limit),
          knownEntries_(knownEntries),
          probeLog_(probeLog),
          instructions_(storage.Instructions),
          decoded_(storage.Decoded),
          internalTargets_(storage.InternalTargets),
          internalTargetsInWindow_(storage.InternalTargetsInWindow),
          internalTargetsOutside_(storage.InternalTargetsOutside),
          worklist_(storage.Worklist) {
        decoded_.Open(entry, limit - entry);
        internalTargets_.Open(entry, limit - entry);
    }
    ~FunctionWalk() {
        for (const PpcInstruction& instruction : instructions_) decoded_.Forget(instruction.Address());
        instructions_.clear();
        for (uint32_t target : internalTargetsInWindow_) internalTargets_.Forget(target);
        internalTargetsInWindow_.clear();
        internalTargetsOutside_.clear();
        worklist_.clear();
    }
    FunctionWalk(const FunctionWalk&) = delete;
    FunctionWalk& operator=(const FunctionWalk&) = delete;

    // Runs the walk; the address at which the budget ran out, or nullopt when it did not.
    std::optional<uint32_t> Run() {
        worklist_.push_back(entry_);
        for (size_t next = 0; next < worklist_.size();) {
            if (BudgetSpent()) return worklist_[next];
            uint32_t address = worklist_[next++];
            if (auto exhaustedAt = Sweep(address)) return exhaustedAt;
        }
        return std::nullopt;
    }

    int32_t Reached() const { return static_cast<int32_t>(instructions_.size()); }

    PpcInstructionList Result() {
        auto result = std::make_shared<std::vector<PpcInstruction>>();
        result->reserve(instructions_.size());
        // Most walks decode in address order already: then there is nothing to sort.
        if (std::is_sorted(instructions_.begin(), instructions_.end(),
                           [](const PpcInstruction& a, const PpcInstruction& b) { return a.Address() < b.Address(); })) {
            std::move(instructions_.begin(), instructions_.end(), std::back_inserter(*result));
            return result;
        }
        std::vector<uint32_t> order(instructions_.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
            return instructions_[a].Address() < instructions_[b].Address();
        });
        for (uint32_t i : order) result->push_back(std::move(instructions_[i]));
        // The moved-from entries keep their addresses, which is what the destructor reads.
        return result;
    }

private:
    bool BudgetSpent() const { return static_cast<int64_t>(instructions_.size()) >= maxInstructions_; }
    bool InWindow(uint32_t address) const { return address >= entry_ && address < limit_; }

    // Follows straight-line code from address until the path ends; the address at which
    // the budget ran out, if it did.
    std::optional<uint32_t> Sweep(uint32_t address) {
        while (InWindow(address)) {
            if (BudgetSpent()) return address;
            if (decoded_.contains(address)) return std::nullopt;  // joined a path seen before
            if (!image_.Contains(address, 4)) return std::nullopt;
            size_t index = instructions_.size();
            instructions_.push_back(PpcDecoder::Decode(address, image_.ReadWord(address)));
            decoded_.Add(address);

            bool fromJumpTable = false;
            if (instructions_[index].BranchTargets().empty() && instructions_[index].Mnemonic() == "bctr") {
                auto cases = RecognizeJumpTable(address);
                if (!cases) cases = RecognizeWithCodeBeforeTheEntry(address);
                if (!cases) cases = LinkRelativeTargets(address);
                // A compiler never builds a table for a single case: one target means the
                // bound came from a compare of something else, as before a computed goto.
                if (!cases || cases->size() == 1) cases = WithLabelAddressesInData(cases);
                if (cases) {
                    instructions_[index] = instructions_[index].WithJumpTable(cases);
                    for (uint32_t target : *cases) AddInternalTarget(target);
                    fromJumpTable = true;
                }
            }
            const PpcInstruction& instruction = instructions_[index];
            if (instruction.IsConditional()) {
                for (uint32_t target : instruction.BranchTargets()) {
                    if (instruction.IsLinkBranch() && IsKnownExternalFunctionEntry(target)) continue;
                    AddInternalTarget(target);
                    Enqueue(target);
                }
                address = instruction.EndAddress();
                if (FallsIntoKnownEntry(address)) return std::nullopt;
            } else if (instruction.IsUnconditionalBranch()) {
                for (uint32_t target : instruction.BranchTargets()) {
                    if (!fromJumpTable && IsKnownExternalFunctionEntry(target)) continue;
                    Enqueue(target);
                }
                return std::nullopt;
            } else if (instruction.IsIndirectExit()) {
                return std::nullopt;
            } else {
                address = instruction.EndAddress();
                if (FallsIntoKnownEntry(address)) return std::nullopt;
            }
        }
        return std::nullopt;
    }

    void AddInternalTarget(uint32_t target) {
        if (IsInternalTarget(target)) return;
        if (InWindow(target)) {
            internalTargets_.Add(target);
            internalTargetsInWindow_.push_back(target);
        } else {
            internalTargetsOutside_.push_back(target);
        }
    }

    bool IsInternalTarget(uint32_t target) const {
        if (InWindow(target)) return internalTargets_.contains(target);
        return std::find(internalTargetsOutside_.begin(), internalTargetsOutside_.end(), target) !=
               internalTargetsOutside_.end();
    }

    void Enqueue(uint32_t target) {
        if (!decoded_.contains(target)) worklist_.push_back(target);
    }

    bool IsKnownExternalFunctionEntry(uint32_t target) {
        if (target == entry_ || IsInternalTarget(target) || knownEntries_ == nullptr) return false;
        if (knownEntries_->contains(target)) return true;
        if (probeLog_ != nullptr) probeLog_->RecordAbsent(target);
        return false;
    }

    // Code that runs on into another function's entry (after a call that does not
    // return, or where one function really continues into the next) ends here, as a
    // branch to that entry would: the path leaves through a tail call to the neighbour's
    // own translation, so a native replacement of it still runs and its code is not
    // copied into this function. The entry itself and the function's own branch targets
    // stay inside, as for branches.
    bool FallsIntoKnownEntry(uint32_t next) {
        if (!InWindow(next) || next == entry_ || IsInternalTarget(next) || knownEntries_ == nullptr)
            return false;
        if (knownEntries_->contains(next)) return true;
        if (probeLog_ != nullptr) probeLog_->RecordFallThrough(next);
        return false;
    }

    // The lowest known entry above address, or the window's limit when there is none.
    uint32_t NextKnownEntryAbove(uint32_t address) const {
        uint32_t next = limit_;
        for (uint32_t known : *knownEntries_)
            if (known > address && known < next) next = known;
        return next;
    }

    // The possible targets of a "bctr" no switch table explains: a computed goto's labels
    // stand as absolute words in data, so every such word after the entry, up to the first
    // known entry of another function or the window's end, may be one. Another function's
    // labels lie past its entry, which is no word of the data itself. Null when there is
    // none. The jump keeps its dispatch fall-back for any other target.
    // The recognised targets, if any, come first. Without the caller's known entries the
    // function's end is unknown, so no word can be said to point inside it.
    std::shared_ptr<const std::vector<uint32_t>> WithLabelAddressesInData(
        std::shared_ptr<const std::vector<uint32_t>> recognised) {
        if (knownEntries_ == nullptr) return recognised;
        std::span<const uint32_t> words = image_.CodeAddressesInData();
        auto target = std::upper_bound(words.begin(), words.end(), entry_);
        auto labels = std::make_shared<std::vector<uint32_t>>();
        if (recognised) *labels = *recognised;
        const uint32_t end = NextKnownEntryAbove(entry_);
        for (; target != words.end() && InWindow(*target) && *target < end; ++target) {
            if (IsKnownExternalFunctionEntry(*target)) break;
            if (std::find(labels->begin(), labels->end(), *target) == labels->end()) labels->push_back(*target);
        }
        if (labels->empty()) return nullptr;
        return labels;
    }

    // An entry inside a function (a label the map names, a shared tail) starts after what
    // the function set up before it, such as the GOT pointer through which position-
    // independent code finds a switch's table. The recogniser reads instructions in address
    // order, not along paths, so it is asked again with the code from the enclosing
    // function's entry (the nearest known entry below, not too far) up to this entry in
    // front; the cases must still lie inside this walk's window. Without the caller's
    // known entries there is no enclosing function to take.
    std::shared_ptr<const std::vector<uint32_t>> RecognizeWithCodeBeforeTheEntry(uint32_t bctrAddress) {
        if (knownEntries_ == nullptr) return nullptr;
        std::vector<PpcInstruction> before;
        uint32_t start = entry_;
        bool enclosed = false;
        for (int words = 0; words < kCodeBeforeTheEntry && start >= image_.Base() + 4; ++words) {
            start -= 4;
            if (!image_.Contains(start, 4)) break;
            if (knownEntries_->contains(start)) {
                enclosed = true;
                break;
            }
        }
        if (!enclosed) return nullptr;
        for (uint32_t address = start; address != entry_; address += 4)
            before.push_back(PpcDecoder::Decode(address, image_.ReadWord(address)));
        std::vector<const PpcInstruction*> ordered;
        ordered.reserve(before.size() + instructions_.size());
        for (const PpcInstruction& instruction : before) ordered.push_back(&instruction);
        const JumpTableView& own = UpToDateView();
        ordered.insert(ordered.end(), own.Instructions().begin(), own.Instructions().end());
        auto cases = JumpTableDetector::TryRecognize(JumpTableView(std::move(ordered)), bctrAddress, entry_, limit_,
                                                     image_);
        if (!cases) return nullptr;
        for (uint32_t target : *cases)
            if (!InWindow(target)) return nullptr;
        view_.reset();
        return cases;
    }

    // A computed branch from lr into blocks at a stride: every block start from the base
    // up to the function's end (the next known entry of another function, or the window's)
    // may be a target; any other value goes to the run-time dispatch. Without the caller's
    // known entries the end is unknown, and a table too large for a switch is no table.
    std::shared_ptr<const std::vector<uint32_t>> LinkRelativeTargets(uint32_t bctrAddress) {
        if (knownEntries_ == nullptr) return nullptr;
        auto branch = JumpTableDetector::TryRecognizeLinkRelativeBranch(UpToDateView(), bctrAddress);
        if (!branch) return nullptr;
        auto targets = std::make_shared<std::vector<uint32_t>>();
        for (uint64_t target = branch->Base; target <= UINT32_MAX && InWindow(static_cast<uint32_t>(target));
             target += branch->Stride) {
            const uint32_t address = static_cast<uint32_t>(target);
            if (IsKnownExternalFunctionEntry(address) || image_.ReadWord(address) == 0) break;
            if (targets->size() > JumpTableDetector::kMaxBound) return nullptr;
            targets->push_back(address);
        }
        if (targets->empty()) return nullptr;
        view_.reset();
        return targets;
    }

    // The view covers every instruction decoded so far; it is rebuilt only when decoding
    // has moved on since the last build.
    const JumpTableView& UpToDateView() {
        if (!view_ || viewSize_ != instructions_.size()) {
            std::vector<const PpcInstruction*> ordered;
            ordered.reserve(instructions_.size());
            for (const PpcInstruction& instruction : instructions_) ordered.push_back(&instruction);
            std::sort(ordered.begin(), ordered.end(), [](const PpcInstruction* a, const PpcInstruction* b) {
                return a->Address() < b->Address();
            });
            view_.emplace(std::move(ordered));
            viewSize_ = instructions_.size();
        }
        return *view_;
    }

    std::shared_ptr<const std::vector<uint32_t>> RecognizeJumpTable(uint32_t bctrAddress) {
        auto cases = JumpTableDetector::TryRecognize(UpToDateView(), bctrAddress, entry_, limit_, image_);
        if (cases) view_.reset();
        return cases;
    }

    const ProgramImage& image_;
    uint32_t entry_;
    int32_t maxInstructions_;
    uint32_t limit_;
    const KnownFunctionEntries* knownEntries_;
    BoundaryProbeLog* probeLog_;

    // Decoded (and therefore visited) instructions in decode order.
    std::vector<PpcInstruction>& instructions_;
    WindowAddresses& decoded_;
    WindowAddresses& internalTargets_;
    std::vector<uint32_t>& internalTargetsInWindow_;
    std::vector<uint32_t>& internalTargetsOutside_;
    std::vector<uint32_t>& worklist_;
    std::optional<JumpTableView> view_;
    size_t viewSize_ = 0;
};

}  // namespace

std::optional<PpcInstructionList> PpcDisassembler::DisassembleFunctionCore(
    const ProgramImage& image, uint32_t entryPoint, int32_t maxInstructions, int32_t maxBytes,
    const KnownFunctionEntries* knownEntries, BoundaryProbeLog* probeLog, bool raiseOnExhaustion) {
    if (!image.Contains(entryPoint, 4))
        throw TranslatorError(ErrorKind::ArgumentOutOfRange,
                              fmt::format("Address 0x{:08X} is outside the loaded RAM image.", entryPoint),
                              "entryPoint");
    int64_t bytesLeft = static_cast<int64_t>(image.Data().size()) - (entryPoint - image.Base());
    int64_t windowSize = std::min<int64_t>(maxBytes, bytesLeft);
    uint32_t limit = entryPoint + static_cast<uint32_t>(windowSize);

    thread_local WalkStorage threadStorage;
    std::optional<WalkStorage> ownStorage;
    WalkStorage& storage = threadStorage.InUse ? ownStorage.emplace() : threadStorage;
    storage.InUse = true;
    struct Release {
        WalkStorage& storage;
        ~Release() { storage.InUse = false; }
    } release{storage};

    FunctionWalk walk(storage, image, entryPoint, maxInstructions, limit, knownEntries, probeLog);
    if (std::optional<uint32_t> next = walk.Run()) {
        if (!raiseOnExhaustion) return std::nullopt;
        throw PpcDisassemblyLimitExceededException(entryPoint, maxInstructions, maxBytes, walk.Reached(), *next);
    }
    return walk.Result();
}

}  // namespace recomp
