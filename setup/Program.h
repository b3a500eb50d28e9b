#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ProductCommands.h"
#include "common/CancellationSignal.h"

namespace recomp::setup {

// The entry of kvse1-recomp-setup: help and version, signals, command dispatch and exit statuses.
class Program {
public:
    static int Main(const std::vector<std::string>& arguments);
    // Main without the final check that standard output was written.
    static int Run(const std::vector<std::string>& arguments);
    static int RunAsync(const std::vector<std::string>& arguments, const CancellationSignal& cancellation);
    static std::pair<std::optional<std::string>, OptionMap> ParseArgs(const std::vector<std::string>& arguments);
    static void PrintUsage();
    static bool IsInteractive();
};

}  // namespace recomp::setup
