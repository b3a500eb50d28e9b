/*
 * Reads typed values out of one manifest mapping. Child finds the value node, Scalar and Sequence
 * check its shape, and Integer and Boolean parse the text Scalar returns. An absent or null key
 * gives an empty optional at every level, while a value of the wrong shape or spelling fails as
 * invalid data under its dotted name.
 */
#include "cli/YamlSection.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/Text.h"
#include "core/TranslatorError.h"

namespace recomp {

// Definedness is tested first because asking an invalid node for its type throws in yaml-cpp.
bool YamlSection::IsNull(const YAML::Node& node) {
    // yaml-cpp resolves exactly the plain null spellings to Null; quoted text stays a scalar.
    return !node.IsDefined() || node.IsNull();
}

// A null node is not a mapping, so it fails here too; an empty mapping passes.
YamlSection YamlSection::Of(const YAML::Node& node, std::string name) {
    if (!node.IsMap()) Fail(ErrorKind::InvalidData, fmt::format("Translation project key '{}' must be a mapping.", name));
    return YamlSection(node, std::move(name));
}

// Stops at the first unknown key. The comparison is case-sensitive, and a key that is not a scalar
// is never allowed.
void YamlSection::RejectUnknown(std::span<const std::string_view> allowed) const {
    // Entries are copied out: yaml-cpp's iterators hand out temporaries.
    for (const auto& entry : node_) {
        const YAML::Node key = entry.first;
        if (key.IsScalar() &&
            std::find(allowed.begin(), allowed.end(), std::string_view(key.Scalar())) != allowed.end())
            continue;
        std::string text = key.IsScalar() ? key.Scalar() : key.IsMap() ? "(mapping)" : key.IsSequence() ? "(sequence)" : "";
        Fail(ErrorKind::InvalidData,
             fmt::format("Unknown key '{}' in translation project section '{}'.", text, name_));
    }
}

// The first entry with the key decides: if its value is null the result is empty, even if a later
// duplicate has a value.
std::optional<YAML::Node> YamlSection::Child(std::string_view key) const {
    for (const auto& entry : node_) {
        const YAML::Node name = entry.first;
        if (name.IsScalar() && name.Scalar() == key) {
            YAML::Node value = entry.second;
            if (IsNull(value)) return std::nullopt;
            return value;
        }
    }
    return std::nullopt;
}

// Key "b" in section "a" is reported as "a.b", but as plain "b" in the root section.
std::string YamlSection::Field(std::string_view key) const {
    return name_ == "(root)" ? std::string(key) : fmt::format("{}.{}", name_, key);
}

std::optional<std::string> YamlSection::Scalar(std::string_view key) const {
    auto child = Child(key);
    if (!child) return std::nullopt;
    if (!child->IsScalar())
        Fail(ErrorKind::InvalidData, fmt::format("Translation project key '{}' must be a scalar.", Field(key)));
    return child->Scalar();
}

std::optional<int32_t> YamlSection::Integer(std::string_view key) const {
    auto text = Scalar(key);
    if (!text) return std::nullopt;
    auto value = ParseDecimalInt32(*text);
    // The message quotes the text as written, so the user can find it in the manifest.
    if (!value) Fail(ErrorKind::InvalidData, fmt::format("Invalid integer '{}' for {}.", *text, Field(key)));
    return value;
}

std::optional<bool> YamlSection::Boolean(std::string_view key) const {
    auto text = Scalar(key);
    if (!text) return std::nullopt;
    // Surrounding blanks and case are ignored, so " TRUE " is true; "yes" and "1" are errors.
    std::string_view trimmed = Trim(*text);
    if (EqualsIgnoreCase(trimmed, "true")) return true;
    if (EqualsIgnoreCase(trimmed, "false")) return false;
    Fail(ErrorKind::InvalidData, fmt::format("Invalid boolean '{}' for {}.", *text, Field(key)));
}

// An empty sequence gives an empty vector, which callers can tell from an absent key.
std::optional<std::vector<std::string>> YamlSection::Sequence(std::string_view key) const {
    auto child = Child(key);
    if (!child) return std::nullopt;
    if (!child->IsSequence())
        Fail(ErrorKind::InvalidData, fmt::format("Translation project key '{}' must be a sequence.", Field(key)));
    std::vector<std::string> items;
    for (size_t i = 0; i < child->size(); ++i) {
        const YAML::Node item = (*child)[i];
        // A null item is an error, not skipped: [a, ~] fails naming index 1.
        if (!item.IsScalar() || IsNull(item))
            Fail(ErrorKind::InvalidData,
                 fmt::format("Translation project key '{}[{}]' must be a scalar.", Field(key), i));
        items.push_back(item.Scalar());
    }
    return items;
}

}  // namespace recomp
