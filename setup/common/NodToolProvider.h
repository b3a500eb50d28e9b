#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "common/CancellationSignal.h"

namespace recomp::setup {

using Downloader =
    std::function<void(const std::string& url, const std::filesystem::path& destination, const CancellationSignal&)>;

// Finds the disc tool in the workspace or downloads it once.
class NodToolProvider {
public:
    static std::filesystem::path ResolveAsync(const std::filesystem::path& workspace, const Downloader& downloader,
                                              const CancellationSignal& cancellation);
    static std::string AssetName();
    static std::string AssetName(const std::string& architecture);
};

}  // namespace recomp::setup
