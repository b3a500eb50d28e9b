#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recomp {

// Compact JSON text (no spaces, one line, a line feed at the end), written straight into
// one string in the order of the calls: the same bytes nlohmann's `dump()` gives for an
// ordered tree of the same members, without building the tree. Callers keep the shape
// right (a key before every member of an object, nothing after the outermost value).
class CompactJsonText {
public:
    void Reserve(size_t bytes) { text_.reserve(bytes); }

    // An object ('{' ... '}') or an array ('[' ... ']') as the next value.
    CompactJsonText& Begin(char bracket);
    CompactJsonText& End(char bracket);
    // `key` is written as it stands: plain ASCII with nothing to escape.
    CompactJsonText& Key(std::string_view key);

    CompactJsonText& String(std::string_view value);
    // An absent value is null.
    CompactJsonText& String(const std::optional<std::string>& value);
    CompactJsonText& Integer(int64_t value);
    CompactJsonText& Integer(uint64_t value);
    CompactJsonText& Integer(int32_t value) { return Integer(static_cast<int64_t>(value)); }
    CompactJsonText& Integer(uint32_t value) { return Integer(static_cast<uint64_t>(value)); }
    CompactJsonText& Integers(const std::vector<uint32_t>& values);
    CompactJsonText& Boolean(bool value);
    CompactJsonText& Null();

    // The text with its closing line feed; the writer is empty afterwards.
    std::string Finish();

private:
    void Separate();
    template <typename T>
    void AppendNumber(T value);

    std::string text_;
    bool needsComma_ = false;  // a value was just completed inside the current object or array
};

}  // namespace recomp
