#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>

namespace recomp {

class FunctionMap;
class StartupState;
struct TranslationProjectConfig;

// What every command reads before it runs: the project named by --project (none when that
// option is absent or blank), its function map, and the workspace root (the current folder
// without a project). Loading them also makes the map's save/restore thunks the current
// ones (none without a map), so one process running several translations never keeps the
// previous project's thunks.
struct TranslationInputs {
    std::shared_ptr<const TranslationProjectConfig> Project;
    std::shared_ptr<const FunctionMap> Map;
    std::string WorkspaceRoot;
};
TranslationInputs LoadTranslationInputs(const std::map<std::string, std::string>& optionValues);

// The translator's entry: arguments exclude the program path. Errors that no runner
// handles propagate to the caller (main prints them).
int Main(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);

// The process around Main: reports an error that escaped it on `err` (status 1), and fails
// when `out` could not take everything written to it (a full disk, a closed pipe), since
// a caller reading the output would otherwise take a truncated result for a complete one.
int RunProcess(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);

int RunInfo(const StartupState& state);
int ShowHelp(const std::string& command, std::ostream& err);
int ShowGlobalHelp(std::ostream& out);
int ShowCommandHelp(const std::string& command, std::ostream& out);

// Makes formatting and parsing independent of the user's locale for this thread and
// every thread started later.
void UseInvariantLocale();

}  // namespace recomp
