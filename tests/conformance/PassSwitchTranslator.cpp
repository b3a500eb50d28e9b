// The translator with one optional pass switched off, for the whole-program checks: the
// same program translated with every pass on and with each one off must behave the same.
// Usage: conformance_translator --without <pass> <translator arguments...>
// Only translate-recursive changes; every other command is the translator's own.

#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/TranslatorEntry.h"
#include "core/Text.h"
#include "driver/StartupState.h"
#include "driver/TranslateRecursiveRunner.h"

namespace {

using recomp::TranslationOptions;

struct PassSwitch {
    const char* name;
    void (*off)(TranslationOptions&);
    // The state-free interfaces are planned over the whole program before any emission
    // asks for them: switched off there, no function has one to emit or to call.
    bool planStateFree = true;
};

const PassSwitch kPasses[] = {
    {"leaf-inlining", [](TranslationOptions& o) { o.EnableLeafInlining = false; }},
    {"leaf-abi-spill-elision", [](TranslationOptions& o) { o.EnableLeafAbiSpillElision = false; }},
    {"residency", [](TranslationOptions& o) { o.EnableRegisterResidency = false; }},
    {"flag-elision", [](TranslationOptions& o) { o.EnableFlagElision = false; }},
    {"memory-ranges", [](TranslationOptions& o) { o.EnableMemoryRangeLowering = false; }},
    {"stack-slot-elision", [](TranslationOptions& o) { o.EnableStackSlotElision = false; }},
    {"state-free-variants", [](TranslationOptions&) {}, false},
};

int TranslateWithout(const PassSwitch& pass, const std::vector<std::string>& args) {
    using namespace recomp;
    UseInvariantLocale();
    ParsedCommandLine parsed = ParseCommandLineOptions("translate-recursive", args);
    TranslationInputs inputs = LoadTranslationInputs(parsed.OptionValues);
    StartupState state(inputs.Project, std::move(parsed.OptionValues), std::move(parsed.Flags), inputs.WorkspaceRoot,
                       inputs.Map, std::cout, std::cerr);
    TranslateRecursiveRunner::Hooks hooks;
    hooks.PlanStateFree = pass.planStateFree;
    hooks.Lower = [&](uint32_t address, const IrFunction& function, const TranslationOptions& options) {
        TranslationOptions changed = options;
        pass.off(changed);
        return state.Translator()->LowerCanonical(address, function, changed);
    };
    hooks.Discover = [&](uint32_t address, const TranslationOptions& options) {
        TranslationOptions changed = options;
        pass.off(changed);
        return state.Translator()->Discover(address, &changed);
    };
    return RunTranslateRecursive(state, parsed.Positional, std::move(hooks));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3 || args[0] != "--without") {
        std::cerr << "usage: conformance_translator --without <pass> <translator arguments...>\n";
        return 2;
    }
    const PassSwitch* chosen = nullptr;
    for (const PassSwitch& pass : kPasses)
        if (args[1] == pass.name) chosen = &pass;
    if (chosen == nullptr) {
        std::cerr << "conformance_translator: no pass named " << args[1] << "; passes:";
        for (const PassSwitch& pass : kPasses) std::cerr << ' ' << pass.name;
        std::cerr << '\n';
        return 2;
    }
    args.erase(args.begin(), args.begin() + 2);
    try {
        if (args[0] == "translate-recursive") return TranslateWithout(*chosen, args);
    } catch (const std::exception& error) {
        std::cerr << "translate-recursive failed: " << error.what() << '\n';
        return 1;
    }
    return recomp::RunProcess(args, std::cout, std::cerr);
}
