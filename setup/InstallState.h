#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace recomp::setup {

struct ProductInstallRecord {
    std::string InstallDirectory;
    std::string ExecutableName;
    std::string DolSha256;
    std::string BuiltUtc;
    std::string SetupVersion;
    bool operator==(const ProductInstallRecord&) const = default;
};

// The installation record install-state.json.
struct InstallState {
    int SchemaVersion = 1;
    std::string Workspace;
    std::optional<ProductInstallRecord> Game;
    bool operator==(const InstallState&) const = default;
};

class JsonState {
public:
    // A missing, unreadable or damaged record reads as nothing installed.
    static std::optional<InstallState> TryRead(const std::filesystem::path& path);
    // The record held by the text of install-state.json, or none when it is damaged.
    static std::optional<InstallState> Parse(std::string_view text);
    static void Write(const std::filesystem::path& path, const InstallState& state);
    static std::string Text(const InstallState& state);
    // install-state.json in the application-data configuration folder.
    static std::filesystem::path DefaultPath();
};

}  // namespace recomp::setup
