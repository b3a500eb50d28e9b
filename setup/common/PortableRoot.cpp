/*
 * Climbs from a starting directory towards the root until it meets the marker file, and gives
 * nothing for a blank start, an unresolvable path or no marker in reach.
 */
#include "common/PortableRoot.h"

#include "common/FileSystemUtilities.h"

namespace recomp::setup {

namespace fs = std::filesystem;

std::optional<fs::path> PortableRoot::TryFind(const fs::path& start) {
    if (start.string().find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
    fs::path directory;
    try {
        directory = FileSystemUtilities::Absolute(start);
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
    for (int tested = 0; tested < 5; ++tested) {
        std::error_code error;
        // With the error code, a directory that cannot be examined counts as unmarked and the
        // climb continues.
        if (fs::is_regular_file(directory / "portable.txt", error)) return directory;
        fs::path parent = directory.parent_path();
        if (parent.empty() || parent == directory) break;
        directory = parent;
    }
    return std::nullopt;
}

}  // namespace recomp::setup
