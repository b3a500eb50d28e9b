/*
 * Turns the installation record into JSON text and back, and reads and writes it on disk. Reading
 * is forgiving about key case and absent members but not about wrong types: anything of the wrong
 * type rejects the whole record as none, so callers need no exception handling for damaged
 * content. Writing goes through Text and replaces the file atomically, and what Text produces is
 * in the form Parse expects.
 */
#include "InstallState.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "common/FileSystemUtilities.h"
#include "common/RuntimeConfiguration.h"

namespace recomp::setup {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

// Only the ASCII letters A to Z are folded, so the result does not depend on the locale; "GAME"
// matches "game", and other bytes must be equal.
bool SameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Keys are matched without regard to case, so a hand-edited record still reads.
const Json* Member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    // If two keys differ only in case, the first one in the record wins.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (SameKey(it.key(), key)) return &it.value();
    }
    return nullptr;
}

// A missing or null member reads as empty text. A member of another type, such as the number 5,
// makes get throw, and Parse then rejects the whole record.
std::string MemberText(const Json& object, std::string_view key) {
    const Json* value = Member(object, key);
    if (value == nullptr || value->is_null()) return {};
    return value->get<std::string>();
}

}  // namespace

fs::path JsonState::DefaultPath() {
    return RuntimeConfiguration::ConfigDirectory(RuntimeConfiguration::ResolveConfigPath(std::nullopt)) /
           "install-state.json";
}

std::optional<InstallState> JsonState::TryRead(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    // Parse handles its own errors; this guard is for a file that exists but cannot be read.
    try {
        return Parse(FileSystemUtilities::ReadText(path));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<InstallState> JsonState::Parse(std::string_view text) {
    try {
        Json root = Json::parse(text);
        if (!root.is_object()) return std::nullopt;
        InstallState state;
        // A missing or null version is accepted and leaves the default of 1.
        if (const Json* version = Member(root, "SchemaVersion"); version != nullptr && !version->is_null()) {
            // A number that is no 32-bit integer makes the record unreadable rather than
            // being converted out of range.
            if (!version->is_number_integer()) return std::nullopt;
            // The parser stores non-negative integers as unsigned, so each kind is compared in its
            // own type. 3000000000 is above 2147483647 and is refused, and a huge unsigned value
            // cannot turn negative and slip through the signed test.
            const bool inRange = version->is_number_unsigned()
                                     ? version->get<uint64_t>() <= INT32_MAX
                                     : version->get<int64_t>() >= INT32_MIN && version->get<int64_t>() <= INT32_MAX;
            if (!inRange) return std::nullopt;
            state.SchemaVersion = version->get<int>();
        }
        state.Workspace = MemberText(root, "Workspace");
        if (const Json* game = Member(root, "Game"); game != nullptr && !game->is_null()) {
            // A null Game means nothing is installed, but any other value that is not an object
            // counts as damage.
            if (!game->is_object()) return std::nullopt;
            state.Game = ProductInstallRecord{MemberText(*game, "InstallDirectory"), MemberText(*game, "ExecutableName"),
                                              MemberText(*game, "DolSha256"), MemberText(*game, "BuiltUtc"),
                                              MemberText(*game, "SetupVersion")};
        }
        return state;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string JsonState::Text(const InstallState& state) {
    Json root;
    root["SchemaVersion"] = state.SchemaVersion;
    root["Workspace"] = state.Workspace;
    if (state.Game) {
        Json game;
        game["InstallDirectory"] = state.Game->InstallDirectory;
        game["ExecutableName"] = state.Game->ExecutableName;
        game["DolSha256"] = state.Game->DolSha256;
        game["BuiltUtc"] = state.Game->BuiltUtc;
        game["SetupVersion"] = state.Game->SetupVersion;
        root["Game"] = game;
    } else {
        // Written as an explicit null, which Parse reads back as no game.
        root["Game"] = nullptr;
    }
    // Invalid UTF-8 in a path is replaced instead of making dump throw.
    return root.dump(2, ' ', false, Json::error_handler_t::replace);
}

void JsonState::Write(const fs::path& path, const InstallState& state) {
    FileSystemUtilities::WriteAtomic(path, Text(state));
}

}  // namespace recomp::setup
