#pragma once

#include <cstdint>
#include <span>

#include "ppc/PpcInstruction.h"

namespace recomp {

// Position-independent code reads its own address with a linking branch to the next
// instruction ("bl 1f" or "bcl 20,31,1f"; 1: mflr rX), or over a few words of data that
// the mflr's address then reaches (thread-local access: "bcl 20,31,1f; .long x; 1:").
// The branch only writes lr: it calls nothing and its target is no function entry. The compiler schedules other work
// between the target and the mflr (a prologue's saves, argument set-up: dozens of
// instructions in glibc), so the mflr may come after any straight run of instructions
// that neither branch nor write lr.
class ProgramCounterRead {
public:
    static constexpr int kMaxDistance = 64;
    static constexpr uint32_t kMaxDataSkipped = 16;

    // `find` maps a guest address to the function's instruction there, or null.
    template <typename Find>
    static bool Is(const PpcInstruction& branch, Find&& find) {
        if (!branch.IsLinkBranch()) return false;
        std::span<const uint32_t> targets = branch.BranchTargets();
        if (targets.size() != 1 || targets.front() < branch.EndAddress() ||
            targets.front() - branch.EndAddress() > kMaxDataSkipped)
            return false;
        uint32_t address = targets.front();
        for (int distance = 0; distance < kMaxDistance; ++distance, address += 4) {
            const PpcInstruction* next = find(address);
            if (next == nullptr) return false;
            if (next->Mnemonic() == "mflr") return true;
            if (EndsTheStraightRun(*next)) return false;
        }
        return false;
    }

    // The same over a function's instructions in ascending address order.
    static bool Is(const PpcInstruction& branch, std::span<const PpcInstruction> ordered);

private:
    // A branch of any kind, or a write of lr, between the branch and the mflr.
    static bool EndsTheStraightRun(const PpcInstruction& instruction);
};

}  // namespace recomp
