#include "codegen/body/IndexedJumpTable.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace recomp {

std::optional<IndexedJumpTable> IndexedJumpTable::Of(const std::vector<IrJumpTableCase>& cases) {
    if (cases.size() < kMinCases || cases.size() > kMaxCases) return std::nullopt;
    auto [low, high] = std::minmax_element(cases.begin(), cases.end(), [](const auto& a, const auto& b) {
        return a.TargetAddress() < b.TargetAddress();
    });
    const uint32_t lowest = low->TargetAddress();
    const uint32_t span = high->TargetAddress() - lowest;
    if (span / 4 >= kMaxWords) return std::nullopt;
    IndexedJumpTable table;
    table.lowest_ = lowest;
    table.caseOfWord_.assign(span / 4 + 1, 0);
    for (size_t i = 0; i < cases.size(); ++i) {
        const uint32_t offset = cases[i].TargetAddress() - lowest;
        // An unaligned target or one named twice has no slot of its own.
        if (offset % 4 != 0 || table.caseOfWord_[offset / 4] != 0) return std::nullopt;
        table.caseOfWord_[offset / 4] = static_cast<uint8_t>(i + 1);
    }
    return table;
}

void IndexedJumpTable::WriteIndex(std::string& out, std::string_view selector) const {
    auto line = std::back_inserter(out);
    fmt::format_to(line, "    static constexpr uint8_t kPpcJumpCase[{}] = {{", caseOfWord_.size());
    for (size_t i = 0; i < caseOfWord_.size(); ++i)
        fmt::format_to(line, "{}{}", i == 0 ? "\n        " : i % 32 == 0 ? ",\n        " : ", ", caseOfWord_[i]);
    out += "};\n";
    fmt::format_to(line, "    const uint32_t ppcJumpOffset = static_cast<uint32_t>({}) - 0x{:08X}u;\n", selector, lowest_);
    out += "    const uint32_t ppcJumpWord = ppcJumpOffset >> 2 | ppcJumpOffset << 30;\n";
    fmt::format_to(line, "    switch (ppcJumpWord < {}u ? kPpcJumpCase[ppcJumpWord] : 0u) {{\n", caseOfWord_.size());
}

}  // namespace recomp
