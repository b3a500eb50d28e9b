#pragma once

#include <filesystem>
#include <string>

namespace recomp::setup {

// The user's folders. The application-data folder is the macOS Application Support
// folder there, and the XDG data folder (default ~/.local/share) elsewhere.
class UserFolders {
public:
    static std::filesystem::path Home();
    static std::filesystem::path LocalApplicationData();
    static std::filesystem::path Documents();
    // "x86_64", "arm64" or the machine name the kernel reports.
    static std::string ProcessorArchitecture();
};

}  // namespace recomp::setup
