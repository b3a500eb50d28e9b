/*
 * Builds JSON text by appending to one string, with a single comma flag as the other state between
 * calls. A finished value or a closed bracket sets the flag; an opened bracket or a key clears it.
 * One flag serves every depth, because closing a nested container leaves a finished value in its
 * parent.
 */
#include "output/CompactJsonText.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace recomp {

void CompactJsonText::Separate() {
    if (needsComma_) text_.push_back(',');
}

CompactJsonText& CompactJsonText::Begin(char bracket) {
    Separate();
    text_.push_back(bracket);
    needsComma_ = false;
    return *this;
}

CompactJsonText& CompactJsonText::End(char bracket) {
    // No Separate here: a comma before the closing bracket would be a trailing one.
    text_.push_back(bracket);
    needsComma_ = true;
    return *this;
}

CompactJsonText& CompactJsonText::Key(std::string_view key) {
    Separate();
    text_.push_back('"');
    text_.append(key);
    text_.append("\":");
    needsComma_ = false;
    return *this;
}

CompactJsonText& CompactJsonText::String(std::string_view value) {
    Separate();
    // Set before the scan so that both returns below leave it right.
    needsComma_ = true;
    bool plain = true;
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E || c == '"' || c == '\\') {
            plain = false;
            break;
        }
    }
    if (!plain) {
        // Escapes, multibyte UTF-8 and its refusal of invalid sequences are the library's,
        // so such text comes out (or fails) exactly as a dumped tree would.
        text_.append(nlohmann::ordered_json(value).dump());
        return *this;
    }
    text_.push_back('"');
    text_.append(value);
    text_.push_back('"');
    return *this;
}

CompactJsonText& CompactJsonText::String(const std::optional<std::string>& value) {
    // Passing *value itself would be ambiguous, as a std::string converts to the parameter of
    // either overload.
    return value ? String(std::string_view(*value)) : Null();
}

template <typename T>
void CompactJsonText::AppendNumber(T value) {
    // Room for the longest value, -9223372036854775808 with its 20 characters, so to_chars cannot
    // run out of space.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text_.append(digits, end);
}

CompactJsonText& CompactJsonText::Integer(int64_t value) {
    Separate();
    AppendNumber(value);
    needsComma_ = true;
    return *this;
}

CompactJsonText& CompactJsonText::Integer(uint64_t value) {
    Separate();
    AppendNumber(value);
    needsComma_ = true;
    return *this;
}

CompactJsonText& CompactJsonText::Integers(const std::vector<uint32_t>& values) {
    Separate();
    text_.push_back('[');
    // Commas inside the array come from the index: 1 and 2 give [1,2], no values give [].
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text_.push_back(',');
        AppendNumber(values[i]);
    }
    text_.push_back(']');
    needsComma_ = true;
    return *this;
}

CompactJsonText& CompactJsonText::Boolean(bool value) {
    Separate();
    text_.append(value ? "true" : "false");
    needsComma_ = true;
    return *this;
}

CompactJsonText& CompactJsonText::Null() {
    Separate();
    text_.append("null");
    needsComma_ = true;
    return *this;
}

std::string CompactJsonText::Finish() {
    text_.push_back('\n');
    std::string text = std::move(text_);
    // A moved-from string has unspecified content, so it is cleared before reuse.
    text_.clear();
    needsComma_ = false;
    return text;
}

}  // namespace recomp
