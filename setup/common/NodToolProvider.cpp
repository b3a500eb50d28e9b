#include "common/NodToolProvider.h"

#include "common/SetupError.h"
#include "common/UserFolders.h"

namespace recomp::setup {

namespace fs = std::filesystem;

namespace {

#ifdef __APPLE__
constexpr std::string_view kSystem = "macos";
constexpr std::string_view kSystemName = "macOS";
#else
constexpr std::string_view kSystem = "linux";
constexpr std::string_view kSystemName = "Linux";
#endif

}  // namespace

std::string NodToolProvider::AssetName() { return AssetName(UserFolders::ProcessorArchitecture()); }

std::string NodToolProvider::AssetName(const std::string& architecture) {
    if (architecture == "x86_64" || architecture == "arm64") {
        return "nodtool-" + std::string(kSystem) + "-" + architecture;
    }
    Fail(SetupErrorKind::PlatformNotSupported,
         "No prebuilt nodtool release for " + std::string(kSystemName) + " " + architecture);
}

fs::path NodToolProvider::ResolveAsync(const fs::path& workspace, const Downloader& downloader,
                                       const CancellationSignal& cancellation) {
    fs::path path = workspace / "launcher" / "artifacts" / "nodtool";
    if (fs::exists(path)) return path;
    std::string url = std::string(KVSE1_NODTOOL_DOWNLOAD_BASE) + AssetName();
    fs::create_directories(path.parent_path());
    fs::path temporary = path.string() + ".tmp";
    downloader(url, temporary, cancellation);
    fs::rename(temporary, path);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return path;
}

}  // namespace recomp::setup
