#include "ProjectManifest.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>

#include "common/SetupError.h"

namespace recomp::setup {

namespace fs = std::filesystem;

ProjectManifest ProjectManifest::Load(const fs::path& path) {
    if (!fs::exists(path)) Fail(SetupErrorKind::MissingFile, "Translation project file is missing", path);
    static const std::regex comment("#.*$");
    static const std::regex topKey("^([A-Za-z0-9_]+):");
    static const std::regex subKey(R"(^\s{2}([A-Za-z0-9_]+):\s*$)");
    static const std::regex sha256(R"(^\s*sha256:\s*([0-9a-fA-F]{64})\s*$)");
    static const std::regex gameId(R"(^\s*game_id:\s*(\S+)\s*$)");
    std::ifstream in(path, std::ios::binary);
    std::string section;
    std::string inputsKey;
    std::optional<std::string> foundGameId;
    std::optional<std::string> foundSha;
    for (std::string line; std::getline(in, line);) {
        line = std::regex_replace(line, comment, "");
        if (line.find_first_not_of(" \t\r\n\f\v") == std::string::npos) continue;
        std::smatch match;
        if (std::regex_search(line, match, topKey)) {
            section = match[1].str();
            inputsKey.clear();
        } else if (section == "inputs") {
            if (std::regex_search(line, match, subKey)) {
                inputsKey = match[1].str();
            } else if (inputsKey == "dol" && std::regex_search(line, match, sha256)) {
                std::string digits = match[1].str();
                std::transform(digits.begin(), digits.end(), digits.begin(),
                               [](char c) { return (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c; });
                foundSha = digits;
            }
        } else if (section == "project" && std::regex_search(line, match, gameId)) {
            foundGameId = match[1].str();
        }
    }
    if (!foundGameId || !foundSha) {
        Fail(SetupErrorKind::InvalidData,
             path.string() +
                 " does not pin project.game_id and inputs.dol.sha256; the project file is not the shape this tool expects.",
             path);
    }
    return {path.string(), *foundGameId, *foundSha};
}

std::vector<ProjectManifest> ProjectManifest::LoadAll(const fs::path& workspace) {
    fs::path projects = workspace / "projects";
    if (!fs::is_directory(projects)) {
        Fail(SetupErrorKind::MissingDirectory, "Could not find a part of the path '" + projects.string() + "'.",
             projects);
    }
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(projects)) {
        if (entry.is_directory() && fs::is_regular_file(entry.path() / "recomp.yml")) {
            files.push_back((entry.path() / "recomp.yml").string());
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        Fail(SetupErrorKind::InvalidOperation, "No projects/*/recomp.yml was found under " + workspace.string() + ".");
    }
    std::vector<ProjectManifest> manifests;
    for (const std::string& file : files) manifests.push_back(Load(file));
    return manifests;
}

std::string ProjectManifest::Describe(const std::vector<ProjectManifest>& manifests) {
    std::string text;
    for (const ProjectManifest& manifest : manifests) {
        if (!text.empty()) text += ", ";
        text += manifest.GameId;
    }
    return text;
}

}  // namespace recomp::setup
