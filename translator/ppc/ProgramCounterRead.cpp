/*
 * Supplies the lookup that lets the test run over a sorted span, and the rule for what stops its
 * scan.
 */
#include "ppc/ProgramCounterRead.h"

#include <algorithm>

namespace recomp {

bool ProgramCounterRead::Is(const PpcInstruction& branch, std::span<const PpcInstruction> ordered) {
    return Is(branch, [&](uint32_t address) -> const PpcInstruction* {
        // The search yields the first instruction at or after the address; the equality check
        // below turns a gap into null, which ends the scan with false.
        auto at = std::lower_bound(ordered.begin(), ordered.end(), address,
                                   [](const PpcInstruction& instruction, uint32_t a) { return instruction.Address() < a; });
        return at != ordered.end() && at->Address() == address ? &*at : nullptr;
    });
}

bool ProgramCounterRead::EndsTheStraightRun(const PpcInstruction& instruction) {
    std::string_view mnemonic = instruction.Mnemonic();
    // mtspr stops the run whichever special register it writes.
    return !instruction.BranchTargets().empty() || instruction.IsLinkBranch() || instruction.IsIndirectExit() ||
           mnemonic.starts_with("b") || mnemonic == "mtlr" || mnemonic == "mtspr" || mnemonic == "sc" ||
           mnemonic == "rfi";
}

}  // namespace recomp
