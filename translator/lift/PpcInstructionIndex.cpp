/*
 * Turns a function's instructions into an array strictly ascending by address, which the
 * constructor guarantees by sorting and rejecting duplicates, so that Find can use a binary
 * search.
 */
#include "lift/PpcInstructionIndex.h"

#include <algorithm>

#include "core/Text.h"
#include "core/TranslatorError.h"

namespace recomp {

PpcInstructionIndex::PpcInstructionIndex(std::span<const PpcInstruction> instructions) {
    entries_.reserve(instructions.size());
    bool sorted = true;
    for (const PpcInstruction& instruction : instructions) {
        if (!entries_.empty() && entries_.back().address >= instruction.Address()) sorted = false;
        entries_.push_back({instruction.Address(), &instruction});
    }
    // Callers pass ascending addresses; sort only when they did not.
    if (!sorted)
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return a.address < b.address; });
    // Sorting has put equal addresses side by side, so comparing neighbours catches every
    // duplicate.
    auto duplicate = std::adjacent_find(entries_.begin(), entries_.end(),
                                        [](const Entry& a, const Entry& b) { return a.address == b.address; });
    if (duplicate != entries_.end())
        Fail(ErrorKind::InvalidArgument,
             "Two instructions share the address " + FormatAddress(duplicate->address) + ".");
}

const PpcInstruction* PpcInstructionIndex::Find(uint32_t address) const noexcept {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), address,
                               [](const Entry& entry, uint32_t value) { return entry.address < value; });
    // The search stops at the first address not below the one asked for: with entries 0x100 and
    // 0x108, asking for 0x104 lands on 0x108, and the equality check turns that into null.
    return it != entries_.end() && it->address == address ? it->instruction : nullptr;
}

}  // namespace recomp
