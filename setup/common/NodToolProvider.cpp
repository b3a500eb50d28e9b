/*
 * Supplies the path of a disc tool whose bytes match a digest pinned in the workspace.
 * ResolveAsync loads the TOML setting, derives the asset name from system and processor, and looks
 * up that asset's digest. It then either checks the tool already present or downloads one under a
 * temporary name, checks it and moves it into place. Any mismatch or unusable setting ends in an
 * error, so a returned path has passed the digest check in that same call.
 */
#include "common/NodToolProvider.h"

#include <algorithm>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "common/FileSystemUtilities.h"
#include "common/SetupError.h"
#include "common/Sha256.h"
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

toml::table ParseSettings(const fs::path& path) {
    const std::string text = FileSystemUtilities::ReadText(path);
#if TOML_EXCEPTIONS
    // The TOML library reports a syntax error by exception or through its result, depending on how
    // it is built; both branches turn it into the same InvalidData error.
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& error) {
        Fail(SetupErrorKind::InvalidData, fmt::format("{} is not valid TOML: {}.", path.string(), error.description()),
             path);
    }
#else
    toml::parse_result result = toml::parse(text);
    if (!result) {
        Fail(SetupErrorKind::InvalidData,
             fmt::format("{} is not valid TOML: {}.", path.string(), result.error().description()), path);
    }
    return std::move(result).table();
#endif
}

bool IsSha256(const std::string& text) {
    // Upper-case digits are refused here, which is why Load lowers each digest before storing it.
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Fails, naming the file and both digests, unless file has the pinned digest.
void RequirePinned(const fs::path& file, const std::string& shown, const std::string& pinned,
                   const fs::path& settings) {
    const std::string actual = Sha256Of(file);
    if (actual == pinned) return;
    Fail(SetupErrorKind::InvalidData,
         fmt::format("The disc tool {} has sha256 {}, but {} pins {}; it was not run.", shown, actual,
                     settings.string(), pinned),
         file);
}

}  // namespace

fs::path NodToolSettings::PathIn(const fs::path& workspace) { return workspace / "launcher" / "nodtool.toml"; }

NodToolSettings NodToolSettings::Load(const fs::path& workspace) {
    const fs::path path = PathIn(workspace);
    if (!fs::is_regular_file(path)) Fail(SetupErrorKind::MissingFile, "The disc tool setting " + path.string() + " is missing.", path);
    toml::table table = ParseSettings(path);
    NodToolSettings settings;
    // A missing base_url, or one that is not a string, goes on to be refused by the prefix test
    // below.
    settings.BaseUrl = table["base_url"].value_or(std::string());
    // The pinned digest guards the file's bytes; https also keeps the download private and
    // refuses a location that anyone on the way could answer.
    if (!settings.BaseUrl.starts_with("https://")) {
        Fail(SetupErrorKind::InvalidData,
             fmt::format("{} gives the disc tool's base_url as '{}'; only an https:// location is accepted.",
                         path.string(), settings.BaseUrl),
             path);
    }
    // A missing sha256 table is no error yet; the lookup in PinnedSha256 fails later.
    if (const toml::table* digests = table["sha256"].as_table()) {
        for (const auto& [asset, digest] : *digests) {
            // Digests are stored unchecked, so a malformed entry for one asset does not stop a
            // machine that needs another.
            settings.Sha256[std::string(asset.str())] = Lower(digest.value_or(std::string()));
        }
    }
    return settings;
}

std::string NodToolSettings::PinnedSha256(const fs::path& workspace, const std::string& asset) const {
    auto pinned = Sha256.find(asset);
    // An absent entry and a malformed one are treated alike: neither can vouch for a file.
    if (pinned == Sha256.end() || !IsSha256(pinned->second)) {
        Fail(SetupErrorKind::InvalidData,
             fmt::format("{} pins no sha256 for {}, so the disc tool cannot be checked.", PathIn(workspace).string(),
                         asset),
             PathIn(workspace));
    }
    return pinned->second;
}

std::string NodToolProvider::AssetName() { return AssetName(UserFolders::ProcessorArchitecture()); }

std::string NodToolProvider::AssetName(const std::string& architecture) {
    if (architecture == "x86_64" || architecture == "arm64") {
        // On Linux with an arm64 processor this gives "nodtool-linux-arm64". The same text is the
        // key into the sha256 table and the last part of the download address.
        return "nodtool-" + std::string(kSystem) + "-" + architecture;
    }
    Fail(SetupErrorKind::PlatformNotSupported,
         "No prebuilt nodtool release for " + std::string(kSystemName) + " " + architecture);
}

// Works on the calling thread. The downloader must have finished writing the destination when it
// returns, because the file is hashed straight afterwards.
fs::path NodToolProvider::ResolveAsync(const fs::path& workspace, const Downloader& downloader,
                                       const CancellationSignal& cancellation) {
    const NodToolSettings settings = NodToolSettings::Load(workspace);
    const std::string asset = AssetName();
    // Looked up before the cache is examined, so an unpinned asset fails even if a tool is already
    // present.
    const std::string pinned = settings.PinnedSha256(workspace, asset);
    const fs::path path = workspace / "launcher" / "artifacts" / "nodtool";
    // A cached tool is checked before every use: it may have been replaced since.
    if (fs::exists(path)) {
        // A cached tool with another digest raises an error and stays where it is; it is not
        // downloaded anew. After a change of the pinned digest the old file has to be removed
        // first.
        RequirePinned(path, path.string(), pinned, NodToolSettings::PathIn(workspace));
        return path;
    }
    // The two are joined as they stand, so base_url must bring its own closing separator.
    const std::string url = settings.BaseUrl + asset;
    fs::create_directories(path.parent_path());
    // Lying next to the final path, the file can be renamed into place without a copy.
    const fs::path temporary = path.string() + ".tmp";
    try {
        downloader(url, temporary, cancellation);
        // The check comes before the execute permission and the final name, so unverified bytes
        // receive neither.
        RequirePinned(temporary, "downloaded from " + url, pinned, NodToolSettings::PathIn(workspace));
        fs::permissions(temporary, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
        fs::rename(temporary, path);
    } catch (...) {
        // Nothing of a failed, partial or refused download stays behind.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
    return path;
}

}  // namespace recomp::setup
