/*
 * Turns a disc image into an extracted data folder and settles which supported manifest it belongs
 * to. The disc's header is read through an external tool and matched by game id, then an earlier
 * extraction is reused or the folder is rebuilt, checked and recorded. The record file ties the
 * two paths together: it is removed before the old data and written last, so its presence with
 * matching content marks a finished extraction. A second entry point skips the image and
 * identifies data already on disk by the hash of its main.dol.
 */
#include "DiscTool.h"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "common/ChildProcess.h"
#include "common/FileSystemUtilities.h"
#include "common/NodToolInfoParser.h"
#include "common/NodToolProvider.h"
#include "common/ProductInfo.h"
#include "common/SetupError.h"
#include "common/Sha256.h"

namespace recomp::setup {

namespace fs = std::filesystem;

namespace {

// Text that is all whitespace returns early, since substr from npos would throw. For "  a b\n"
// begin is 2 and end is 4, so three characters are kept: "a b".
std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n\f\v");
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

const std::vector<std::string>& DiscTool::RequiredFiles() {
    static const std::vector<std::string> files{"sys/main.dol", "sys/boot.bin", "sys/fst.bin",
                                                "files/memcard/banner_ql1.en.tpl"};
    return files;
}

// The order matters: everything that can reject the image or reuse the old data comes before the
// first deletion, so an unsupported disc leaves an earlier extraction untouched.
ProjectManifest DiscTool::ValidateAndExtractAsync(const fs::path& discImage,
                                                  const std::vector<ProjectManifest>& manifests, const fs::path& assets,
                                                  const fs::path& workspace, const std::optional<fs::path>& discTool,
                                                  IInstallReporter& reporter, const CancellationSignal& cancellation) {
    if (!fs::exists(discImage)) Fail(SetupErrorKind::MissingFile, "The disc image does not exist.", discImage);
    // The extraction deletes the data folder first, so an image inside it would be lost
    // before it is read; links are followed so that no other name for it slips through.
    const fs::path dataRoot = assets / "DATA";
    if (FileSystemUtilities::PathContains(fs::weakly_canonical(dataRoot), fs::weakly_canonical(discImage))) {
        Fail(SetupErrorKind::InvalidArgument,
             fmt::format("The disc image {} lies inside {}, which the extraction replaces. Move it elsewhere first.",
                         discImage.string(), dataRoot.string()),
             discImage);
    }
    // A tool named by the caller is used as given; otherwise the provider resolves one, with curl
    // as its means of download.
    fs::path tool = discTool ? *discTool : NodToolProvider::ResolveAsync(workspace, DownloadWithCurlAsync, cancellation);
    reporter.Progress("extract-disc", "Reading the disc header", 2);
    NodToolDiscInfo info = NodToolInfoParser::Parse(RunAsync(tool.string(), {"info", discImage.string()}, cancellation, {}));
    auto selected = std::find_if(manifests.begin(), manifests.end(),
                                 [&](const ProjectManifest& manifest) { return manifest.GameId == info.GameId; });
    if (selected == manifests.end()) {
        Fail(SetupErrorKind::InvalidOperation,
             fmt::format("This disc is '{}'. Only the PAL release of {} ({}) is supported. Use your own dump of that disc.",
                         info.GameId, ProductInfo::GameTitle, ProjectManifest::Describe(manifests)));
    }
    if (IsAlreadyExtracted(*selected, assets)) {
        reporter.Progress("extract-disc", "Reusing the verified extracted disc", 6);
        return *selected;
    }
    reporter.Progress("extract-disc", "Extracting the disc image", 4);
    fs::create_directories(assets);
    // The record goes before the data. If the extraction is then cancelled or fails, the next run
    // finds no record and extracts again instead of reusing a partial folder.
    fs::remove(assets / ".disc-extracted");
    fs::remove_all(dataRoot);
    RunAsync(tool.string(), {"extract", discImage.string(), dataRoot.string(), "-q"}, cancellation, {});
    ValidateExtracted(dataRoot, *selected);
    // Copied only after validation, so the main.dol in assets has the manifest's hash. One from an
    // earlier run may still be there, and copy_file would fail on it without overwrite_existing.
    fs::copy_file(dataRoot / "sys" / "main.dol", assets / "main.dol", fs::copy_options::overwrite_existing);
    FileSystemUtilities::WriteAtomic(assets / ".disc-extracted", ExtractionRecord(selected->DolSha256, dataRoot));
    reporter.Progress("extract-disc", "Disc validated and extracted", 6);
    return *selected;
}

// Chooses by content alone, with no disc image or extraction record. ValidateExtracted then hashes
// the copy under DATA/sys against the same manifest, so both copies of main.dol must agree.
ProjectManifest DiscTool::SelectExtracted(const std::vector<ProjectManifest>& manifests, const fs::path& assets) {
    std::string hash = Sha256Of(assets / "main.dol");
    auto selected = std::find_if(manifests.begin(), manifests.end(),
                                 [&](const ProjectManifest& manifest) { return manifest.DolSha256 == hash; });
    if (selected == manifests.end()) {
        Fail(SetupErrorKind::InvalidOperation,
             fmt::format("Assets/main.dol (sha256 {}) is not the clean RKVPXQ main.dol ({}).", hash,
                         ProjectManifest::Describe(manifests)));
    }
    ValidateExtracted(assets / "DATA", *selected);
    return *selected;
}

// Presence is tested first, both to name all missing files in one message and because the later
// steps read boot.bin and main.dol.
void DiscTool::ValidateExtracted(const fs::path& dataRoot, const ProjectManifest& manifest) {
    std::vector<std::string> missing;
    for (const std::string& file : RequiredFiles()) {
        if (!fs::exists(dataRoot / file)) missing.push_back(file);
    }
    if (!missing.empty()) {
        Fail(SetupErrorKind::InvalidData,
             fmt::format("The disc extraction is missing required {} files: {}.", ProductInfo::GameTitle,
                         fmt::join(missing, ", ")));
    }
    std::string gameId = ReadGameId(dataRoot / "sys" / "boot.bin");
    if (gameId != manifest.GameId) {
        Fail(SetupErrorKind::InvalidData,
             "sys/boot.bin names " + gameId + ", not " + manifest.GameId + "; extract the disc again.");
    }
    std::string hash = Sha256Of(dataRoot / "sys" / "main.dol");
    if (hash != manifest.DolSha256) {
        Fail(SetupErrorKind::InvalidData, "main.dol sha256 mismatch: expected " + manifest.DolSha256 + ", got " + hash +
                                              ". Patched or otherwise modified game code cannot be installed.");
    }
}

// The id is the first six bytes of boot.bin. A file that is shorter or cannot be opened gives an
// empty string, not a partial id.
std::string DiscTool::ReadGameId(const fs::path& bootBin) {
    std::ifstream in(bootBin, std::ios::binary);
    char bytes[6] = {};
    in.read(bytes, 6);
    if (in.gcount() != 6) return {};
    std::string id;
    // The cast matters where char is signed: byte 0xE9 would be -23 and pass as ASCII, while as
    // unsigned it is 233 and becomes '?'.
    for (char c : bytes) id += static_cast<unsigned char>(c) > 127 ? '?' : c;
    return id;
}

// Cheap existence tests come first, and they also ensure that the folder ExtractionRecord walks is
// there. Of the file contents only main.dol is hashed; the rest are compared by path and size
// through the record.
bool DiscTool::IsAlreadyExtracted(const ProjectManifest& manifest, const fs::path& assets) {
    const fs::path record = assets / ".disc-extracted";
    const fs::path mainDol = assets / "main.dol";
    const fs::path dataRoot = assets / "DATA";
    if (!fs::exists(record) || !fs::exists(mainDol) || !fs::is_directory(dataRoot / "files")) return false;
    if (FileSystemUtilities::ReadText(record) != ExtractionRecord(manifest.DolSha256, dataRoot)) return false;
    return Sha256Of(mainDol) == manifest.DolSha256;
}

// One line with the hash, then one per regular file with its size and relative path, such as "1088
// sys/boot.bin". A file added, removed, renamed or resized therefore changes the text.
std::string DiscTool::ExtractionRecord(const std::string& pinnedSha256, const fs::path& dataRoot) {
    std::vector<std::pair<std::string, uintmax_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(dataRoot)) {
        if (!entry.is_regular_file()) continue;
        files.emplace_back(entry.path().lexically_relative(dataRoot).generic_string(), entry.file_size());
    }
    // Directory iteration has no specified order, so without the sort the same folder could yield
    // two different records.
    std::sort(files.begin(), files.end());
    std::string text = pinnedSha256 + "\n";
    for (const auto& [path, size] : files) text += fmt::format("{} {}\n", size, path);
    return text;
}

// Returns standard output alone, which the disc info parser reads; standard error appears only in
// the failure message. Without a label the message names the tool and its first argument, as in
// "nodtool extract".
std::string DiscTool::RunAsync(const std::string& program, const std::vector<std::string>& arguments,
                               const CancellationSignal& cancellation, const std::optional<std::string>& label) {
    CapturedOutput output = ChildProcess::RunCaptured(program, arguments, cancellation);
    if (output.ExitStatus != 0) {
        std::string name = label ? *label : "nodtool " + (arguments.empty() ? std::string() : arguments.front());
        Fail(SetupErrorKind::InvalidOperation,
             fmt::format("{} failed (exit {}): {}", name, output.ExitStatus,
                         Trim(output.StandardOutput + output.StandardError)));
    }
    return output.StandardOutput;
}

// The -f flag makes curl exit nonzero on an HTTP error instead of saving the error page, and that
// exit status is what RunAsync checks. With -sS the progress meter is silenced but error text is
// still printed, so it reaches the message.
void DiscTool::DownloadWithCurlAsync(const std::string& url, const fs::path& destination,
                                     const CancellationSignal& cancellation) {
    RunAsync("curl", {"-fsSL", "--retry", "3", "-o", destination.string(), url}, cancellation,
             "curl download of " + url);
}

}  // namespace recomp::setup
