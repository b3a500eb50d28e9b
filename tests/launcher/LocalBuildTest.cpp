// The workspace's build script and the native build under runtime/: a translation on
// disk becomes a program that runs, rebuilds touch only what changed, and the setup's
// install runs the same script.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "LocalBuildSupport.h"
#include "SetupTestSupport.h"
#include "output/ShardFixture.h"
#include "support/TestFiles.h"

namespace recomp::test {
namespace {

namespace fs = std::filesystem;
using setup::CapturedOutput;

// A DOL header with its entry point (0x80003100) and a tag that tells the files apart.
std::string TinyDol(char tag) {
    std::string bytes(0x100, '\0');
    bytes.replace(0xE0, 4, std::string("\x80\x00\x31\x00", 4));
    bytes[0xFF] = tag;
    return bytes;
}

// Which project the script builds, and which translator commands its steps run, with a
// translator that only records its command lines and stops the build at its second step.
TEST(LocalBuild, ChoosesTheProjectAsTheSetupDoesAndTranslatesOnlyWithoutAFinishedTranslation) {
    struct Case {
        const char* name;
        std::optional<char> disc;            // Assets/main.dol, by tag
        std::vector<std::string> arguments;  // beyond workspace, output and translator
        bool translated = false;             // metadata of a finished translation of the chosen project
        std::string project;                 // the manifest built, or empty when none is
        std::vector<std::string> steps;
        std::string error;
    };
    const std::vector<std::string> translate{"translate", "generate-data-init"};
    const std::vector<std::string> reuse{"reuse-translation", "generate-data-init"};
    const std::vector<Case> cases{
        {"the extracted disc decides over a project's own DOL", 'b', {}, false, "b", translate, ""},
        {"without a disc, the project whose own DOL matches its pin", std::nullopt, {}, false, "a", translate, ""},
        {"a disc that no project pins", 'c', {}, false, "", {}, "pins the SHA-256 of Assets/main.dol"},
        {"a project named on the command line", 'a', {"--project", "projects/b/recomp.yml"}, false, "b", translate, ""},
        {"a finished translation is reused", 'b', {}, true, "b", reuse, ""},
        {"a clean build translates again", 'b', {"--force-clean-build"}, true, "b", translate, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Workspace workspace(dir.Path() / "workspace");
        // Project a's DOL lies in its own folder; project b's is the extracted disc's.
        WriteText(workspace.Root / "projects" / "a" / "a.dol", TinyDol('a'));
        workspace.AddProject("a", TinyDol('a'), "projects/a/a.dol");
        workspace.AddProject("b", TinyDol('b'), "Assets/main.dol");
        if (c.disc) WriteText(workspace.Root / "Assets" / "main.dol", TinyDol(*c.disc));
        if (c.translated) WriteText(workspace.OutputRoot(c.project) / "base_translation_output.json", "{}");
        const fs::path log = dir.Path() / "translator.log";
        const std::string translator = setup::test::WriteScript(
            dir.Path() / "bin" / "translator", fmt::format(R"(#!/bin/bash
echo "$@" >> '{}'
case "$1" in
  info) echo "Memory  : 0x80000000+0x1800000" ;;
  generate-data-init) exit 3 ;;
esac
)",
                                                           log.string()));

        std::vector<std::string> arguments = c.arguments;
        if (!arguments.empty() && arguments[0] == "--project") arguments[1] = (workspace.Root / arguments[1]).string();
        CapturedOutput run = workspace.Build(arguments, translator);
        EXPECT_EQ(Steps(run.StandardOutput), c.steps) << Described(run);
        if (c.project.empty()) {
            EXPECT_EQ(run.ExitStatus, 1) << Described(run);
            EXPECT_NE(run.StandardError.find(c.error), std::string::npos) << run.StandardError;
            EXPECT_FALSE(fs::exists(log));
            continue;
        }
        EXPECT_EQ(run.ExitStatus, 3) << Described(run);
        const std::string manifest = (workspace.Root / "projects" / c.project / "recomp.yml").string();
        std::vector<std::string> commands{"info --project " + manifest};
        if (c.steps[0] == "translate")
            commands.push_back(fmt::format("translate-recursive 0x80003100 --project {} --output-metadata {}", manifest,
                                           (workspace.OutputRoot(c.project) / "base_translation_output.json").string()));
        commands.push_back("generate-data-init --project " + manifest);
        std::vector<std::string> logged;
        std::istringstream lines(ReadFile(log));
        for (std::string line; std::getline(lines, line);) logged.push_back(line);
        EXPECT_EQ(logged, commands);
    }
}

#if defined(RECOMP_GUEST_PROGRAMS_DIR)

// The guest program of the runtime's entry test and its translation as the generator
// writes it (tests/runtime/translated): it prints a greeting from its data and exits with
// 6 * 7. The other functions are never called; they give the build shards to tell apart.
struct EntryProgramTranslation {
    EntryProgramTranslation(const Workspace& workspace, const std::string& project)
        : translation(workspace.OutputRoot(project) / "functions",
                      workspace.OutputRoot(project) / "base_translation_output.json") {
        for (uint32_t address : {0x80003100u, 0x80003200u}) {
            FixtureFunction function(address, address == 0x80003100u ? std::vector<uint32_t>{0x80003200u}
                                                                      : std::vector<uint32_t>{});
            function.Text = ReadFile(SourceDir() / "tests" / "runtime" / "translated" /
                                     fmt::format("func_{:08X}.cpp", address));
            translation.Add(function);
        }
        for (uint32_t i = 0; i < 6; ++i) {
            const uint32_t address = 0x80005000u + 0x100u * i;
            translation.Add(FixtureFunction(address, i > 0 ? std::vector<uint32_t>{address - 0x100u}
                                                           : std::vector<uint32_t>{}));
        }
        translation.Write();
    }
    // The callee multiplies by `factor` instead.
    void ChangeMultiplier(int factor) {
        FixtureFunction function(0x80003200u);
        function.Text = ReadFile(translation.FileOf(0x80003200u));
        const std::string from = "(ctx->gpr[3] * 7)";
        function.Text.replace(function.Text.find(from), from.size(), fmt::format("(ctx->gpr[3] * {})", factor));
        translation.Add(function);
        translation.Write();
    }

    FixtureTranslation translation;
};

std::string EntryProgramDol() { return ReadFile(fs::path(RECOMP_GUEST_PROGRAMS_DIR) / "runtime_entry_program.dol"); }

// A workspace whose extracted disc is the entry program, with the translation of its
// project "entry" on disk.
struct EntryProgramWorkspace {
    static Workspace Prepared(const fs::path& root) {
        Workspace workspace(root);
        const std::string dol = EntryProgramDol();
        WriteText(workspace.Root / "Assets" / "main.dol", dol);
        workspace.AddProject("entry", dol, "Assets/main.dol");
        return workspace;
    }
    explicit EntryProgramWorkspace(const fs::path& root) : workspace(Prepared(root)), translation(workspace, "entry") {}

    Workspace workspace;
    EntryProgramTranslation translation;
};


TEST(LocalBuild, BuildsATranslationIntoAProgramAndRebuildsOnlyWhatChanged) {
    TempDir dir;
    EntryProgramWorkspace entry(dir.Path() / "workspace");
    const Workspace& workspace = entry.workspace;
    EntryProgramTranslation& translation = entry.translation;

    // A compiler launcher from the environment compiles the native build.
    const fs::path launcherLog = dir.Path() / "launcher.log";
    const std::string launcher = setup::test::WriteScript(
        dir.Path() / "bin" / "logging-launcher",
        fmt::format("#!/bin/bash\necho \"$@\" >> '{}'\nexec \"$@\"\n", launcherLog.string()));
    ScopedEnvironment launcherVariable("CMAKE_CXX_COMPILER_LAUNCHER", launcher);
    ScopedEnvironment jobs("CMAKE_BUILD_PARALLEL_LEVEL", "4");

    CapturedOutput first = workspace.Build();
    ASSERT_EQ(first.ExitStatus, 0) << Described(first);
    EXPECT_EQ(Steps(first.StandardOutput),
              (std::vector<std::string>{"reuse-translation", "generate-data-init", "emit-build-shards",
                                        "configure-native", "compile"}));
    int shards = 0;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(workspace.OutputRoot("entry") / "build_shards" / "base_common"))
        shards += entry.path().extension() == ".cpp";
    EXPECT_GE(shards, 4);
    EXPECT_EQ(CompiledFunctionShards(first.StandardOutput), shards);
    const std::string logged = ReadFile(launcherLog);
    EXPECT_NE(logged.find("base_common/shard_"), std::string::npos) << logged;
    EXPECT_NE(logged.find("base_registration/registration_"), std::string::npos) << logged;

    CapturedOutput run = RunProcess(workspace.Program().string());
    EXPECT_EQ(run.ExitStatus, 42) << Described(run);
    EXPECT_EQ(run.StandardOutput, "Hello, guest!\n");
    EXPECT_NE(run.StandardError.find("[runtime] Initializing embedded data sections..."), std::string::npos)
        << run.StandardError;

    CapturedOutput again = workspace.Build();
    ASSERT_EQ(again.ExitStatus, 0) << Described(again);
    EXPECT_NE(again.StandardOutput.find("ninja: no work to do."), std::string::npos) << again.StandardOutput;
    EXPECT_EQ(again.StandardOutput.find("Building"), std::string::npos) << again.StandardOutput;

    translation.ChangeMultiplier(8);
    CapturedOutput changed = workspace.Build();
    ASSERT_EQ(changed.ExitStatus, 0) << Described(changed);
    EXPECT_GE(CompiledFunctionShards(changed.StandardOutput), 1) << changed.StandardOutput;
    EXPECT_LE(CompiledFunctionShards(changed.StandardOutput), 2) << changed.StandardOutput;
    run = RunProcess(workspace.Program().string());
    EXPECT_EQ(run.ExitStatus, 48) << Described(run);
    EXPECT_EQ(run.StandardOutput, "Hello, guest!\n");
}


// The setup's install, run on a synthetic disc image holding the guest program, builds it
// through the real build script; `launch` then runs the installed program.
TEST(LocalBuild, TheSetupInstallsThroughTheBuildScriptAndLaunchRunsTheProgram) {
    setup::test::FakeHome home;
    TempDir dir;
    const std::string dol = EntryProgramDol();
    setup::test::FakeWorkspace disc = setup::test::MakeWorkspace(dir.Path(), "", dol);
    fs::remove_all(disc.Root / "projects");
    Workspace workspace(disc.Root);
    workspace.AddProject("kvse1", dol, "Assets/main.dol");
    EntryProgramTranslation translation(workspace, "kvse1");
    ScopedEnvironment jobs("CMAKE_BUILD_PARALLEL_LEVEL", "4");

    const fs::path install = dir.Path() / "install";
    CapturedOutput installed =
        RunProcess(KVSE1_SETUP_BINARY, {"install", "--workspace", disc.Root.string(), "--install-dir", install.string(),
                                 "--disc-tool-bin", disc.DiscTool.string(), "--game", disc.DiscImage.string(),
                                 "--translator-bin", RECOMP_TRANSLATOR, "--progress-json"});
    ASSERT_EQ(installed.ExitStatus, 0) << Described(installed);
    EXPECT_NE(installed.StandardOutput.find("\"Compiling the game. This is the longest step\",\"percent\":93"),
              std::string::npos)
        << installed.StandardOutput;

    CapturedOutput launched = RunProcess(KVSE1_SETUP_BINARY, {"launch"});
    EXPECT_EQ(launched.ExitStatus, 42) << Described(launched);
    EXPECT_EQ(launched.StandardOutput, "Hello, guest!\n");
}

// The macOS build script, run here with the arguments the macOS setup passes: the same
// steps as on Linux, and the program inside the application bundle the setup starts,
// described by its Info.plist and carrying the setup's icon.
TEST(LocalBuild, TheMacosScriptBuildsTheApplicationBundleTheSetupStarts) {
    TempDir dir;
    EntryProgramWorkspace entry(dir.Path() / "workspace");
    const Workspace& workspace = entry.workspace;
    const fs::path icons = workspace.Root / "build" / "icon";
    WriteText(icons / "kvse1_recomp.png", "the setup's icon");
    ScopedEnvironment jobs("CMAKE_BUILD_PARALLEL_LEVEL", "4");

    const fs::path install = dir.Path() / "My Games" / "install";
    CapturedOutput build = RunProcess(
        "bash", {(workspace.Root / "launcher" / "local-build-macos.command").string(), "--workspace",
                 workspace.Root.string(), "--output-dir", install.string(), "--icon-dir", icons.string(),
                 "--translator-bin", RECOMP_TRANSLATOR, "--cmake", "cmake", "--ninja", "ninja", "--setup-version",
                 "0.9.5"});
    ASSERT_EQ(build.ExitStatus, 0) << Described(build);
    EXPECT_EQ(Steps(build.StandardOutput),
              (std::vector<std::string>{"reuse-translation", "generate-data-init", "emit-build-shards",
                                        "configure-native", "compile"}));
    const fs::path contents = install / "Kestrava Velliant Recompilation Quillan 1.app" / "Contents";
    CapturedOutput run = RunProcess((contents / "MacOS" / "kvse1-recomp").string());
    EXPECT_EQ(run.ExitStatus, 42) << Described(run);
    EXPECT_EQ(run.StandardOutput, "Hello, guest!\n");
    EXPECT_FALSE(fs::exists(install / "bin"));
    const std::string plist = ReadFile(contents / "Info.plist");
    for (const char* entry : {"<key>CFBundleExecutable</key><string>kvse1-recomp</string>",
                              "<key>CFBundlePackageType</key><string>APPL</string>",
                              "<key>CFBundleShortVersionString</key><string>0.9.5</string>"})
        EXPECT_NE(plist.find(entry), std::string::npos) << entry << "\n" << plist;
    EXPECT_EQ(ReadFile(contents / "Resources" / "kvse1_recomp.png"), "the setup's icon");
}
#endif

}  // namespace
}  // namespace recomp::test
