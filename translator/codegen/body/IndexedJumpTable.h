#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

private:
    uint32_t lowest_ = 0;
    std::vector<uint8_t> caseOfWord_;
};

}  // namespace recomp
