/*
 * Runs the generate-data-init command through the command-line entry point and checks its status,
 * its printed summary and the files it leaves behind. A manifest is assembled as text, written to
 * a temporary directory, and its path handed to the command; the results are then read back from
 * the output root. The tests share helpers but no state, since each one that runs the command
 * makes its own directory. The last test goes furthest: it compiles and runs the generated code
 * and compares the resulting memory byte for byte with an image built directly from the same DOL.
 */
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/CliFixture.h"
#include "cli/TranslationProjectConfig.h"
#include "guest/DolBuilder.h"
#include "guest/DolFile.h"
#include "guest/FunctionMap.h"
#include "guest/ProgramImage.h"
#include "output/HostCompile.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

// The extra text lands after the inputs section at column zero, so it must be whole top-level YAML
// sections. The DOL path is inserted without quotes and therefore has to be a plain YAML scalar.
std::string ManifestYaml(const std::string& dol, const std::string& extra = "") {
    return "schema_version: 1\n"
           "workspace_root: ../..\n"
           "project:\n  id: p\n  display_name: Sample\n"
           "memory:\n  sda_base: '0x80005000'\n  sda2_base: '0x80006000'\n"
           "inputs:\n  dol:\n    path: " +
           dol + "\n" + extra;
}

constexpr const char* kWithMap = "translation:\n  function_map:\n    path: build/functions.map\n";

// Every file the command writes, relative to the output root.
std::vector<fs::path> GeneratedFiles(const fs::path& root) {
    // The root must already exist, because the directory iterator throws on a missing path. A test
    // that expects no output has to check for the directory itself instead.
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory iteration has no defined order, so the list is sorted to make it comparable with a
    // fixed list or with an earlier run.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(GenerateDataInit, WritesEveryOutputAndPrintsTheSummary) {
    test::Workspace workspace;
    // 1.5 MiB and 4 bytes of sections; the BSS does not count.
    workspace.Dir().Write("build/big.dol", test::DolBuilder()
                                               .Text(1, 0x80003100, std::vector<uint8_t>(0x100000, 0x60))
                                               .Data(5, 0x80200000, std::vector<uint8_t>(0x80004, 0x11))
                                               .Bss(0x80300000, 0x1000)
                                               .Entry(0x80003100)
                                               .Build());
    std::string manifest = workspace.Manifest(ManifestYaml("build/big.dol", kWithMap));
    test::RunResult result = test::RunMain({"generate-data-init", "--project", manifest});
    ASSERT_EQ(result.Status, 0) << result.Error;

    fs::path root = workspace.Dir().Path() / "generated";
    // The byte count is 0x100000 + 0x80004 = 1,048,576 + 524,292 = 1,572,868, which divided by
    // 1,048,576 rounds to 1.50. Counting the 0x1000 bytes of BSS would give 1,576,964 instead.
    EXPECT_EQ(result.Out, fmt::format("[translator] Generated data section initializer: {0}/data_sections_init.cpp\n"
                                      "[translator] Guest symbol table: 1 named entries -> {0}/guest_symbol_table.cpp\n"
                                      "[translator] DOL sections: 1,572,868 bytes (1.50 MB)\n",
                                      root.string()));
    EXPECT_EQ(result.Err, "");
    // Paths compare element by element, not as plain strings. The directory
    // data_sections_init_blobs is a prefix of data_sections_init_blobs.S, so the files inside it
    // sort before the .S file, although '.' precedes '/' as a character.
    EXPECT_EQ(GeneratedFiles(root),
              (std::vector<fs::path>{root / "RuntimeConfig.h", root / "data_sections_init.cpp",
                                     root / "data_sections_init_blobs" / "_data.bin",
                                     root / "data_sections_init_blobs" / "_text.bin",
                                     root / "data_sections_init_blobs.S", root / "guest_symbol_table.cpp"}));
    EXPECT_NE(test::ReadFile(root / "guest_symbol_table.cpp").find("    \"main\",\n"), std::string::npos);
    EXPECT_NE(test::ReadFile(root / "RuntimeConfig.h").find("SDA2_BASE = 0x80006000u;"), std::string::npos);
}

TEST(GenerateDataInit, SecondRunRewritesNothing) {
    test::Workspace workspace;
    std::string manifest = workspace.Manifest(workspace.ValidYaml());
    // The first run has to succeed, or the comparison below would have no files to work on.
    ASSERT_EQ(test::RunMain({"generate-data-init", "--project", manifest}).Status, 0);

    fs::path root = workspace.Dir().Path() / "generated";
    std::vector<fs::path> files = GeneratedFiles(root);
    // Fixing the count keeps the loops below from passing on an empty or partial list.
    ASSERT_EQ(files.size(), 5u);
    // Moving the times back an hour makes a rewrite visible even if both runs fall within one tick
    // of the file system clock.
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const fs::path& file : files) fs::last_write_time(file, old);

    ASSERT_EQ(test::RunMain({"generate-data-init", "--project", manifest}).Status, 0);
    EXPECT_EQ(GeneratedFiles(root), files);  // no temporary file left either
    for (const fs::path& file : files) EXPECT_EQ(fs::last_write_time(file), old) << file;
}

TEST(GenerateDataInit, WithoutFunctionMapTheTableIsEmpty) {
    test::Workspace workspace;
    // With no extra text the manifest has no translation section, so the command gets no function
    // map and still has to succeed.
    test::RunResult result =
        test::RunMain({"generate-data-init", "--project", workspace.Manifest(ManifestYaml("build/main.dol"))});
    ASSERT_EQ(result.Status, 0) << result.Error;
    EXPECT_NE(result.Out.find("[translator] Guest symbol table: 0 named entries -> "), std::string::npos);
    std::string table = test::ReadFile(workspace.Dir().Path() / "generated" / "guest_symbol_table.cpp");
    // The table source is written even with nothing to list, and it defines the count as zero.
    EXPECT_NE(table.find("const uint32_t kGuestMapSymbolCount = 0u;\n"), std::string::npos);
}

TEST(GenerateDataInit, MissingSmallDataBasesStopBeforeAnyOutput) {
    test::Workspace workspace;
    std::string yaml = ManifestYaml("build/main.dol");
    // The 25 characters are the whole sda_base line with its newline, so sda2_base and the
    // surrounding YAML stay valid. If the text were not found, replace would throw rather than
    // leave the manifest complete.
    yaml.replace(yaml.find("  sda_base: '0x80005000'\n"), 25, "");
    test::RunResult result = test::RunMain({"generate-data-init", "--project", workspace.Manifest(yaml)});
    EXPECT_NE(result.Error.find("memory.sda_base"), std::string::npos) << result.Error;
    // The missing value must be noticed before the output directory is even created, so a failed
    // run leaves nothing half written.
    EXPECT_FALSE(fs::exists(workspace.Dir().Path() / "generated"));
}

// The bundled sample program end to end: the command's initialiser, compiled and run on
// the host, leaves the guest window exactly as the RAM image builder fills it.
TEST(GenerateDataInit, SampleProjectInitializerLoadsTheDolIntoGuestMemory) {
#ifndef RECOMP_SAMPLE_PROJECT
    GTEST_SKIP() << "the sample guest program is built only with RECOMP_GUEST_PROGRAMS";
#else
    TranslationProjectConfig sample =
        TranslationProjectConfig::Load((test::SourceDir() / "projects" / "sample" / "recomp.yml").string());
    // The path is optional in the configuration and is dereferenced further down, so its absence
    // has to end the test here.
    ASSERT_TRUE(sample.Translation.FunctionMapPath);
    auto [sdaBase, sda2Base] = sample.RequireSdaBases();
    test::TempDir dir;
    // The manifest repeats the sample's memory layout and input paths but sends the output to the
    // temporary directory, which keeps the run from writing into the sample project.
    std::string manifest = dir.Write(
        "recomp.yml",
        fmt::format("schema_version: 1\n"
                    "project:\n  id: sample\n"
                    "memory:\n  base: '0x{:X}'\n  size: '0x{:X}'\n  sda_base: '0x{:X}'\n  sda2_base: '0x{:X}'\n"
                    "inputs:\n  dol:\n    path: '{}'\n"
                    "translation:\n  function_map:\n    path: '{}'\n"
                    "output:\n  root: '{}'\n",
                    sample.Memory.Base, sample.Memory.Size, sdaBase, sda2Base, sample.Inputs.Dol.Path,
                    *sample.Translation.FunctionMapPath, (dir.Path() / "out").string()));
    test::RunResult result = test::RunMain({"generate-data-init", "--project", manifest});
    ASSERT_EQ(result.Status, 0) << result.Error;

    fs::path out = dir.Path() / "out";
    test::InitializerRun run =
        test::RunGeneratedInitializer(dir.Path(), (out / "data_sections_init.cpp").string(),
                                      (out / "data_sections_init_blobs.S").string(), sample.Memory.Base,
                                      static_cast<uint32_t>(sample.Memory.Size));
    // The build is checked before the run so that a compile error is reported with the compiler's
    // own output.
    ASSERT_EQ(run.Build.Status, 0) << run.Build.Output;
    ASSERT_EQ(run.Run.Status, 0) << run.Run.Output;
    DolFile dol = DolFile::Load(sample.Inputs.Dol.Path);
    ProgramImage image = ProgramImageBuilder::Build(dol, sample.Memory.Base, sample.Memory.Size);
    // The sizes must match first, because the three-iterator std::equal reads as many bytes from
    // the image as the run produced and would go past the end of a shorter one.
    ASSERT_EQ(run.Memory.size(), image.Data().size());
    EXPECT_TRUE(std::equal(run.Memory.begin(), run.Memory.end(), image.Data().begin()));

    FunctionMap map = FunctionMap::Load(*sample.Translation.FunctionMapPath);
    EXPECT_NE(result.Out.find(fmt::format("Guest symbol table: {} named entries", map.NamedCount())),
              std::string::npos);
    // The symbol table is compiled separately, as the initializer run above is given just the data
    // section sources.
    test::HostCommandResult table = test::CompileForHost({(out / "guest_symbol_table.cpp").string()}, "");
    EXPECT_EQ(table.Status, 0) << table.Output;
#endif
}

}  // namespace
}  // namespace recomp
