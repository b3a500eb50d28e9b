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
};

}  // namespace recomp::setup
