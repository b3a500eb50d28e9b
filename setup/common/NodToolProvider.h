#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "common/CancellationSignal.h"

namespace recomp::setup {

using Downloader =
    std::function<void(const std::string& url, const std::filesystem::path& destination, const CancellationSignal&)>;

// The workspace's setting for the disc tool, launcher/nodtool.toml: where its release assets
// lie (https only) and the SHA-256 each must have.
struct NodToolSettings {
    std::string BaseUrl;
    std::map<std::string, std::string> Sha256;  // asset name to lower-case digest

    static std::filesystem::path PathIn(const std::filesystem::path& workspace);
    static NodToolSettings Load(const std::filesystem::path& workspace);
    // The pinned digest of the asset; fails when the setting pins none.
    std::string PinnedSha256(const std::filesystem::path& workspace, const std::string& asset) const;
};

// Finds the disc tool in the workspace or downloads it once; either way it is run only
// when its digest is the pinned one.
class NodToolProvider {
public:
    static std::filesystem::path ResolveAsync(const std::filesystem::path& workspace, const Downloader& downloader,
                                              const CancellationSignal& cancellation);
    static std::string AssetName();
    static std::string AssetName(const std::string& architecture);
};

}  // namespace recomp::setup
