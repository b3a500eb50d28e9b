#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace recomp {

// One mapping of the project manifest with its dotted name, read strictly: unknown keys
// are errors, and a plain null (empty, "~", "null", "Null", "NULL") counts as absent while
// the same text in quotes is ordinary text.
class YamlSection {
public:
    // Fails with "... must be a mapping." unless the node is a mapping.
    static YamlSection Of(const YAML::Node& node, std::string name);
    static bool IsNull(const YAML::Node& node);

    const std::string& Name() const { return name_; }
    void RejectUnknown(std::span<const std::string_view> allowed) const;
    // The value node of a key, or none when absent or null.
    std::optional<YAML::Node> Child(std::string_view key) const;
    std::string Field(std::string_view key) const;
    std::optional<std::string> Scalar(std::string_view key) const;
    std::optional<int32_t> Integer(std::string_view key) const;
    std::optional<bool> Boolean(std::string_view key) const;
    std::optional<std::vector<std::string>> Sequence(std::string_view key) const;

private:
    YamlSection(YAML::Node node, std::string name) : node_(std::move(node)), name_(std::move(name)) {}
    YAML::Node node_;
    std::string name_;
};

}  // namespace recomp
