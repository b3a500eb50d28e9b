/*
 * Turns the build settings into a command line for the workspace's build script and runs it under
 * bash until it exits. RunAsync takes its argument list from Arguments and feeds the lines the
 * child prints to the progress window or the reporter as they come. No state is kept between
 * calls.
 */
#include "BuildRunner.h"

#include <fmt/format.h>

#include "common/BuildProgressWindow.h"
#include "common/ChildProcess.h"
#include "common/ProductInfo.h"
#include "common/SetupError.h"

namespace recomp::setup {

namespace fs = std::filesystem;

std::vector<std::string> BuildRunner::Arguments(const fs::path& workspace, const fs::path& installDirectory,
                                                const fs::path& iconDirectory, bool forceClean,
                                                const BuildTools& tools) {
    std::vector<std::string> arguments{(workspace / "launcher" / std::string(ProductInfo::BuildScriptName)).string()};
    // An unset or empty value drops the flag too, so no flag is left to swallow the next one as
    // its value. With Cmake set to /opt/cmake the list gains two entries, --cmake and /opt/cmake;
    // with it unset, none.
    auto pair = [&](const char* name, const std::optional<std::string>& value) {
        if (value && !value->empty()) {
            arguments.emplace_back(name);
            arguments.push_back(*value);
        }
    };
    pair("--workspace", workspace.string());
    pair("--output-dir", installDirectory.string());
    pair("--icon-dir", iconDirectory.string());
    if (forceClean) arguments.emplace_back("--force-clean-build");
    pair("--translator-bin", tools.TranslatorBin);
    pair("--cmake", tools.Cmake);
    pair("--ninja", tools.Ninja);
    pair("--setup-version", std::string(ProductInfo::Version));
    return arguments;
}

void BuildRunner::RunAsync(const fs::path& workspace, const fs::path& installDirectory, const fs::path& iconDirectory,
                           bool forceClean, const BuildTools& tools, IInstallReporter& reporter,
                           const CancellationSignal& cancellation) {
    const std::string scriptName(ProductInfo::BuildScriptName);
    fs::path script = workspace / "launcher" / scriptName;
    // Checked first so that an absent script is reported by path; bash would only give a nonzero
    // exit, which reads as a failed build.
    if (!fs::exists(script)) Fail(SetupErrorKind::MissingFile, scriptName + " is missing", script);
    BuildProgressWindow window(reporter, "build", 8, 96);
    int status = ChildProcess::RunWithLines(
        "bash", Arguments(workspace, installDirectory, iconDirectory, forceClean, tools), workspace,
        [&](const std::string& line) { window.Observe(line); },
        [&](const std::string& line) { reporter.Diagnostic(line); }, cancellation);
    if (status != 0) {
        Fail(SetupErrorKind::InvalidOperation,
             fmt::format("{} failed (exit {}). See the diagnostics above.", scriptName, status));
    }
}

}  // namespace recomp::setup
