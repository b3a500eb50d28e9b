#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recomp {

// Guest function addresses with optional names, read from the project's function map.
class FunctionMap {
public:
    static FunctionMap Load(const std::string& path);
    static FunctionMap Parse(const std::vector<std::string>& lines, const std::string& path);
    // Parses file contents: honours a UTF-8 byte-order mark; LF, CRLF and CR end lines.
    static FunctionMap ParseText(std::string_view text, const std::string& path);

    // Every distinct address, ascending.
    const std::vector<uint32_t>& Addresses() const { return addresses_; }
    // Name of each named address (the last line's name wins).
    const std::map<uint32_t, std::string>& NamesByAddress() const { return names_; }
    std::optional<std::string> NameOf(uint32_t address) const;
    size_t NamedCount() const { return names_.size(); }
    const std::string& Path() const { return path_; }

    // (number, address) for names of the form prefix + decimal digits, walking addresses
    // in the order they first received a name; a later match replaces the address of an
    // earlier number but keeps that number's place.
    std::vector<std::pair<int32_t, uint32_t>> NumberedFamily(std::string_view prefix) const;

private:
    std::vector<uint32_t> addresses_;
    std::map<uint32_t, std::string> names_;
    std::vector<uint32_t> namingOrder_;
    std::string path_;
};

// Splits text into lines the way the function map reads them.
std::vector<std::string> SplitTextLines(std::string_view text);

}  // namespace recomp
