/*
 * Turns the text of a function map into sorted guest addresses and a lookup of optional names.
 * Load reads the file and hands it to ParseText, which cuts it into lines for Parse, where every
 * check on an entry is made. A malformed address or a map without entries fails the whole parse,
 * so no partly filled map is returned. The queries then work on what Parse stored.
 */
#include "guest/FunctionMap.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/format.h>

#include "core/RegularFileReader.h"
#include "core/Text.h"
#include "core/TranslatorError.h"

namespace recomp {

std::vector<std::string> SplitTextLines(std::string_view text) {
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text.remove_prefix(3);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.emplace_back(text.substr(start, i - start));
        // Steps over the LF of a CRLF pair so it doesn't end a second, empty line: "a\r\n\r\nb"
        // gives "a", "" and "b". Blank lines are kept because Parse derives the line numbers in
        // its errors from the index.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // Adds a last line that has no terminator; text ending in a newline gains no extra empty line.
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

namespace {

// The common slips in an address token, said in a second sentence after the entry error.
std::string WhatIsWrong(std::string_view token) {
    if (StartsWithIgnoreCase(token, "0x"))
        return " Write the address without the \"0x\" prefix: the map's addresses are always hexadecimal.";
    // An empty token must not count as hexadecimal, since the loop below would leave the flag
    // true.
    bool hex = !token.empty();
    for (char c : token) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (hex && token.size() > 8)
        return fmt::format(" The address has {} digits; a 32-bit address has at most 8.", token.size());
    return "";
}

}  // namespace

FunctionMap FunctionMap::Load(const std::string& path) {
    return ParseText(RegularFileReader::ReadAll(path, "Configured function map was not found."), path);
}

FunctionMap FunctionMap::ParseText(std::string_view text, const std::string& path) {
    return Parse(SplitTextLines(text), path);
}

FunctionMap FunctionMap::Parse(const std::vector<std::string>& lines, const std::string& path) {
    FunctionMap map;
    map.path_ = path;
    // Collects named and unnamed addresses alike; the set drops repeats and yields them in
    // ascending order.
    std::set<uint32_t> addresses;
    for (size_t index = 0; index < lines.size(); ++index) {
        const std::string& raw = lines[index];
        std::string_view line = Trim(raw);
        if (line.empty() || line[0] == '#') continue;
        size_t split = line.find_first_of(" \t");
        std::string_view token = line.substr(0, split);
        auto address = ParseHexUInt32(token);
        if (!address)
            Fail(ErrorKind::InvalidData,
                 fmt::format("Invalid function map entry at {}:{}: '{}' does not start with a hexadecimal address.{}",
                             path, index + 1, raw, WhatIsWrong(token)));
        addresses.insert(*address);
        // Without this exit, split + 1 would wrap to 0 and a bare address would be stored as its
        // own name.
        if (split == std::string_view::npos) continue;
        std::string_view name = Trim(line.substr(split + 1));
        // A second column starting with "0x" isn't taken as a name; the address still counts, and
        // a name from an earlier line stays.
        if (name.empty() || StartsWithIgnoreCase(name, "0x")) continue;
        auto [it, inserted] = map.names_.insert_or_assign(*address, std::string(name));
        (void)it;
        // Only an address's first name adds it here, so a renamed address keeps its place and
        // appears once.
        if (inserted) map.namingOrder_.push_back(*address);
    }
    if (addresses.empty()) Fail(ErrorKind::InvalidData, fmt::format("Function map {} contains no entries.", path));
    map.addresses_.assign(addresses.begin(), addresses.end());
    return map;
}

std::optional<std::string> FunctionMap::NameOf(uint32_t address) const {
    auto it = names_.find(address);
    if (it == names_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::pair<int32_t, uint32_t>> FunctionMap::NumberedFamily(std::string_view prefix) const {
    std::vector<std::pair<int32_t, uint32_t>> family;
    for (uint32_t address : namingOrder_) {
        const std::string& name = names_.at(address);
        // The name must be longer than the prefix, so at least one digit has to follow.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        std::string_view digits = std::string_view(name).substr(prefix.size());
        int64_t value = 0;
        bool ok = true;
        for (char c : digits) {
            if (c < '0' || c > '9') { ok = false; break; }
            value = value * 10 + (c - '0');
            // Checking after each digit keeps the 64-bit value from overflowing, however long the
            // digits are.
            if (value > INT32_MAX) { ok = false; break; }
        }
        if (!ok) continue;
        auto number = static_cast<int32_t>(value);
        // Numbers are compared by value, so with prefix "f" the names "f7", "f2" and "f07" give 7
        // with the address of "f07", then 2.
        auto existing = std::find_if(family.begin(), family.end(), [&](const auto& e) { return e.first == number; });
        if (existing != family.end()) existing->second = address;
        else family.emplace_back(number, address);
    }
    return family;
}

}  // namespace recomp
