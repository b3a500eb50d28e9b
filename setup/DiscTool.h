/*
 * Declares a stateless set of static calls that tie a disc image, or a disc already extracted, to
 * one of the project's manifests. The install flow loads the full manifest list from the
 * workspace, then calls ValidateAndExtractAsync when a disc image was given and SelectExtracted on
 * the assets folder when none was.
 */
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ProjectManifest.h"
#include "common/CancellationSignal.h"
#include "common/InstallReporter.h"

namespace recomp::setup {

// Accepts only the supported disc whose main executable is the one the project pins,
// extracts it with the outside disc tool and records the extraction for reuse.
class DiscTool {
public:
    static const std::vector<std::string>& RequiredFiles();

    // Despite the suffix, the manifest itself is returned rather than a future, so the caller
    // waits until the work ends. The install flow fills discTool from the disc-tool-bin option and
    // passes none when that option is absent or empty.
    static ProjectManifest ValidateAndExtractAsync(const std::filesystem::path& discImage,
                                                   const std::vector<ProjectManifest>& manifests,
                                                   const std::filesystem::path& assets,
                                                   const std::filesystem::path& workspace,
                                                   const std::optional<std::filesystem::path>& discTool,
                                                   IInstallReporter& reporter, const CancellationSignal& cancellation);
    // The install flow reaches this only after finding main.dol in the assets folder.
    static ProjectManifest SelectExtracted(const std::vector<ProjectManifest>& manifests,
                                           const std::filesystem::path& assets);
    static void ValidateExtracted(const std::filesystem::path& dataRoot, const ProjectManifest& manifest);
    static std::string ReadGameId(const std::filesystem::path& bootBin);
    static bool IsAlreadyExtracted(const ProjectManifest& manifest, const std::filesystem::path& assets);
    static std::string ExtractionRecord(const std::string& pinnedSha256, const std::filesystem::path& dataRoot);
    static std::string RunAsync(const std::string& program, const std::vector<std::string>& arguments,
                                const CancellationSignal& cancellation, const std::optional<std::string>& label);
    static void DownloadWithCurlAsync(const std::string& url, const std::filesystem::path& destination,
                                      const CancellationSignal& cancellation);
};

}  // namespace recomp::setup
