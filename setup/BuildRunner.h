#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/CancellationSignal.h"
#include "common/InstallReporter.h"

namespace recomp::setup {

// The tools a user may name for the build; only the translator, CMake and Ninja reach the script.
struct BuildTools {
    std::optional<std::string> TranslatorBin;
    std::optional<std::string> Cc;
    std::optional<std::string> Cxx;
    std::optional<std::string> FuseLd;
    std::optional<std::string> Cmake;
    std::optional<std::string> Ninja;
    std::optional<std::string> NativePrebuiltDir;
    std::optional<std::string> Sysroot;
    bool operator==(const BuildTools&) const = default;
};

// Runs the workspace's build script under bash and turns what it prints into progress.
class BuildRunner {
public:
    static std::vector<std::string> Arguments(const std::filesystem::path& workspace,
                                              const std::filesystem::path& installDirectory,
                                              const std::filesystem::path& iconDirectory, bool forceClean,
                                              const BuildTools& tools);
    static void RunAsync(const std::filesystem::path& workspace, const std::filesystem::path& installDirectory,
                         const std::filesystem::path& iconDirectory, bool forceClean, const BuildTools& tools,
                         IInstallReporter& reporter, const CancellationSignal& cancellation);
};

}  // namespace recomp::setup
