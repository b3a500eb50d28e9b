#pragma once

#include <ostream>
#include <span>
#include <string>

namespace recomp {

class StartupState;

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
