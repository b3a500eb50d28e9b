#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

// Shared field printing and hashing of the IR records: every record prints as
// "Type { Field = value, ... }" and hashes by combining its fields, so one set of
// overloads here keeps the text form and the hashes of all records alike.
namespace recomp::ir_detail {

inline void HashCombine(size_t& seed, size_t value) noexcept {
    seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
}

// What a record's text field is built from. The records take such fields as they come and
// build the string in place: a string passed by value was moved twice on the way into its
// record, and records are made for every guest instruction at every stage.
template <typename T>
concept IrFieldText = std::is_constructible_v<std::string, T&&>;

// Types with their own ToString/AppendText and Hash members (IrValue, IrAddress, ...).
template <typename T>
concept IrTextRecord = requires(const T& value, std::string& out) {
    value.AppendText(out);
    { value.Hash() } -> std::convertible_to<size_t>;
};

inline void AppendField(std::string& out, const std::string& value) { out += value; }
template <typename Allocator>
void AppendField(std::string& out, const std::basic_string<char, std::char_traits<char>, Allocator>& value) {
    out += std::string_view(value);
}
inline void AppendField(std::string& out, bool value) { out += value ? "True" : "False"; }
template <typename T>
    requires std::is_integral_v<T>
void AppendField(std::string& out, T value) {
    fmt::format_to(std::back_inserter(out), "{}", value);
}
template <IrTextRecord T>
void AppendField(std::string& out, const T& value) {
    value.AppendText(out);
}
template <typename T>
void AppendField(std::string& out, const std::optional<T>& value) {
    if (value) AppendField(out, *value);
}
// Lists and maps print a description of the container, never their elements: they are
// compared by identity, so printing contents would suggest an equality that is not there.
template <typename T, typename Allocator>
void AppendField(std::string& out, const std::shared_ptr<const std::vector<T, Allocator>>& list) {
    if (list) fmt::format_to(std::back_inserter(out), "List (Count = {})", list->size());
}

inline size_t HashField(const std::string& value) noexcept { return std::hash<std::string>{}(value); }
template <typename Allocator>
size_t HashField(const std::basic_string<char, std::char_traits<char>, Allocator>& value) noexcept {
    return std::hash<std::string_view>{}(value);
}
template <typename T>
    requires std::is_integral_v<T>
size_t HashField(T value) noexcept {
    return std::hash<T>{}(value);
}
template <IrTextRecord T>
size_t HashField(const T& value) noexcept {
    return value.Hash();
}
template <typename T>
size_t HashField(const std::optional<T>& value) noexcept {
    return value ? HashField(*value) + 1 : 0;
}
template <typename T, typename Allocator>
size_t HashField(const std::shared_ptr<const std::vector<T, Allocator>>& list) noexcept {
    return std::hash<const void*>{}(list.get());
}

// Appends " { Name = value, ... }" after the type name for the tied fields.
template <typename Names, typename Tuple>
void AppendMembers(std::string& out, const Names& names, const Tuple& fields, bool first = true) {
    std::apply(
        [&](const auto&... field) {
            size_t index = 0;
            auto one = [&](const auto& value) {
                out += first ? "" : ", ";
                first = false;
                out += names[index++];
                out += " = ";
                AppendField(out, value);
            };
            (one(field), ...);
        },
        fields);
    out += " }";
}

template <typename Tuple>
size_t HashMembers(size_t seed, const Tuple& fields) noexcept {
    std::apply([&](const auto&... field) { (HashCombine(seed, HashField(field)), ...); }, fields);
    return seed;
}

// Text form and hash of a value record from its kTypeName, kFieldNames and Fields() tie,
// so each record declares its fields once.
template <typename Derived>
class IrRecord {
public:
    std::string ToString() const {
        std::string out;
        AppendText(out);
        return out;
    }
    void AppendText(std::string& out) const {
        out += Derived::kTypeName;
        out += " { ";
        AppendMembers(out, Derived::kFieldNames, Self().Fields());
    }
    size_t Hash() const noexcept { return HashMembers(std::hash<std::string_view>{}(Derived::kTypeName), Self().Fields()); }
    bool operator==(const IrRecord&) const = default;

private:
    const Derived& Self() const noexcept { return static_cast<const Derived&>(*this); }
};

}  // namespace recomp::ir_detail
