#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/KnownUIntConstants.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrJumpTableCase.h"

namespace recomp {

// A jump table's dispatch by the case's position instead of its target address. The
// addresses of a compiler's jump table are sparse, and a switch over them compiles to a
// tree of compares; their word offsets from the lowest one index a byte table of case
// numbers (zero for no case), and a switch over those consecutive numbers compiles to one
// indirect jump. The offset is rotated right by two, so a selector with its low bits set
// lands past the table: every selector keeps its own answer, the fallback's included.
class IndexedJumpTable {
public:
    // Tables of a few cases keep the plain switch, as do tables too wide for a byte table
    // of reasonable size or with more cases than a byte numbers.
    static constexpr size_t kMinCases = 4;
    static constexpr size_t kMaxCases = 255;
    static constexpr uint32_t kMaxWords = 4096;

    static std::optional<IndexedJumpTable> Of(const std::vector<IrJumpTableCase>& cases);

    // Declares the byte table and opens the switch over the case number of `selector`; case
    // n (from 1) is cases[n - 1].
    void WriteIndex(std::string& out, std::string_view selector) const;

    // The table word's slot, where the block computes the selector as a compiler's table
    // dispatch does: the word at Address (the table's base plus four times the slot)
    // loaded and moved to the selector, the base added to it first in the relative form.
    // Address is the block's own value, still held at its end; so is the register Base,
    // whose difference from it the host compiler reduces to the index, unless the block
    // wrote the register since and the base is a known constant (BaseValue).
    struct Slot {
        std::string Address;
        std::string Base;
        std::optional<uint32_t> BaseValue;
    };
    static std::optional<Slot> FindSlot(const IrBasicBlock& block, std::string_view selector,
                                        const KnownUIntConstants* known);

private:
    uint32_t lowest_ = 0;
    std::vector<uint8_t> caseOfWord_;
};

}  // namespace recomp
