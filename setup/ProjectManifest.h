#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace recomp::setup {

// The two facts the setup needs from a translation project manifest, read line by line.
struct ProjectManifest {
    std::string Path;
    std::string GameId;
    std::string DolSha256;
    bool operator==(const ProjectManifest&) const = default;

    static ProjectManifest Load(const std::filesystem::path& path);
    // Reads the text of a manifest found at path.
    static ProjectManifest Parse(std::string_view text, const std::string& path);
    static std::vector<ProjectManifest> LoadAll(const std::filesystem::path& workspace);
    static std::string Describe(const std::vector<ProjectManifest>& manifests);
};

}  // namespace recomp::setup
