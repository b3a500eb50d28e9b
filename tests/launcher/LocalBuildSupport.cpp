/*
 * Builds throwaway workspaces on disk, runs the build script and other programs in them, and turns
 * their captured output into values that tests can compare. A workspace first links in the
 * launcher and runtime folders, then gets project manifests, and Build runs the script from the
 * linked launcher. RecordTranslationInputs reads a manifest back from disk, so AddProject and any
 * function map it names must come first. Child processes all go through RunProcess, and the
 * parsers work on the text it captured.
 */
#include "LocalBuildSupport.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "SetupTestSupport.h"
#include "support/TestFiles.h"

namespace recomp::test {

namespace fs = std::filesystem;
using setup::CancellationSignal;
using setup::CapturedOutput;
using setup::ChildProcess;

ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
    // The old value is copied before setenv, which may invalidate the pointer from getenv. An
    // unset variable leaves previous_ empty, so the destructor can tell it from one set to an
    // empty string.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (previous_)
        setenv(name_.c_str(), previous_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so a process started afterwards
    // reads the complete text. Existing content is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> Steps(const std::string& output) {
    std::vector<std::string> steps;
    std::istringstream lines(output);
    // The prefix is 16 characters long, so "KVSEBUILD: STEP:compile" yields "compile".
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("KVSEBUILD: STEP:")) steps.push_back(line.substr(16));
    return steps;
}

int CompiledFunctionShards(const std::string& output) {
    // Matches Ninja's progress lines for function shards, whose names carry 24 lowercase hex
    // digits; registration sources and other objects are not counted.
    static const std::regex shard(R"(Building CXX object .*base_common/shard_[0-9a-f]{24}\.cpp\.o)");
    return static_cast<int>(
        std::distance(std::sregex_iterator(output.begin(), output.end(), shard), std::sregex_iterator()));
}

std::string Described(const CapturedOutput& run) {
    return fmt::format("exit {}\n--- stdout\n{}\n--- stderr\n{}", run.ExitStatus, run.StandardOutput,
                       run.StandardError);
}

CapturedOutput RunProcess(const std::string& program, const std::vector<std::string>& arguments) {
    // Nothing here triggers this signal, so the call has no cancellation from the test's side.
    CancellationSignal cancellation;
    return ChildProcess::RunCaptured(program, arguments, cancellation);
}

#if defined(RECOMP_PPC_NM)
std::vector<NmSymbol> NmSymbols(const fs::path& elf) {
    std::vector<NmSymbol> symbols;
    std::istringstream lines(RunProcess(RECOMP_PPC_NM, {elf.string()}).StandardOutput);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address;
        NmSymbol symbol;
        // A defined symbol has three fields, as in "80003100 T _start". An undefined one has no
        // address, so its line yields two fields, the third read fails and the line is skipped.
        if (fields >> address >> symbol.Kind >> symbol.Name) {
            symbol.Address = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
            symbols.push_back(std::move(symbol));
        }
    }
    return symbols;
}

uint32_t SymbolAddress(const fs::path& elf, const std::string& symbol) {
    for (const NmSymbol& entry : NmSymbols(elf))
        if (entry.Name == symbol) return entry.Address;
    // An absent symbol and one really at address 0 give the same result.
    return 0;
}
#endif

Workspace::Workspace(fs::path root) : Root(std::move(root)) {
    fs::create_directories(Root / "projects");
    for (const char* folder : {"launcher", "runtime"}) {
        // symlink_status looks at the link itself, so even a dangling link is found and removed
        // before a new one is created. remove_all deletes a link without following it, which
        // leaves the source checkout untouched.
        if (fs::exists(fs::symlink_status(Root / folder))) fs::remove_all(Root / folder);
        fs::create_directory_symlink(SourceDir() / folder, Root / folder);
    }
}

// Only the manifest is written: `dol` supplies the bytes for the digest, and the caller puts the
// file at `dolPath`. Calling this again for the same name replaces the manifest.
fs::path Workspace::AddProject(const std::string& name, const std::string& dol, const std::string& dolPath,
                               const ProjectOptions& options) const {
    fs::path manifest = Root / "projects" / name / "recomp.yml";
    std::string text = fmt::format(R"(schema_version: 1
workspace_root: "../.."
project:
  id: "{0}"
  game_id: RKVPXQ
memory:
  sda_base: "0x{3:08X}"
  sda2_base: "0x{4:08X}"
inputs:
  dol:
    path: "{1}"  # where the setup extracts it
    sha256: {2}
output:
  root: 'build/{0}'
runtime:
  native_index: "build/native-index.json"
)",
                                   name, dolPath, setup::test::Sha256Text(dol), options.SdaBase, options.Sda2Base);
    if (options.RamSize != 0) {
        const std::string memory = "memory:\n";
        // The size must land inside the memory block, so it goes directly after that heading and
        // not at the end of the text.
        text.insert(text.find(memory) + memory.size(), fmt::format("  size: \"0x{:08X}\"\n", options.RamSize));
    }
    // Both settings share one heading, written once if either is present. This block ends the
    // manifest, so tests can append further translation settings to the file.
    if (!options.FunctionMap.empty() || options.AllowUnsupportedInstructions) text += "translation:\n";
    if (!options.FunctionMap.empty()) text += fmt::format("  function_map:\n    path: \"{}\"\n", options.FunctionMap);
    if (options.AllowUnsupportedInstructions) text += "  allow_unsupported_instructions: true\n";
    WriteText(manifest, text);
    return manifest;
}

void Workspace::RecordTranslationInputs(const std::string& name, const std::string& dol,
                                        const std::string& translator) const {
    const fs::path manifest = Root / "projects" / name / "recomp.yml";
    // The memory, translation and runtime blocks as written, without comments and blank
    // lines; the function map is the one the translation block names.
    std::string settings, mapPath;
    bool kept = false;
    std::istringstream lines(ReadFile(manifest));
    for (std::string line; std::getline(lines, line);) {
        // Only an unindented line that is not a comment opens or closes a block; indented lines
        // inherit the state of the heading above them.
        if (!line.empty() && line[0] != ' ' && line[0] != '#')
            kept = line.starts_with("memory:") || line.starts_with("translation:") || line.starts_with("runtime:");
        const size_t text = line.find_first_not_of(' ');
        if (!kept || text == std::string::npos || line[text] == '#') continue;
        settings += line + "\n";
        // The path starts at column 11, after four spaces and `path: "`, and runs to the last
        // quote: `    path: "projects/b/b.map"` gives projects/b/b.map. Requiring the function_map
        // heading first skips earlier paths, and the first match wins.
        if (line.starts_with("    path: \"") && settings.find("  function_map:\n") != std::string::npos && mapPath.empty())
            mapPath = line.substr(11, line.rfind('"') - 11);
    }
    const std::string mapDigest = mapPath.empty() ? "none" : setup::test::Sha256Text(ReadFile(Root / mapPath));
    std::string version;
    std::istringstream info(RunProcess(translator, {"info", "--project", manifest.string()}).StandardOutput);
    for (std::string line; std::getline(info, line);)
        if (line.starts_with("Version : ")) version = line.substr(10);
    // The digest covers the filtered settings, so editing a comment line or the output root leaves
    // the record the same, while changing sda_base alters it.
    WriteText(OutputRoot(name) / "translation_identity.txt",
              fmt::format("dol {}\nsettings {}\nfunction-map {}\ntranslator {} {}\n", setup::test::Sha256Text(dol),
                          setup::test::Sha256Text(settings), mapDigest, version,
                          setup::test::Sha256Text(ReadFile(translator))));
}

CapturedOutput Workspace::Build(std::vector<std::string> extra, const std::string& translator) const {
    std::vector<std::string> arguments{(Root / "launcher" / "local-build.sh").string(),
                                       "--workspace",
                                       Root.string(),
                                       "--output-dir",
                                       Install().string(),
                                       "--translator-bin",
                                       translator};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return RunProcess("bash", arguments);
}

}  // namespace recomp::test
