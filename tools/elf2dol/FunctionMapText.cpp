/*
 * Collects the symbols marked as functions whose section is both allocated and executable, then
 * sorts them and prints each as eight hex digits and the name.
 */
#include "FunctionMapText.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace recomp::elf2dol {

std::string FunctionMapText(const ElfImage& elf) {
    std::vector<std::pair<uint32_t, std::string>> entries;
    for (const auto& symbol : elf.Symbols()) {
        if (symbol.Type != elf::kSttFunc || symbol.Name.empty()) continue;
        // Undefined and reserved indexes name no real section; the bound check on the next line
        // must also pass before the section table is indexed.
        if (symbol.SectionIndex == elf::kShnUndef || symbol.SectionIndex >= elf::kShnLoReserve) continue;
        if (symbol.SectionIndex >= elf.Sections().size()) continue;
        const auto& section = elf.Sections()[symbol.SectionIndex];
        if (!section.IsAllocated() || !section.IsExecutable()) continue;
        entries.emplace_back(symbol.Value, symbol.Name);
    }
    std::sort(entries.begin(), entries.end());
    // Only equal neighbours are dropped, hence the sort first. Two names at one address both stay.
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    std::string text;
    for (const auto& [address, name] : entries) fmt::format_to(std::back_inserter(text), "{:08X} {}\n", address, name);
    return text;
}

}  // namespace recomp::elf2dol
