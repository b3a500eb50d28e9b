/*
 * Runs the translator's commands, each taking its settings from the start-up state and returning a
 * process exit code, 0 for success. Options from the command line win over the project manifest,
 * and paths are mostly made absolute before use. The commands that write files first clear
 * temporaries left by interrupted runs from their output folders, then generate, then print a
 * summary. Problems a command expects go to the error stream with code 1; other exceptions pass to
 * the caller.
 */
#include "driver/CommandRunners.h"

#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "cli/CommandLine.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "driver/GuestSymbolTable.h"
#include "driver/TranslateRecursiveRunner.h"
#include "ir/GuestTargetParser.h"
#include "native/RuntimeNativeIndexBuilder.h"
#include "native/RuntimeNativeIndexFile.h"
#include "output/DataSectionGenerator.h"
#include "output/FileOutput.h"
#include "output/RuntimeConfigGenerator.h"
#include "output/shards/TranslatedBuildShardEmitter.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

// The fallback stands in only for an absent option; a value that is present but empty is returned
// as it is.
std::string OptionOr(const StartupState& state, const std::string& name, const fs::path& fallback) {
    if (auto value = state.OptionValue(name)) return *value;
    return fallback.string();
}

// Relative paths are taken from the current directory. Normalising is purely textual: "." and ".."
// are folded without touching the disk, so the path need not exist and symbolic links are not
// resolved.
std::string Absolute(const std::string& path) { return fs::absolute(path).lexically_normal().string(); }

// As Absolute, without trailing separators: "dir/" and "dir" name one folder, and its
// parent is the same either way.
std::string AbsoluteDirectory(const std::string& path) {
    // The parent of "/a/b/" would be "/a/b", while that of "/a/b" is "/a"; the index path derived
    // in RunEmitBuildShards relies on the second form. The size test keeps the root "/" from
    // becoming empty.
    std::string absolute = Absolute(path);
    while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    return absolute;
}

bool DirectoryExists(const std::string& path) {
    // With an error code the query does not throw on a file system error: a path that cannot be
    // examined counts as no directory.
    std::error_code error;
    return fs::is_directory(path, error);
}

void CreateDirectories(const fs::path& directory) {
    std::error_code error;
    fs::create_directories(directory, error);
    // The error code decides, not the return value, because create_directories also returns false
    // when the directory already exists.
    if (error)
        throw TranslatorError(ErrorKind::InputOutput,
                              fmt::format("Could not create directory '{}': {}", directory.string(), error.message()),
                              directory.string());
}

void RemoveAbandonedTemporaries(const StartupState& state, const std::vector<std::string>& folders) {
    if (int32_t removed = FileOutput::RemoveAbandonedTemporaries(folders); removed > 0)
        state.Out() << "[translator] Removed " << removed << " temporary file(s) that an interrupted run left.\n";
}

bool PathExists(const std::string& path) {
    std::error_code error;
    return fs::exists(path, error);
}

}  // namespace

// Forwards to the three-argument overload with an empty third argument.
int RunTranslateRecursive(const StartupState& state, const std::optional<std::string>& positional) {
    return RunTranslateRecursive(state, positional, {});
}

// Writes three outputs from the manifest and the DOL: the configuration header, the data
// initializer, and a symbol table placed beside the initializer. A missing project or a failed
// load is not handled here, so it leaves as an exception.
int RunGenerateDataInit(const StartupState& state) {
    const TranslationProjectConfig& project = state.RequireProject();
    // Its own load rather than the shared DOL: this command needs nothing else of the start-up services.
    DolFile dol = DolFile::Load(project.Inputs.Dol.Path);
    auto [sdaBase, sda2Base] = project.RequireSdaBases();
    RuntimeConfigGenerator::GenerateConfigHeader(sdaBase, sda2Base, project.Output.RuntimeConfig,
                                                 project.Identity.DisplayName);

    const std::string& initializer = project.Output.DataInitializer;
    // A bare file name has an empty parent path, which names no folder to create or scan, so the
    // current directory stands in for it.
    fs::path directory = fs::path(initializer).has_parent_path() ? fs::path(initializer).parent_path() : ".";
    CreateDirectories(directory);
    RemoveAbandonedTemporaries(state, {directory.string(), fs::path(project.Output.RuntimeConfig).parent_path().string()});
    DataSectionGenerator::Generate(dol, initializer, project.Identity.DisplayName);
    std::string table = (directory / "guest_symbol_table.cpp").string();
    int32_t named = EmitGuestSymbolTable(state.Map().get(), table);

    uint64_t sectionBytes = 0;
    // Bss sections occupy memory but have no bytes in the DOL, so they are left out of the total.
    // The summary divides by 1048576: 3145728 bytes print as 3.00 MB.
    for (const DolSection& section : dol.Sections())
        if (section.Kind != DolSectionKind::Bss) sectionBytes += section.Size;
    state.Out() << "[translator] Generated data section initializer: " << initializer << '\n'
                << "[translator] Guest symbol table: " << FormatCount(named) << " named entries -> " << table << '\n'
                << "[translator] DOL sections: " << FormatCount(static_cast<int64_t>(sectionBytes)) << " bytes ("
                << fmt::format("{:.2f}", static_cast<double>(sectionBytes) / 1048576.0) << " MB)\n";
    return 0;
}

int RunEmitBuildShards(const StartupState& state) {
    // Tested here rather than through RequireProject, so that the user gets a message naming the
    // option and exit code 1.
    if (!state.Project()) {
        state.Err() << "emit-build-shards requires --project <path>.\n";
        return 1;
    }
    const TranslationProjectConfig& project = *state.Project();
    try {
        // Every default comes from the manifest, the one translate-recursive reads, so the
        // shards see the same outputs and the same native index as the translation did.
        fs::path outputRoot = project.Output.Root;
        std::string metadata =
            AbsoluteDirectory(OptionOr(state, "--base-metadata", outputRoot / "base_translation_output.json"));
        std::string functions = AbsoluteDirectory(OptionOr(state, "--base-functions-dir", project.Output.Functions));
        std::string out = AbsoluteDirectory(OptionOr(state, "--out", outputRoot / "build_shards"));
        // Kept as an optional because whether the option was given, not just its value, later
        // decides the index path and the wording of the error.
        auto givenSources = state.OptionValue("--native-source-dir");
        std::string sources = AbsoluteDirectory(givenSources ? *givenSources : project.Runtime.NativeRegistrationRoot);
        // A source folder named on the command line keeps its index beside it; the
        // manifest's folder goes with the manifest's index.
        auto givenIndex = state.OptionValue("--native-index");
        // An explicit index wins, unless it is blank. Otherwise --native-source-dir /w/src gives
        // /w/native-index.json, and without either option the manifest's index is used. Mixing a
        // source folder from the command line with the manifest's index would pair an index with
        // sources it may not describe.
        std::string index = givenIndex && !IsBlank(*givenIndex) ? AbsoluteDirectory(*givenIndex)
                            : givenSources ? (fs::path(sources).parent_path() / "native-index.json").string()
                                           : AbsoluteDirectory(project.Runtime.NativeIndex);
        // Only the absence of both is an error here; with either the folder or the index present,
        // the choice is left to Resolve.
        if (!DirectoryExists(sources) && !PathExists(index)) {
            // The path alone does not tell the user what to fix: which folder it is and
            // where it was named.
            state.Err() << "emit-build-shards failed: " << sources << '\n'
                        << "emit-build-shards: the native runtime source folder " << sources
                        << " does not exist, and neither does its index " << index << "; "
                        << (givenSources ? "--native-source-dir names it"
                                         : "the manifest names it in runtime.native_registration_root (default "
                                           "runtime/src under the workspace root)")
                        << ".\n";
            return 1;
        }

        // The shards lie in folders of their own below the output folder.
        std::vector<std::string> folders{out};
        // On a first run the output folder may not exist yet. The error code then makes the
        // iterator empty instead of throwing, and only `out` itself is passed on for cleaning.
        std::error_code listing;
        for (const fs::directory_entry& entry : fs::directory_iterator(out, listing))
            if (entry.is_directory(listing)) folders.push_back(entry.path().string());
        RemoveAbandonedTemporaries(state, folders);
        TranslatedBuildShardOptions options;
        options.BaseMetadataPath = metadata;
        options.BaseFunctionsDirectory = functions;
        options.OutputDirectory = out;
        options.NativeSourceDirectory = sources;
        options.BaseShardCount = 72;
        options.RegistrationShardCount = 16;
        // Resolve receives both the folder and the index path, unlike emit-native-index, which
        // calls Build on the folder alone.
        options.NativeIndex = RuntimeNativeIndexBuilder::Resolve(sources, index, &state.Err());
        options.AllowUnsupportedInstructions = project.Translation.AllowUnsupportedInstructions;
        TranslatedBuildShardResult result = TranslatedBuildShardEmitter::Emit(options);

        std::ostream& o = state.Out();
        o << "[translator] emitted stable translated build graph\n"
          << "  base functions: " << FormatCount(result.BaseFunctionCount) << '\n'
          << "  active base functions: " << FormatCount(result.ActiveBaseFunctionCount) << '\n'
          << "  base shards: " << FormatCount(result.BaseShardCount) << '\n';
        if (result.BaseCommonShardMapPath)
            o << "  base_common boundaries: " << (result.BaseCommonBoundariesReused ? "reused frozen table " : "packed and recorded ")
              << *result.BaseCommonShardMapPath << '\n';
        // Printed only when the result carries balance figures. The mean is rounded to the nearest
        // whole number because FormatCount takes an integer, while the ratio keeps two decimals.
        if (const auto& balance = result.BaseCommonBalance)
            o << "  base_common weight spread: " << FormatCount(balance->ShardCount) << " shards, min "
              << FormatCount(balance->MinCompileCostWeight) << ", mean "
              << FormatCount(std::llround(balance->MeanCompileCostWeight())) << ", max "
              << FormatCount(balance->MaxCompileCostWeight) << " (max/min "
              << fmt::format("{:.2f}", balance->SpreadRatio()) << "x)\n";
        o << "  CMake graph: " << result.CMakeManifestPath << '\n';
        if (result.UnsupportedInstructionCount > 0)
            o << "[translator] DEVELOPER OUTPUT: building " << FormatCount(result.UnsupportedInstructionCount)
              << " unsupported instruction(s) as runtime traps, as translation.allow_unsupported_instructions allows.\n";
        return 0;
    } catch (const TranslatorError& error) {
        // Is compares families, so a missing file or an argument out of range is reported here as
        // well. Kinds outside these three families, such as BrokenInvariant, are rethrown
        // unchanged for the caller.
        if (!error.Is(ErrorKind::InputOutput) && !error.Is(ErrorKind::InvalidData) &&
            !error.Is(ErrorKind::InvalidArgument))
            throw;
        state.Err() << "emit-build-shards failed: " << error.what() << '\n';
        return 1;
    }
}

int RunEmitNativeIndex(const StartupState& state) {
    auto out = state.OptionValue("--out");
    // The output path has no default in the manifest, so an absent or blank option ends the
    // command before any scan.
    if (!out || IsBlank(*out)) {
        state.Err() << "[translator] emit-native-index needs --out.\n";
        return 1;
    }
    auto given = state.OptionValue("--native-source-dir");
    // The project is required only when no source folder is given, so the command can run without
    // a manifest if --native-source-dir is present.
    std::string sources = Absolute(given ? *given : state.RequireProject().Runtime.NativeRegistrationRoot);
    if (!DirectoryExists(sources)) {
        state.Err() << "[translator] native source directory not found: " << sources << '\n';
        return 1;
    }
    // Always a fresh scan: this command is what makes the index file, so it never trusts one.
    std::string digest = RuntimeNativeIndexFile::ComputeSourceDigest(sources);
    RuntimeNativeIndex index = RuntimeNativeIndexBuilder::Build(sources);
    std::string outPath = Absolute(*out);
    // outPath is absolute, so its parent is a real folder path even when --out was a bare file
    // name. Cleaning comes before the write, so it cannot meet this run's own temporary.
    RemoveAbandonedTemporaries(state, {fs::path(outPath).parent_path().string()});
    // The digest is serialized together with the index, tying the file to the sources it was built
    // from. The returned flag only selects "written" or "unchanged" in the summary; both are
    // success.
    bool written = FileOutput::WriteBytesIfChanged(outPath, RuntimeNativeIndexFile::Serialize(index, digest));
    state.Out() << "[translator] native index " << (written ? "written" : "unchanged") << ": " << outPath << '\n'
                << "  registrations/void-stub ABIs/effects: " << FormatCount(static_cast<int64_t>(index.Registrations.size()))
                << '/' << FormatCount(static_cast<int64_t>(index.VoidStubAbis.size())) << '/'
                << FormatCount(static_cast<int64_t>(index.Effects.size())) << '\n'
                << "  source digest: " << digest << '\n';
    return 0;
}

}  // namespace recomp
