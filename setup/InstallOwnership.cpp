/*
 * Keeps track of which files in an installation folder came from the setup, using a JSON list in a
 * marker file inside that folder. Claim takes a snapshot and leaves a marker before the build,
 * Record compares the folder with that snapshot afterwards and rewrites the list, and Remove later
 * deletes by that list. The snapshot passed to Record must therefore be the one Claim returned for
 * the same folder before the build. Listed names are checked again before deletion, since the
 * marker is an ordinary file that can be edited.
 */
#include "InstallOwnership.h"

#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/FileSystemUtilities.h"
#include "common/SetupError.h"

namespace recomp::setup {

namespace fs = std::filesystem;

namespace {

fs::path MarkerOf(const fs::path& directory) { return directory / std::string(InstallOwnership::MarkerName); }

std::set<std::string> FilesIn(const fs::path& directory) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        // is_directory follows links, so the second test is needed to list a link to a folder as
        // an entry of its own. The iterator does not descend into such links by default.
        if (entry.is_directory() && !entry.is_symlink()) continue;
        std::string relative = entry.path().lexically_relative(directory).generic_string();
        // The marker never lists itself; Remove deletes it in a separate step.
        if (relative != InstallOwnership::MarkerName) files.insert(std::move(relative));
    }
    return files;
}

// The marker's list, or none when it is missing or damaged.
std::optional<std::set<std::string>> ReadMarker(const fs::path& directory) {
    const fs::path marker = MarkerOf(directory);
    std::error_code error;
    // symlink_status does not follow links, so a marker that is itself a link counts as missing.
    if (!fs::is_regular_file(fs::symlink_status(marker, error))) return std::nullopt;
    try {
        nlohmann::json root = nlohmann::json::parse(FileSystemUtilities::ReadText(marker));
        return root.at("Files").get<std::set<std::string>>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void WriteMarker(const fs::path& directory, const std::set<std::string>& files) {
    nlohmann::ordered_json root;
    root["Files"] = files;
    // The replace handler substitutes bytes that are not valid UTF-8, which file names may
    // contain; the default handler would throw.
    FileSystemUtilities::WriteAtomic(MarkerOf(directory), root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The listed file as a path inside directory, or none when the entry would reach outside it
// (an absolute path, a ".." step, or a linked folder on the way).
std::optional<fs::path> Inside(const fs::path& directory, const std::string& relative) {
    fs::path path(relative);
    if (relative.empty() || path.is_absolute() || path.has_root_name()) return std::nullopt;
    for (const fs::path& part : path) {
        if (part == ".." || part == ".") return std::nullopt;
    }
    fs::path full = directory / path;
    std::error_code error;
    // Only the parent is resolved, not the last step. A listed link is thus judged by where it
    // lies, not by where it points.
    fs::path parent = fs::weakly_canonical(full.parent_path(), error);
    if (error || !FileSystemUtilities::PathContains(fs::weakly_canonical(directory), parent)) return std::nullopt;
    return full;
}

[[noreturn]] void NotOurs(const fs::path& directory, std::string_view what) {
    Fail(SetupErrorKind::InvalidOperation,
         fmt::format("{} {} (it holds no {} marker), so the setup leaves it alone.", directory.string(), what,
                     InstallOwnership::MarkerName),
         directory);
}

}  // namespace

void InstallOwnership::CheckClaimable(const fs::path& directory) {
    std::error_code error;
    fs::file_status status = fs::status(directory, error);
    if (!fs::exists(status)) return;
    if (!fs::is_directory(status)) {
        Fail(SetupErrorKind::InvalidArgument, fmt::format("The installation folder {} is not a folder.", directory.string()),
             directory);
    }
    // An empty folder needs no marker. A folder with files passes only when its marker can be
    // read.
    if (fs::is_empty(directory) || ReadMarker(directory)) return;
    Fail(SetupErrorKind::InvalidArgument,
         fmt::format("The installation folder {} holds files that this setup did not put there. Choose an empty or "
                     "new folder with --install-dir.",
                     directory.string()),
         directory);
}

InstallOwnership::Snapshot InstallOwnership::Claim(const fs::path& directory) {
    CheckClaimable(directory);
    fs::create_directories(directory);
    Snapshot snapshot{FilesIn(directory), ReadMarker(directory).value_or(std::set<std::string>{})};
    // The earlier list is written back before the build, so a folder left by a build that was cut
    // off still has a marker and can be claimed again.
    WriteMarker(directory, snapshot.Listed);
    return snapshot;
}

void InstallOwnership::Record(const fs::path& directory, const Snapshot& before) {
    std::set<std::string> owned;
    for (const std::string& file : FilesIn(directory)) {
        // With Listed {a}, Present {a, b} and files a, b and c there now, a stays listed, c is
        // new, and b remains the user's. A listed file that no longer exists drops out, because
        // the loop runs over present files.
        if (before.Listed.contains(file) || !before.Present.contains(file)) owned.insert(file);
    }
    WriteMarker(directory, owned);
}

bool InstallOwnership::Remove(const fs::path& directory) {
    // A link to a folder is refused too, because symlink_status reports the link itself.
    if (!fs::is_directory(fs::symlink_status(directory))) NotOurs(directory, "is not a folder the setup made");
    std::optional<std::set<std::string>> listed = ReadMarker(directory);
    if (!listed) NotOurs(directory, "was not made by this setup");
    const fs::path root = FileSystemUtilities::Absolute(directory);
    for (const std::string& relative : *listed) {
        std::optional<fs::path> file = Inside(root, relative);
        if (!file) continue;
        fs::file_status status = fs::symlink_status(*file);
        // A listed name that is now missing or a folder is passed over; only files and links are
        // deleted.
        if (!fs::is_regular_file(status) && !fs::is_symlink(status)) continue;
        fs::remove(*file);
        // Folders that held only what the setup made go with it.
        for (fs::path folder = file->parent_path(); folder != root && FileSystemUtilities::PathContains(root, folder);
             folder = folder.parent_path()) {
            std::error_code error;
            // The climb stops at the first folder that still holds something or cannot be read,
            // and the loop condition keeps it below the root.
            if (!fs::is_empty(folder, error) || error) break;
            fs::remove(folder);
        }
    }
    // The marker goes after the listed files, so if a deletion throws, the list is still there for
    // another attempt.
    fs::remove(MarkerOf(root));
    if (!fs::is_empty(root)) return false;
    fs::remove(root);
    return true;
}

}  // namespace recomp::setup
