#include "ProjectManifest.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "common/FileSystemUtilities.h"
#include "common/SetupError.h"

namespace recomp::setup {

namespace fs = std::filesystem;

namespace {

// The Unicode White_Space characters beyond ASCII, as UTF-8: a manifest written with a
// no-break or ideographic space still reads as its author sees it.
constexpr std::string_view kWideSpaces[] = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

// The byte length of the white-space character at the start of text, or 0.
size_t SpaceAt(std::string_view text) {
    if (text.empty()) return 0;
    char c = text.front();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') return 1;
    for (std::string_view space : kWideSpaces) {
        if (text.starts_with(space)) return space.size();
    }
    return 0;
}

std::string_view SkipSpaces(std::string_view text) {
    while (size_t length = SpaceAt(text)) text.remove_prefix(length);
    return text;
}

bool IsBlankText(std::string_view text) { return SkipSpaces(text).empty(); }

bool IsKeyChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A key of [A-Za-z0-9_] followed by ":" at the start of text: the key, and the rest after the colon.
std::optional<std::pair<std::string_view, std::string_view>> KeyAt(std::string_view text) {
    size_t length = 0;
    while (length < text.size() && IsKeyChar(text[length])) ++length;
    if (length == 0 || length >= text.size() || text[length] != ':') return std::nullopt;
    return std::pair{text.substr(0, length), text.substr(length + 1)};
}

// "<blanks>name:<blanks>" followed by the value: the value with its surrounding white space.
std::optional<std::string_view> ValueOf(std::string_view line, std::string_view name) {
    std::string_view rest = SkipSpaces(line);
    if (!rest.starts_with(name) || rest.size() == name.size() || rest[name.size()] != ':') return std::nullopt;
    return rest.substr(name.size() + 1);
}

// The text up to the first white space and what follows it.
std::pair<std::string_view, std::string_view> Word(std::string_view text) {
    size_t length = 0;
    while (length < text.size() && SpaceAt(text.substr(length)) == 0) ++length;
    return {text.substr(0, length), text.substr(length)};
}

}  // namespace

// Each line is read by a single left-to-right scan with no backtracking, so a line of any
// length costs time in proportion to its length and no stack.
ProjectManifest ProjectManifest::Parse(std::string_view text, const std::string& path) {
    std::string section;
    std::string inputsKey;
    std::optional<std::string> foundGameId;
    std::optional<std::string> foundSha;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        line = line.substr(0, line.find('#'));
        if (IsBlankText(line)) continue;
        if (auto key = KeyAt(line)) {
            section = key->first;
            inputsKey.clear();
        } else if (section == "inputs") {
            // A sub-key is indented by exactly two white-space characters.
            std::string_view indented = line;
            size_t first = SpaceAt(indented);
            size_t second = first ? SpaceAt(indented.substr(first)) : 0;
            auto subKey = second ? KeyAt(indented.substr(first + second)) : std::nullopt;
            if (subKey && IsBlankText(subKey->second)) {
                inputsKey = subKey->first;
            } else if (auto value = ValueOf(line, "sha256"); value && inputsKey == "dol") {
                auto [digits, after] = Word(SkipSpaces(*value));
                if (digits.size() == 64 && std::all_of(digits.begin(), digits.end(), IsHexDigit) && IsBlankText(after)) {
                    std::string lower(digits);
                    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
                        return (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
                    });
                    foundSha = lower;
                }
            }
        } else if (section == "project") {
            if (auto value = ValueOf(line, "game_id")) {
                auto [id, after] = Word(SkipSpaces(*value));
                if (!id.empty() && IsBlankText(after)) foundGameId = std::string(id);
            }
        }
    }
    if (!foundGameId || !foundSha) {
        Fail(SetupErrorKind::InvalidData,
             path + " does not pin project.game_id and inputs.dol.sha256; the project file is not the shape this tool "
                    "expects.",
             path);
    }
    return {path, *foundGameId, *foundSha};
}

ProjectManifest ProjectManifest::Load(const fs::path& path) {
    if (!fs::exists(path)) Fail(SetupErrorKind::MissingFile, "Translation project file is missing", path);
    return Parse(FileSystemUtilities::ReadText(path), path.string());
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
