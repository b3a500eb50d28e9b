#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/IgnoreCase.h"
#include "codegen/registers/ResidencyBoundarySync.h"

namespace recomp {

// A set of guest registers whose resident local may be newer than the context.
struct DirtySet {
    static constexpr uint8_t kCr = 1;
    static constexpr uint8_t kCtr = 2;
    static constexpr uint8_t kXer = 4;

    uint32_t Gprs = 0;
    uint32_t Fprs = 0;
    uint8_t Flags = 0;  // kCr, kCtr, kXer

    bool operator==(const DirtySet&) const = default;
    DirtySet AndNot(const DirtySet& other) const noexcept {
        return {Gprs & ~other.Gprs, Fprs & ~other.Fprs, static_cast<uint8_t>(Flags & ~other.Flags)};
    }
    DirtySet Union(const DirtySet& other) const noexcept {
        return {Gprs | other.Gprs, Fprs | other.Fprs, static_cast<uint8_t>(Flags | other.Flags)};
    }
    bool IsEmpty() const noexcept { return Gprs == 0 && Fprs == 0 && Flags == 0; }

    // r0, r3..r13, f0..f13, CR, CTR and XER: what a callee may change without saying so
    // in a boundary's reloads.
    static const DirtySet Volatile;
};

inline constexpr DirtySet DirtySet::Volatile{0x3FF9u, 0x3FFFu, 7};

// How a stretch of one block changes the dirty state: registers written and not flushed
// since, and registers flushed and not written since.
struct Transfer {
    DirtySet Written;
    DirtySet Flushed;
    bool operator==(const Transfer&) const = default;
    // Two exclusive paths: dirty when either path wrote, clean only when both flushed.
    Transfer Join(const Transfer& other) const noexcept {
        return {Written.Union(other.Written),
                {Flushed.Gprs & other.Flushed.Gprs, Flushed.Fprs & other.Flushed.Fprs,
                 static_cast<uint8_t>(Flushed.Flags & other.Flushed.Flags)}};
    }
};

// What the recording pass learned of one block: its edges, each with the registers its
// own code wrote (paired-state conversions), and the transfer of its straight-line code.
struct BlockSummary {
    std::vector<std::pair<std::string, DirtySet>> Edges;
    ::recomp::Transfer Transfer;
};

// Which guest registers one function body keeps in C++ locals instead of the guest
// context: the 32 GPRs ("r" + n), the 32 FPRs ("f" + n, scalar view "f" + n + ".d") and the
// whole CR, CTR and XER. A recording residency learns the registers from the accesses of
// a first emission pass and how every block changes which locals are newer than the
// context; its snapshot solves the dirty state at every block entry, serves the real pass
// and refuses any access the recording did not see, since the real pass declares only the
// recorded locals. Flushes and reloads write only what the solved state says is needed.
class RegisterResidency {
public:
    static RegisterResidency CreateRecorder(std::string entryLabel);
    // A non-recording copy with the recorded sets, sharing the recorded blocks, with the
    // dirty state solved at every block entry.
    RegisterResidency Snapshot() const;

    bool IsEmpty() const noexcept;
    const std::string& EntryLabel() const noexcept { return entryLabel_; }
    // The resident GPR names, FPR names (ascending), then "cr", "ctr", "xer" when resident.
    std::vector<std::string> DeclaredLocalNames() const;

    std::string Gpr(int32_t n, bool write);
    std::string FprScalar(int32_t n, bool write);
    std::string FprStorage(int32_t n, bool write);
    std::string Cr(bool write);
    std::string Ctr(bool write);
    std::string Xer(bool write);

    const std::set<int32_t>& UsedGprs() const noexcept { return usedGprs_; }
    const std::set<int32_t>& WrittenGprs() const noexcept { return writtenGprs_; }
    const std::set<int32_t>& UsedFprs() const noexcept { return usedFprs_; }
    const std::set<int32_t>& WrittenFprs() const noexcept { return writtenFprs_; }
    bool UsesCr() const noexcept { return usesCr_; }
    bool WritesCr() const noexcept { return writesCr_; }
    bool UsesCtr() const noexcept { return usesCtr_; }
    bool WritesCtr() const noexcept { return writesCtr_; }
    bool UsesXer() const noexcept { return usesXer_; }
    bool WritesXer() const noexcept { return writesXer_; }

    // Block and edge structure, as the body emitter walks it.
    void BeginBlock(std::string_view label);
    bool HasCurrentBlock() const noexcept { return current_ != nullptr; }
    // Opens the edge to `target`; writes until EndEdge belong to the edge, not the block.
    void BeginEdge(std::string_view target);
    void EndEdge();
    void BeginAlternatives();
    void NextAlternative();
    void EndAlternatives();

    void NoteWrite(const DirtySet& bits);
    DirtySet CurrentDirty() const noexcept;
    DirtySet WrittenSet() const noexcept;
    // The dirty state at each recorded block's entry; none without a recorded entry block.
    std::optional<IgnoreCaseMap<DirtySet>> SolveDirtyEntryStates() const;
    const std::optional<IgnoreCaseMap<DirtySet>>& SolvedEntryStates() const noexcept { return solved_; }
    // The summary recorded for a block, or null.
    const BlockSummary* RecordedBlock(std::string_view label) const;

    void AppendEntryLoads(std::string& out) const;
    void AppendFlush(std::string& out, std::string_view pad, const ResidencyBoundarySync& sync, bool exit);
    void AppendReload(std::string& out, std::string_view pad, const ResidencyBoundarySync& sync);

    // Fails when a resident local would take the name of another local of the function.
    static void RequireResidencyNamesAreFree(const RegisterResidency& residency, uint32_t entryPoint,
                                             const std::vector<std::string>& existingNames);

private:
    struct RecordedBlocks {
        std::vector<std::pair<std::string, std::shared_ptr<BlockSummary>>> Order;  // recording order
        IgnoreCaseMap<size_t> Index;
    };
    struct Alternatives {
        std::vector<::recomp::Transfer> Finished;
        ::recomp::Transfer Saved;
    };

    void Track(std::set<int32_t>& used, std::set<int32_t>& written, int32_t n, bool write, char prefix);
    void TrackWhole(bool& used, bool& written, bool write, uint8_t flag, const char* name);
    void MarkFlushed(const DirtySet& bits);

    std::string entryLabel_;
    bool recording_ = false;
    std::set<int32_t> usedGprs_, writtenGprs_, usedFprs_, writtenFprs_;
    bool usesCr_ = false, writesCr_ = false, usesCtr_ = false, writesCtr_ = false;
    bool usesXer_ = false, writesXer_ = false;

    std::shared_ptr<RecordedBlocks> recorded_;
    std::optional<IgnoreCaseMap<DirtySet>> solved_;
    std::shared_ptr<BlockSummary> current_;
    std::optional<std::string> edgeLabel_;
    std::vector<Alternatives> alternatives_;
    DirtySet blockEntryDirty_;
    DirtySet edgeDirty_;
};

}  // namespace recomp
