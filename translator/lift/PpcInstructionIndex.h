#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ppc/PpcInstruction.h"

namespace recomp {

// The instructions of one function by address: the set of the function's addresses and
// the address -> instruction map the branch arms consult. A sorted array, built once per
// lift; the instructions must outlive it.
class PpcInstructionIndex {
public:
    PpcInstructionIndex() = default;
    // Fails with an invalid-argument error when two instructions share an address.
    explicit PpcInstructionIndex(std::span<const PpcInstruction> instructions);

    bool Contains(uint32_t address) const noexcept { return Find(address) != nullptr; }
    const PpcInstruction* Find(uint32_t address) const noexcept;
    size_t Size() const noexcept { return entries_.size(); }

private:
    struct Entry {
        uint32_t address;
        const PpcInstruction* instruction;
    };
    std::vector<Entry> entries_;
};

}  // namespace recomp
