#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/StartupState.h"
#include "driver/TranslateRecursiveRunner.h"

namespace recomp::test {

// One translate-recursive run as the entry would start it, with the runner kept for its
// facts afterwards.
struct TranslateRun {
    std::ostringstream Out;
    std::ostringstream Err;
    std::unique_ptr<StartupState> State;
    std::unique_ptr<TranslateRecursiveRunner> Runner;
    int Status = -1;
    std::string Error;  // message of an error that left the runner

    std::vector<std::string> OutLines() const;
    // The names of the "[translator] phase '...'" lines, in order.
    std::vector<std::string> Phases() const;
};

// `arguments` follow the command ("translate-recursive" is implied).
std::unique_ptr<TranslateRun> RunTranslate(const std::vector<std::string>& arguments,
                                           TranslateRecursiveRunner::Hooks hooks = {});
// As above, with hooks made over the run's start-up state (to wrap its translator).
std::unique_ptr<TranslateRun> RunTranslate(
    const std::vector<std::string>& arguments,
    const std::function<TranslateRecursiveRunner::Hooks(const StartupState&)>& makeHooks);

// Stands in for the code generator: a file with the registration marker, the function's
// guest ABI marker and a digest of what it was handed (IR size, GQR entry constants), so
// that any difference in the facts shows in the bytes.
FunctionTranslationResult FakeLowering(uint32_t address, const IrFunction& function,
                                       const TranslationOptions& options);

// Every regular file below `root` (relative path -> bytes).
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root);

}  // namespace recomp::test
