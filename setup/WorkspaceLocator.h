#pragma once

#include <filesystem>

namespace recomp::setup {

// The workspace is the nearest directory, walking up, that holds launcher/local-build.sh.
class WorkspaceLocator {
public:
    static std::filesystem::path FindFrom(const std::filesystem::path& start);
    // The directory that holds the running setup executable.
    static std::filesystem::path ExecutableDirectory();
};

}  // namespace recomp::setup
