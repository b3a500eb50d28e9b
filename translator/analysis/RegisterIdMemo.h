#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace recomp {

// The ids a name table gave the commonest register spellings, remembered by spelling.
// Renaming and phi placement look a name up at nearly every operand, and nineteen names in
// twenty are a register the lifter spells the one way: reading "r3" takes a few compares,
// where hashing it and comparing it in the table takes a hundred instructions. Only those
// exact spellings are remembered (r0-r31, f0-f31, cr0-cr7, lr, ctr, xer, lower case, no
// leading zero); any other name, or another spelling of one of them, goes to the table,
// which gives the id it would have given anyway.
template <typename Table>
class RegisterIdMemo {
public:
    static constexpr int kNoSlot = -1;
    static constexpr int kSlots = 75;

    RegisterIdMemo() { ids_.fill(kUnknown); }

    uint32_t Intern(Table& table, std::string_view name) {
        const int slot = Slot(name);
        if (slot == kNoSlot) return table.Intern(name);
        uint32_t& id = ids_[static_cast<size_t>(slot)];
        if (id == kUnknown) id = table.Intern(name);
        return id;
    }

    // The memo's own index of a spelling it remembers, or kNoSlot.
    static int Slot(std::string_view name) noexcept {
        auto digit = [](char c) { return c >= '0' && c <= '9'; };
        if (name.size() == 2) {
            if ((name[0] == 'r' || name[0] == 'f') && digit(name[1])) return (name[0] == 'f' ? 32 : 0) + (name[1] - '0');
            return name == "lr" ? 72 : kNoSlot;
        }
        if (name.size() != 3) return kNoSlot;
        if ((name[0] == 'r' || name[0] == 'f') && name[1] >= '1' && name[1] <= '3' && digit(name[2])) {
            const int number = (name[1] - '0') * 10 + (name[2] - '0');
            return number <= 31 ? (name[0] == 'f' ? 32 : 0) + number : kNoSlot;
        }
        if (name[0] == 'c' && name[1] == 'r') return name[2] >= '0' && name[2] <= '7' ? 64 + (name[2] - '0') : kNoSlot;
        if (name == "ctr") return 73;
        return name == "xer" ? 74 : kNoSlot;
    }

private:
    static constexpr uint32_t kUnknown = UINT32_MAX;
    std::array<uint32_t, kSlots> ids_;
};

}  // namespace recomp
