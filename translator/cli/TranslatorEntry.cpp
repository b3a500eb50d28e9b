/*
 * Turns an argument list into an exit status. RunProcess wraps Main and converts escaped
 * exceptions and lost output into failures; Main parses the options, loads the project and its
 * function map, and passes them in one StartupState to RunCommand, which picks the runner by name.
 * Two things outlive a call because they are process-wide: the locale and the current save/restore
 * thunks. Both are set before a command runs, since the runners work under them.
 */
#include "cli/TranslatorEntry.h"

#include <clocale>
#include <exception>
#include <filesystem>
#include <locale>
#include <memory>

#include <sys/utsname.h>

#include <fmt/format.h>

#include "analysis/GuestSaveRestoreThunks.h"
#include "cli/CommandLine.h"
#include "cli/TranslationProjectConfig.h"
#include "core/ProcessTeardown.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "driver/CommandRunners.h"
#include "driver/StartupState.h"
#include "guest/FunctionMap.h"

#ifndef RECOMP_VERSION
#define RECOMP_VERSION "0.0.0"
#endif

namespace recomp {
namespace {

// The system part is asked for at run time, while the compiler version and language level are
// fixed when the translator is built. A failed uname only changes the text to "unknown system".
std::string RuntimeDescription() {
    utsname name{};
    std::string system = uname(&name) == 0 ? fmt::format("{} {}", name.sysname, name.machine) : "unknown system";
    return fmt::format("{}, GCC {}.{}.{}, C++ {}", system, __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__,
                       __cplusplus);
}

}  // namespace

void UseInvariantLocale() {
    // The classic locale has "." as the decimal point; fmt and from_chars ignore locales
    // anyway, this keeps iostreams and C formatting in line for any later thread too.
    std::setlocale(LC_ALL, "C");
    // Streams constructed after this take the classic locale; a stream that already exists keeps
    // the one it was given.
    std::locale::global(std::locale::classic());
}

int ShowHelp(const std::string& command, std::ostream& err) {
    err << "Unrecognized command '" << command << "'.\n";
    WriteUsage(err, KnownCommands);
    return 1;
}

int ShowGlobalHelp(std::ostream& out) {
    WriteUsage(out, KnownCommands);
    return 0;
}

int ShowCommandHelp(const std::string& command, std::ostream& out) {
    std::string commands[] = {command};
    WriteUsage(out, commands);
    return 0;
}

int RunInfo(const StartupState& state) {
    std::ostream& out = state.Out();
    out << "PowerPC static recompiler (kvse1 native C++ translator)\n";
    out << "Version : " << RECOMP_VERSION << '\n';
    out << "Runtime : " << RuntimeDescription() << '\n';
    if (const auto& project = state.Project()) {
        out << "Project : " << project->Identity.DisplayName << " (" << project->Identity.Id << ")\n";
        // The default memory prints as 0x80000000+0x1800000. The size is signed, so the cast makes
        // the hex form show its bits without a sign.
        out << fmt::format("Memory  : 0x{:08X}+0x{:X}\n", project->Memory.Base,
                           static_cast<uint32_t>(project->Memory.Size));
        out << "DOL     : " << project->Inputs.Dol.Path << '\n';
    }
    return 0;
}

namespace {

// Flushes `out`; a stream that lost output turns a success into a failure.
int FinishOutput(int status, std::ostream& out, std::ostream& err) {
    out.flush();
    // A status that is already nonzero is kept, so a lost write never hides the command's own
    // failure code.
    if (out) return status;
    err << "Could not write standard output.\n";
    return status == 0 ? 1 : status;
}

}  // namespace

int RunProcess(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
    try {
        // Main has returned before FinishOutput starts, so the flush covers everything the command
        // wrote.
        return FinishOutput(Main(arguments, out, err), out, err);
    } catch (const TranslatorError& error) {
        // Flushing first puts the partial output ahead of the error message when both streams
        // share a terminal.
        int status = FinishOutput(1, out, err);
        err << error.what() << '\n';
        if (error.Kind() == ErrorKind::MissingFile && !error.Subject().empty())
            err << "File name: '" << error.Subject() << "'\n";
        return status;
    } catch (const std::exception& error) {
        int status = FinishOutput(1, out, err);
        err << error.what() << '\n';
        return status;
    }
}

TranslationInputs LoadTranslationInputs(const std::map<std::string, std::string>& optionValues) {
    TranslationInputs inputs;
    if (auto it = optionValues.find("--project"); it != optionValues.end() && !IsBlank(it->second))
        inputs.Project = std::make_shared<const TranslationProjectConfig>(TranslationProjectConfig::Load(it->second));
    if (inputs.Project && inputs.Project->Translation.FunctionMapPath)
        inputs.Map = std::make_shared<const FunctionMap>(FunctionMap::Load(*inputs.Project->Translation.FunctionMapPath));
    // Reached only once both loads have succeeded: a project or map that throws leaves the
    // previous thunks current.
    GuestSaveRestoreThunks::SetCurrent(inputs.Map ? GuestSaveRestoreThunks::FromFunctionMap(*inputs.Map)
                                                  : GuestSaveRestoreThunks());
    inputs.WorkspaceRoot = inputs.Project ? inputs.Project->WorkspaceRoot : std::filesystem::current_path().string();
    return inputs;
}

namespace {

// Names are matched exactly. Only translate-recursive receives the positional argument, and a name
// that matches nothing ends in ShowHelp with status 1.
int RunCommand(const std::string& command, const StartupState& state, const std::optional<std::string>& positional) {
    if (command == "help" || command == "--help" || command == "-h" || command == "-?") return ShowGlobalHelp(state.Out());
    if (command == "info" || command == "--info" || command == "--version") return RunInfo(state);
    if (command == "translate-recursive") return RunTranslateRecursive(state, positional);
    if (command == "generate-data-init") return RunGenerateDataInit(state);
    if (command == "emit-build-shards") return RunEmitBuildShards(state);
    if (command == "emit-native-index") return RunEmitNativeIndex(state);
    return ShowHelp(command, state.Err());
}

}  // namespace

int Main(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
    UseInvariantLocale();
    std::vector<std::string> args(arguments.begin(), arguments.end());
    // Guarantees that args[0] exists: running with no arguments behaves like "info".
    if (args.empty()) args.emplace_back("info");
    const std::string command = args[0];

    ParsedCommandLine parsed = ParseCommandLineOptions(command, args);

    // Loading precedes the help and option checks below, so a project that cannot be loaded is
    // reported first, even when help was requested.
    TranslationInputs inputs = LoadTranslationInputs(parsed.OptionValues);

    if (parsed.HelpRequested) return ShowCommandHelp(command, out);
    // Status 2 tells a bad option apart from an unknown command, which gives 1.
    if (parsed.FirstUnrecognizedOption) {
        err << "Unrecognized option '" << *parsed.FirstUnrecognizedOption << "' for command '" << command << "'.\n";
        std::string commands[] = {command};
        WriteUsage(err, commands);
        return 2;
    }

    // The state holds the run's memos (the inferred ABIs of every function among them), so it
    // ends the way the runner does: left to the operating system when the process may.
    auto state = std::make_unique<StartupState>(inputs.Project, std::move(parsed.OptionValues),
                                                std::move(parsed.Flags), inputs.WorkspaceRoot, inputs.Map, out, err);
    const int status = RunCommand(command, *state, parsed.Positional);
    // The state is given up here, so the status is taken beforehand. If the command throws, this
    // line is skipped and the unique_ptr destroys the state during unwinding.
    ProcessTeardown::Finish(std::move(state));
    return status;
}

}  // namespace recomp
