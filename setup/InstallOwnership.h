#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace recomp::setup {

// What the setup made in an installation folder, listed in a marker file inside it, so
// that uninstall deletes that and nothing else, and install never builds over a folder of
// the user's own files.
class InstallOwnership {
public:
    static constexpr std::string_view MarkerName = ".kvse1-recomp-setup-owned";

    // The folder's files (relative, "/"-separated) before a build, and those the marker lists.
    struct Snapshot {
        std::set<std::string> Present;
        std::set<std::string> Listed;
    };

    // Fails when the folder exists and is not a folder, or holds files but no marker.
    static void CheckClaimable(const std::filesystem::path& directory);
    // Creates the folder when needed and leaves the marker in it.
    static Snapshot Claim(const std::filesystem::path& directory);
    // Lists in the marker what the setup made: the files present now that it listed before or
    // that the build added.
    static void Record(const std::filesystem::path& directory, const Snapshot& before);
    // Deletes the listed files, the folders that leaves empty, the marker, and the folder
    // itself when nothing else is in it; returns whether the folder is gone. Fails, naming
    // the folder, when it holds no readable marker.
    static bool Remove(const std::filesystem::path& directory);
};

}  // namespace recomp::setup
