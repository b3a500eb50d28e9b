#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "ProductCommands.h"
#include "common/CancellationSignal.h"
#include "common/InstallReporter.h"

namespace recomp::setup {

// The install command and the guided install a user gets from a terminal.
class InstallFlow {
public:
    static void InstallAsync(const OptionMap& options, IInstallReporter& reporter,
                             const CancellationSignal& cancellation);
    static int GuidedAsync(OptionMap options, const CancellationSignal& cancellation, std::istream& in);
    static std::filesystem::path InstallDirectory(const OptionMap& options);
    static std::optional<std::filesystem::path> ReadPath(const std::string& prompt, std::istream& in,
                                                         const CancellationSignal& cancellation);
    // The current UTC time as ISO 8601 with seven fractional digits and "Z".
    static std::string UtcNowText();
};

}  // namespace recomp::setup
