#pragma once

#include <filesystem>
#include <optional>

namespace recomp::setup {

// A portable installation is marked by portable.txt in its directory or up to four above it.
class PortableRoot {
public:
    static std::optional<std::filesystem::path> TryFind(const std::filesystem::path& start);
};

}  // namespace recomp::setup
