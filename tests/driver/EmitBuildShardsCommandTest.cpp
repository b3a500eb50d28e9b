/*
 * Runs the emit-build-shards command through its main entry against a temporary workspace and
 * checks status, both output streams and the files left on disk. The fixture writes a manifest and
 * native sources and describes a small translation; a test must call Write on that translation
 * before running. The first run packs the shards and records their boundaries, and later runs
 * reuse that record, so several tests compare two runs in sequence. Other tests damage the inputs,
 * or change the quality counts or the manifest, to reach the refusals.
 */
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/CliFixture.h"
#include "output/ShardFixture.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

// A workspace whose manifest puts every input of the command somewhere else than the
// command's historical fixed paths, and the runtime's sources at the manifest's folder.
class EmitBuildShardsCommand : public ::testing::Test {
protected:
    EmitBuildShardsCommand()
        : root_(workspace_.Dir().Path()),
          translation_(root_ / "out" / "gen" / "fn", root_ / "out" / "gen" / "base_translation_output.json") {
        manifest_ = workspace_.Manifest(workspace_.ValidYaml(
            "output:\n  root: out/gen\n  functions: fn\n"
            "runtime:\n  native_registration_root: rt/src\n  native_index: rt/index.json\n"));
        // Four base functions are described here but reach the disk only when a test calls Write.
        // One of them is replaced natively, which gives the 4 base and 3 active functions that
        // Summary expects.
        translation_.Add({0x80003000, {0x80003100, 0x80004100}})
            .Add({0x80003100, {}})
            .Add({0x80004000, {0x80003000}})
            .Add({0x80004100, {}});
        // The two macros differ in effect: the plain one takes 0x80004100 out of the active set,
        // while the _AS form leaves the translated 0x80004000 registered.
        workspace_.Dir().Write("rt/src/hw/native.cpp", "REGISTER_NATIVE_FUNCTION(0x80004100, NativeReplace);\n"
                                                       "REGISTER_NATIVE_FUNCTION_AS(0x80004000, NativeKeep, n);\n");
        // What the fixed default folder would have offered: another runtime entirely.
        workspace_.Dir().Write("runtime/src/other.cpp", "REGISTER_NATIVE_FUNCTION(0x80003000, Other);\n");
    }

    // Uses whatever manifest_ holds at the time of the call, so a test can switch projects between
    // runs. Extra arguments go after the project option.
    test::RunResult Run(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> arguments = {"emit-build-shards", "--project", manifest_};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return test::RunMain(arguments);
    }

    fs::path Out() const { return root_ / "out" / "gen" / "build_shards"; }

    // Builds the part of the output that is the same for any successful run of the default
    // translation. The weight spread and CMake lines that follow are checked separately, and the
    // flag selects the wording for a recorded or a reused boundary table.
    std::string Summary(bool reused) const {
        return fmt::format("[translator] emitted stable translated build graph\n"
                           "  base functions: 4\n"
                           "  active base functions: 3\n"
                           "  base shards: 3\n"
                           "  base_common boundaries: {} {}/base_common_shard_map.json\n",
                           reused ? "reused frozen table" : "packed and recorded", Out().string());
    }

    // Declaration order matters here: root_ is initialised from workspace_, and translation_ from
    // root_, so moving a member up would make it read one that is not yet constructed.
    test::Workspace workspace_;
    fs::path root_;
    test::FixtureTranslation translation_;
    std::string manifest_;
};

TEST_F(EmitBuildShardsCommand, EveryDefaultComesFromTheManifest) {
    translation_.Write();
    test::RunResult first = Run();
    ASSERT_EQ(first.Status, 0) << first.Error << first.Err;
    EXPECT_EQ(first.Err, "");
    // 0x80004100 is replaced by the manifest's runtime; 0x80003000 stays, whatever the
    // folder under the fixed default path registers.
    ASSERT_EQ(first.Out.substr(0, Summary(false).size()), Summary(false));
    // The weights are measured values, so the remainder is matched by shape first and then kept to
    // compare with the second run.
    std::string rest = first.Out.substr(Summary(false).size());
    EXPECT_TRUE(std::regex_match(rest, std::regex("  base_common weight spread: 3 shards, min [0-9,]+, mean [0-9,]+, max "
                                                  "[0-9,]+ \\(max/min [0-9]+\\.[0-9]{2}x\\)\n  CMake graph: .*\n")))
        << rest;
    EXPECT_TRUE(rest.ends_with("  CMake graph: " + (Out() / "shards.cmake").string() + "\n"));
    // The registration files are joined because the test does not depend on which of them holds an
    // entry.
    std::string registrations;
    for (const auto& [path, text] : test::ReadTree(Out() / "base_registration")) registrations += text;
    EXPECT_NE(registrations.find("{0x80004000u, \"func_80004000\", &func_80004000, FunctionKind::BaseTranslated, true, "
                                 "0x00000000u, 0u, 0ull, true},"),
              std::string::npos);
    EXPECT_EQ(registrations.find("0x80004100u"), std::string::npos);

    // The manifest's index serves once the sources are gone.
    ASSERT_EQ(test::RunMain({"emit-native-index", "--project", manifest_, "--out", (root_ / "rt" / "index.json").string()})
                  .Status,
              0);
    // With the sources gone, only the index written above can still tell that 0x80004100 is
    // replaced.
    fs::remove_all(root_ / "rt" / "src");
    test::RunResult second = Run();
    ASSERT_EQ(second.Status, 0) << second.Error << second.Err;
    EXPECT_EQ(second.Out.substr(0, Summary(true).size()), Summary(true));
    // Reused boundaries and the same registrations must reproduce the weight figures and the graph
    // path exactly.
    EXPECT_EQ(second.Out.substr(Summary(true).size()), rest);
}

// What an interrupted emission left beside its shards goes; nothing else does.
TEST_F(EmitBuildShardsCommand, AbandonedTemporariesAreRemoved) {
    translation_.Write();
    ASSERT_EQ(Run().Status, 0);
    // The leftovers carry ".tmp." and 32 hex digits after the final name. The file notes.tmp.txt
    // contains ".tmp." too but lacks that ending, so it has to survive.
    const std::string hex(32, 'c');
    const fs::path left[] = {Out() / ("shards.cmake.tmp." + hex), Out() / "base_registration" / ("r.cpp.tmp." + hex)};
    for (const fs::path& path : left) workspace_.Dir().Write(fs::relative(path, root_).string(), "partial");
    const fs::path mine = Out() / "notes.tmp.txt";
    workspace_.Dir().Write(fs::relative(mine, root_).string(), "mine");
    // The cleanup happens at the start of an ordinary run, which is why its message comes before
    // the summary.
    test::RunResult run = Run();
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(run.Out.starts_with("[translator] Removed 2 temporary file(s) that an interrupted run left.\n")) << run.Out;
    for (const fs::path& path : left) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(mine));
}

TEST_F(EmitBuildShardsCommand, TrailingSlashesChangeNothing) {
    translation_.Write();
    // An index beside the named source folder, which then disappears: only the index can serve.
    ASSERT_EQ(test::RunMain({"emit-native-index", "--project", manifest_, "--out",
                             (root_ / "rt" / "native-index.json").string()})
                  .Status,
              0);
    fs::remove_all(root_ / "rt" / "src");
    // The suffix is added to the folder arguments only; the metadata path names a file and stays
    // as it is.
    auto paths = [&](const std::string& slash) {
        return std::vector<std::string>{"--base-metadata", translation_.MetadataPath().string(),
                                        "--base-functions-dir", translation_.FunctionsDirectory().string() + slash,
                                        "--out", Out().string() + slash,
                                        "--native-source-dir", (root_ / "rt" / "src").string() + slash};
    };
    test::RunResult plain = Run(paths(""));
    ASSERT_EQ(plain.Status, 0) << plain.Error << plain.Err;
    auto tree = test::ReadTree(Out());
    test::RunResult slashed = Run(paths("//"));
    ASSERT_EQ(slashed.Status, 0) << slashed.Error << slashed.Err;
    // Only the table wording may differ, because the first run recorded the boundaries that the
    // second one reuses. The 19 is the length of "packed and recorded".
    EXPECT_EQ(slashed.Out, plain.Out.replace(plain.Out.find("packed and recorded"), 19, "reused frozen table"));
    // Comparing whole trees shows that the extra slashes do not reach the generated text either.
    EXPECT_EQ(test::ReadTree(Out()), tree);
}

TEST_F(EmitBuildShardsCommand, FailuresAreReportedAsTheCommandsOwn) {
    struct Case {
        const char* Name;
        // Breaks one input after the loop has restored them all, so each case sees a single cause
        // of failure.
        std::function<void()> Prepare;
        // Only the beginning is compared, since some messages go on with details that the case
        // does not fix.
        std::string ExpectedStart;
    };
    const fs::path metadata = translation_.MetadataPath();
    const Case cases[] = {
        {"malformed metadata", [&] { workspace_.Dir().Write("out/gen/base_translation_output.json", "{\"format\":"); },
         "emit-build-shards failed: Malformed base translation output metadata in '" + metadata.string() + "': "},
        {"one shard fails", [&] { fs::remove(translation_.FileOf(0x80003100)); },
         "emit-build-shards failed: Could not open '" + translation_.FileOf(0x80003100).string() + "'"},
        {"two shards fail differently",
         [&] {
             // One file is missing and the other path is a directory, so two shards fail for
             // different reasons. The expected text gives the count and the start of the first
             // message without saying which shard it belongs to.
             fs::remove(translation_.FileOf(0x80003100));
             fs::remove(translation_.FileOf(0x80004000));
             fs::create_directory(translation_.FileOf(0x80004000));
         },
         "emit-build-shards failed: 2 parallel iterations failed:\nCould not open '"},
        {"no runtime", [&] { fs::remove_all(root_ / "rt"); },
         "emit-build-shards failed: " + (root_ / "rt" / "src").string() +
             "\nemit-build-shards: the native runtime source folder " + (root_ / "rt" / "src").string() +
             " does not exist, and neither does its index " + (root_ / "rt" / "index.json").string() +
             "; the manifest names it in runtime.native_registration_root (default runtime/src under the workspace "
             "root).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Removing the output tree clears what the previous case damaged, including a directory
        // standing in a file's place, and any recorded boundaries. The inputs must be written
        // again before Prepare runs.
        fs::remove_all(root_ / "out");
        translation_.Write();
        workspace_.Dir().Write("rt/src/hw/native.cpp", "REGISTER_NATIVE_FUNCTION(0x80004100, NativeReplace);\n");
        c.Prepare();
        test::RunResult run = Run();
        EXPECT_EQ(run.Status, 1) << run.Error;
        EXPECT_EQ(run.Err.substr(0, c.ExpectedStart.size()), c.ExpectedStart) << run.Err;
        // A failed run prints nothing to standard output, not even a partial summary.
        EXPECT_EQ(run.Out, "");
    }

    // A folder the command line names is the one to fix there.
    test::RunResult named = Run({"--native-source-dir", (root_ / "none").string()});
    // The ending of the message depends on where the folder was named: here it points to the
    // option, in the case above to the manifest key.
    EXPECT_EQ(named.Status, 1);
    EXPECT_NE(named.Err.find("; --native-source-dir names it.\n"), std::string::npos) << named.Err;

    test::RunResult noProject = test::RunMain({"emit-build-shards"});
    EXPECT_EQ(noProject.Status, 1);
    // A missing project is reported as a usage error, without the "failed:" prefix of errors
    // raised during the work.
    EXPECT_EQ(noProject.Err, "emit-build-shards requires --project <path>.\n");
}

// A translation that kept unsupported instructions as run-time traps is built only for a
// project that allows them, and the build says so; a release project refuses it.
TEST_F(EmitBuildShardsCommand, KeptTrapsAreBuiltOnlyWhereTheProjectAllowsThem) {
    // The two numbers are the unsupported instructions and the invalid SSA functions, as the
    // refusal below prints them.
    translation_.Write(std::nullopt, TranslationQualityMetadata{1234, 0});
    test::RunResult refused = Run();
    EXPECT_EQ(refused.Status, 1) << refused.Error;
    EXPECT_EQ(refused.Err, fmt::format("emit-build-shards failed: Release translation quality failure in '{}': 1234 "
                                       "unsupported instruction(s), 0 invalid SSA function(s).\n",
                                       translation_.MetadataPath().string()));
    // The quality check comes before any output, so a refused run does not even create the shard
    // folder.
    EXPECT_FALSE(fs::exists(Out()));

    // Replacing manifest_ redirects the later runs to the permissive project. It names the same
    // output folders, so Out() and the translation still apply.
    manifest_ = workspace_.Manifest(workspace_.ValidYaml(
        "  allow_unsupported_instructions: true\n"
        "output:\n  root: out/gen\n  functions: fn\n"
        "runtime:\n  native_registration_root: rt/src\n  native_index: rt/index.json\n"), "projects/dev/recomp.yml");
    test::RunResult built = Run();
    ASSERT_EQ(built.Status, 0) << built.Error << built.Err;
    EXPECT_TRUE(built.Out.starts_with(Summary(false)));
    EXPECT_TRUE(built.Out.ends_with("[translator] DEVELOPER OUTPUT: building 1,234 unsupported instruction(s) as runtime "
                                    "traps, as translation.allow_unsupported_instructions allows.\n"))
        << built.Out;
    EXPECT_TRUE(fs::exists(Out() / "shards.cmake"));

    // Invalid SSA is never built.
    translation_.Write(std::nullopt, TranslationQualityMetadata{1234, 1});
    // The permissive manifest is still in use, so the single invalid SSA function is what causes
    // this refusal; the same 1234 traps were accepted a moment ago.
    test::RunResult invalid = Run();
    EXPECT_EQ(invalid.Status, 1) << invalid.Error;
    EXPECT_NE(invalid.Err.find("1234 unsupported instruction(s), 1 invalid SSA function(s)."), std::string::npos);
}

TEST_F(EmitBuildShardsCommand, NoActiveFunctionPrintsFiveLines) {
    // Writes to the same paths as the fixture's own translation but holds only 0x80004100, which
    // the native source replaces, so one base function leaves none active.
    test::FixtureTranslation replaced(translation_.FunctionsDirectory(), translation_.MetadataPath());
    replaced.Add({0x80004100, {}});
    replaced.Write();
    // This override names an address that the translation does not contain, and it changes neither
    // count: they stay at 1 and 0.
    workspace_.Dir().Write("rt/src/hw/override.cpp", "REGISTER_TRANSLATED_FUNCTION(0x80005000, func_80005000);\n");
    test::RunResult run = Run();
    ASSERT_EQ(run.Status, 0) << run.Error << run.Err;
    // With no shards there are no boundaries to record and no weights to spread, so both of those
    // lines are left out while the CMake graph is still reported.
    EXPECT_EQ(run.Out, "[translator] emitted stable translated build graph\n"
                       "  base functions: 1\n"
                       "  active base functions: 0\n"
                       "  base shards: 0\n"
                       "  CMake graph: " + (Out() / "shards.cmake").string() + "\n");
}

}  // namespace
}  // namespace recomp
