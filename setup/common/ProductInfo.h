#pragma once

#include <string_view>

namespace recomp::setup {

// The product's names and the setup's version, set at build time.
struct ProductInfo {
    static constexpr std::string_view Version = KVSE1_SETUP_VERSION;
    static constexpr std::string_view DisplayName = "Kestrava: Velliant Recompilation Quillan 1";
    // File-system names use the display name without its colon.
    static constexpr std::string_view FolderName = "Kestrava Velliant Recompilation Quillan 1";
    static constexpr std::string_view GameTitle = "Kestrava Velliant Sailgrove Quillan 1";
    static constexpr std::string_view DiscGameId = "RKVPXQ";
#ifdef __APPLE__
    static constexpr std::string_view BuildScriptName = "local-build-macos.command";
    // The game as an application bundle, relative to the installation directory.
    static constexpr std::string_view ExecutableRelativePath =
        "Kestrava Velliant Recompilation Quillan 1.app/Contents/MacOS/kvse1-recomp";
#else
    static constexpr std::string_view BuildScriptName = "local-build-linux.sh";
    static constexpr std::string_view ExecutableRelativePath = "bin/kvse1-recomp";
#endif
};

}  // namespace recomp::setup
