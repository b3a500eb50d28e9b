/*
 * Appends a type name and its fields to one growing string. The Field overloads turn their value
 * into text and end in the string_view overload, the one that writes; Done closes the brace and
 * moves the string out, so it must be the last call.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

namespace recomp {

// Builds the diagnostic text form of a value record:
//   TypeName { Field = value, Other = value }
// Numbers print in decimal, absent values as nothing, booleans as True/False.
class RecordText {
public:
    explicit RecordText(std::string_view typeName) : text_(typeName) { text_ += " { "; }

    RecordText& Field(std::string_view name, std::string_view value) {
        Separator();
        text_ += name;
        text_ += " = ";
        text_ += value;
        return *this;
    }
    RecordText& Field(std::string_view name, const std::string& value) {
        return Field(name, std::string_view(value));
    }
    // Without this overload a literal would choose the bool one, because pointer to bool is a
    // built-in conversion and beats the one to string_view. The bool overload itself depends on
    // this.
    RecordText& Field(std::string_view name, const char* value) { return Field(name, std::string_view(value)); }
    RecordText& Field(std::string_view name, bool value) { return Field(name, value ? "True" : "False"); }
    template <typename T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, int> = 0>
    RecordText& Field(std::string_view name, T value) {
        return Field(name, std::string_view(fmt::format("{}", value)));
    }
    template <typename T>
    RecordText& Field(std::string_view name, const std::optional<T>& value) {
        if (value) return Field(name, *value);
        return Field(name, std::string_view());
    }

    std::string Done() {
        text_ += " }";
        return std::move(text_);
    }

private:
    void Separator() {
        // text_ already holds the type name, so a flag tells the first field apart.
        if (!first_) text_ += ", ";
        first_ = false;
    }
    std::string text_;
    bool first_ = true;
};

}  // namespace recomp
