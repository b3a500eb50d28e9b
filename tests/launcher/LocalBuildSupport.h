#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/ChildProcess.h"

namespace recomp::test {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

void WriteText(const std::filesystem::path& path, const std::string& text);

// The step names of the "KVSEBUILD: STEP:" lines, in order.
std::vector<std::string> Steps(const std::string& output);
// The function shards that Ninja compiled in one build.
int CompiledFunctionShards(const std::string& output);
std::string Described(const setup::CapturedOutput& run);

setup::CapturedOutput RunProcess(const std::string& program, const std::vector<std::string>& arguments = {});

#if defined(RECOMP_PPC_NM)
struct NmSymbol {
    uint32_t Address = 0;
    std::string Kind;  // nm's letter: "T", "t", "W", ...
    std::string Name;
};

// The defined symbols of the ELF as nm lists them.
std::vector<NmSymbol> NmSymbols(const std::filesystem::path& elf);
// The address nm gives a symbol of the ELF, or 0 when it has none.
uint32_t SymbolAddress(const std::filesystem::path& elf, const std::string& symbol);
#endif

struct ProjectOptions {
    uint32_t SdaBase = 0x80008000u;
    uint32_t Sda2Base = 0x80009000u;
    std::string FunctionMap;  // workspace-relative, or empty for none
    bool AllowUnsupportedInstructions = false;  // kept as run-time traps
    uint32_t RamSize = 0;  // memory.size, or 0 for the manifest's default
};

// A workspace whose launcher/ and runtime/ are this checkout's, with projects of its own.
struct Workspace {
    explicit Workspace(std::filesystem::path root);

    // A project manifest pinning `dol` (found at the workspace-relative `dolPath`), whose
    // translation lies under build/<name>, written the way the setup's line reader expects
    // one (game ID and SHA-256 unquoted).
    std::filesystem::path AddProject(const std::string& name, const std::string& dol, const std::string& dolPath,
                                     const ProjectOptions& options = {}) const;
    std::filesystem::path OutputRoot(const std::string& name) const { return Root / "build" / name; }
    std::filesystem::path Install() const { return Root / "install"; }
    std::filesystem::path Program() const { return Install() / "bin" / "kvse1-recomp"; }

    // Records beside the translation of project `name` (written by hand, not by the build
    // script) what the build script records after translating: that the translation was
    // made from the project's DOL `dol`, its settings and function map as they stand, and
    // `translator`, so that the script reuses it.
    void RecordTranslationInputs(const std::string& name, const std::string& dol,
                                 const std::string& translator = RECOMP_TRANSLATOR) const;

    // Runs launcher/local-build.sh as the setup does, into Install().
    setup::CapturedOutput Build(std::vector<std::string> extra = {},
                                const std::string& translator = RECOMP_TRANSLATOR) const;

    std::filesystem::path Root;
};

}  // namespace recomp::test
