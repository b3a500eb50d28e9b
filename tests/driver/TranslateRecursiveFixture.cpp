/*
 * Runs the translate-recursive command inside the test process and keeps its output, status and
 * runner for inspection. RunTranslate goes from argument list to parsed options, project inputs,
 * start-up state and runner, and turns an exception from the run into text. FakeLowering can be
 * hooked in as the code generator, and its text depends on nothing but the facts it is handed.
 * Snapshot reads an output tree into a map, so that two runs can be compared byte for byte.
 */
#include "driver/TranslateRecursiveFixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "analysis/IrCfg.h"
#include "cli/CommandLine.h"
#include "cli/TranslatorEntry.h"
#include "codegen/context/CxxEmissionResult.h"
#include "codegen/emit/GeneratedMarkers.h"
#include "core/Text.h"

namespace recomp::test {

namespace fs = std::filesystem;

std::vector<std::string> TranslateRun::OutLines() const {
    std::vector<std::string> lines;
    std::istringstream in(Out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> TranslateRun::Phases() const {
    std::vector<std::string> phases;
    const std::string prefix = "[translator] phase '";
    // The name runs from the end of the 20-character prefix to the next quote: in "[translator]
    // phase 'discovery'" that quote is at 29, so 9 characters are taken.
    for (const std::string& line : OutLines())
        if (line.starts_with(prefix)) phases.push_back(line.substr(prefix.size(), line.find('\'', prefix.size()) - prefix.size()));
    return phases;
}

std::unique_ptr<TranslateRun> RunTranslate(const std::vector<std::string>& arguments,
                                           TranslateRecursiveRunner::Hooks hooks) {
    // The hooks are moved out of the parameter, so this callback is good for one call, which is
    // all the other overload makes.
    return RunTranslate(arguments, [&](const StartupState&) { return std::move(hooks); });
}

std::unique_ptr<TranslateRun> RunTranslate(
    const std::vector<std::string>& arguments,
    const std::function<TranslateRecursiveRunner::Hooks(const StartupState&)>& makeHooks) {
    // Allocated on the heap because the state is built over Out and Err and the hooks may refer to
    // the state: their addresses must survive the return.
    auto run = std::make_unique<TranslateRun>();
    std::vector<std::string> args{"translate-recursive"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    ParsedCommandLine parsed = ParseCommandLineOptions("translate-recursive", args);
    TranslationInputs inputs = LoadTranslationInputs(parsed.OptionValues);
    run->State = std::make_unique<StartupState>(inputs.Project, parsed.OptionValues, parsed.Flags, inputs.WorkspaceRoot,
                                                inputs.Map, run->Out, run->Err);
    run->Runner = std::make_unique<TranslateRecursiveRunner>(*run->State, makeHooks(*run->State));
    // Only errors from Run itself end up in Error, with Status left at -1; one thrown while
    // parsing, loading inputs or making hooks goes straight to the test.
    try {
        run->Status = run->Runner->Run(parsed.Positional);
    } catch (const std::exception& error) {
        run->Error = error.what();
    }
    return run;
}

FunctionTranslationResult FakeLowering(uint32_t address, const IrFunction& function,
                                       const TranslationOptions& options) {
    FunctionTranslationResult result{{address, options.PreferredName.value_or(""),
                                      std::make_shared<const std::vector<PpcInstruction>>(),
                                      std::make_shared<const std::vector<BasicBlock>>(), function,
                                      SsaResult{function, IrCfg::Build(function)},
                                      std::make_shared<const TranslationMetrics>(), nullptr},
                                     nullptr,
                                     {},
                                     "",
                                     nullptr};
    auto emission = std::make_shared<CxxEmissionResult>();
    const GuestAbiContract& contract = options.GuestAbiContracts->at(address);
    emission->GuestAbiContract = contract;
    emission->GuestAbiMarker = GeneratedMarkers::GuestAbi(contract);
    emission->Registration = {fmt::format("func_{:08X}", address), true, 0};
    emission->EmittedDirectCallTargets = *contract.DirectCallTargets;
    // Sorted so that the list does not depend on the order in which the contract holds its
    // targets.
    std::sort(emission->EmittedDirectCallTargets.begin(), emission->EmittedDirectCallTargets.end());
    size_t instructions = 0;
    for (const IrBasicBlock& block : *function.Blocks()) instructions += block.Instructions()->size();
    std::vector<std::string> gqr;
    if (options.GqrEntryConstants)
        for (const auto& [name, value] : *options.GqrEntryConstants) gqr.push_back(fmt::format("{}={:X}", name, value));
    // Sorted as text for the same reason; gqr2 with 0x404 is printed as "gqr2=404".
    std::sort(gqr.begin(), gqr.end());
    emission->Code = fmt::format(
        "// {}\n{}\nextern \"C\" void func_{:08X}(CpuContext* ZRQ_RESTRICT ctx) {{}}\n// ir={} blocks={} gqr={} "
        "guarded={}\n",
        emission->GuestAbiMarker, GeneratedMarkers::BaseRegistration(address, emission->Registration.Symbol, true, 0),
        address, instructions, function.Blocks()->size(), fmt::join(gqr, ","), options.GqrConstantsRequireRuntimeGuard);
    // A state-free function reports the contract it was planned with, as an emission whose
    // cache finds nothing to narrow would.
    if (options.EmitStateFreeLeafVariant) {
        const GuestAbiContract& planned = options.StateFreeAbiContracts->at(address);
        emission->StateFree = GuestStateFreeEmissionFacts{address, options.StateFreeCallSymbols->at(address), planned,
                                                          planned.GprReadBeforeWriteMask};
    }
    // The text is copied before the next line moves the pointer away and leaves it null.
    result.CxxCode = emission->Code;
    result.Emission = std::move(emission);
    return result;
}

std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    // A run that wrote nothing may have no folder; the directory iterator would throw on it.
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // Keys are relative to the root, so trees in different temporary folders compare equal.
        files[fs::relative(entry.path(), root).string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

}  // namespace recomp::test
