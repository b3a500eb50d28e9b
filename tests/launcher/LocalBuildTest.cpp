// The workspace's build script and the native build under runtime/: a translation on
// disk becomes a program that runs, rebuilds touch only what changed, and the setup's
// install runs the same script.

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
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

// A translator that only records its command lines in `log`, writes the metadata that a
// translation names (as a finished one does), runs `onTranslate` first, and stops the
// build at its generate-data-init step with status 3.
std::string RecordingTranslator(const fs::path& path, const fs::path& log, const std::string& onTranslate = "") {
    return setup::test::WriteScript(path, fmt::format(R"(#!/bin/bash
echo "$@" >> '{}'
case "$1" in
  info) echo "Version : 0.1.0"; echo "Memory  : 0x80000000+0x1800000" ;;
  translate-recursive) {}
    echo '{{}}' > "$6" ;;
  generate-data-init) exit 3 ;;
esac
)",
                                                      log.string(), onTranslate));
}

std::string ReadFileIfExists(const fs::path& path) { return fs::exists(path) ? ReadFile(path) : std::string(); }

std::vector<std::string> LoggedLines(const fs::path& log) {
    std::vector<std::string> logged;
    std::istringstream lines(ReadFile(log));
    for (std::string line; std::getline(lines, line);) logged.push_back(line);
    return logged;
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
        const fs::path log = dir.Path() / "translator.log";
        const std::string translator = RecordingTranslator(dir.Path() / "bin" / "translator", log);

        std::vector<std::string> arguments = c.arguments;
        if (!arguments.empty() && arguments[0] == "--project") arguments[1] = (workspace.Root / arguments[1]).string();
        if (c.translated) {
            // A translation finished by an earlier build of the same inputs.
            ASSERT_EQ(workspace.Build({}, translator).ExitStatus, 3);
            fs::remove(log);
        }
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
        EXPECT_EQ(LoggedLines(log), commands);
    }
}

// A finished translation is reused only when it was made from the inputs that would make
// it now: a changed DOL, translation setting, function map or translator translates
// again, and the script says why in one line.
TEST(LocalBuild, TranslatesAgainWhenAnInputOfTheTranslationChanged) {
    struct Case {
        const char* name;
        // Changes the workspace after the first translation; the translator to build with.
        std::function<std::string(Workspace&, const fs::path& dir, const std::string& translator)> change;
        std::string reason;  // empty: the translation is reused
    };
    const auto pinDisc = [](Workspace& workspace, char tag) {
        WriteText(workspace.Root / "Assets" / "main.dol", TinyDol(tag));
        workspace.AddProject("b", TinyDol(tag), "Assets/main.dol", {.FunctionMap = "projects/b/b.map"});
    };
    const std::vector<Case> cases{
        {"nothing changed", [](Workspace&, const fs::path&, const std::string& t) { return t; }, ""},
        {"the disc holds another DOL, and the project pins it",
         [&](Workspace& w, const fs::path&, const std::string& t) { pinDisc(w, 'c'); return t; },
         "the DOL is not the one translated"},
        {"another entry point",
         [](Workspace& w, const fs::path&, const std::string& t) {
             const fs::path manifest = w.Root / "projects" / "b" / "recomp.yml";
             WriteText(manifest, ReadFile(manifest) + "  entry_points:\n    - \"0x80003200\"\n");
             return t;
         },
         "the manifest's memory, translation or runtime settings changed"},
        {"only a comment and the output folder's spelling",
         [](Workspace& w, const fs::path&, const std::string& t) {
             const fs::path manifest = w.Root / "projects" / "b" / "recomp.yml";
             std::string text = ReadFile(manifest) + "# checked\n";
             text.replace(text.find("root: 'build/b'"), 15, "root: 'build/./b'");
             WriteText(manifest, text);
             return t;
         },
         ""},
        {"a name added to the function map",
         [](Workspace& w, const fs::path&, const std::string& t) {
             WriteText(w.Root / "projects" / "b" / "b.map", "80003100 _start\n80003200 main\n");
             return t;
         },
         "the function map changed"},
        {"another translator of the same version",
         [](Workspace&, const fs::path& dir, const std::string&) {
             return RecordingTranslator(dir / "bin" / "translator-2", dir / "translator.log", "true;");
         },
         "the translator is not the one that translated it"},
        {"no record of the inputs beside the translation",
         [](Workspace& w, const fs::path&, const std::string& t) {
             fs::remove(w.OutputRoot("b") / "translation_identity.txt");
             return t;
         },
         "nothing records what it was made from"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Workspace workspace(dir.Path() / "workspace");
        WriteText(workspace.Root / "projects" / "b" / "b.map", "80003100 _start\n");
        pinDisc(workspace, 'b');
        const fs::path log = dir.Path() / "translator.log";
        CapturedOutput first = workspace.Build({}, RecordingTranslator(dir.Path() / "bin" / "translator", log));
        ASSERT_EQ(Steps(first.StandardOutput), (std::vector<std::string>{"translate", "generate-data-init"}))
            << Described(first);

        const std::string translator = c.change(workspace, dir.Path(), dir.Path() / "bin" / "translator");
        CapturedOutput run = workspace.Build({}, translator);
        EXPECT_EQ(run.ExitStatus, 3) << Described(run);
        const std::string said = fmt::format("translating again, not reusing the translation in {}: ",
                                             workspace.OutputRoot("b").string());
        if (c.reason.empty()) {
            EXPECT_EQ(Steps(run.StandardOutput), (std::vector<std::string>{"reuse-translation", "generate-data-init"}))
                << Described(run);
            EXPECT_EQ(run.StandardOutput.find(said), std::string::npos) << run.StandardOutput;
            continue;
        }
        EXPECT_EQ(Steps(run.StandardOutput), (std::vector<std::string>{"translate", "generate-data-init"}))
            << Described(run);
        EXPECT_NE(run.StandardOutput.find(said + c.reason + "\n"), std::string::npos) << run.StandardOutput;
        // What the new translation was made from is recorded in its turn.
        EXPECT_EQ(Steps(workspace.Build({}, translator).StandardOutput).front(), "reuse-translation");
    }
}

// Paths that CMake cannot build with are refused, naming the path and the character, before
// anything is translated; the disc's pin is still found when the path holds a backslash.
TEST(LocalBuild, RefusesBeforeTranslatingAPathCMakeCannotBuildWith) {
    struct Case {
        std::string folder;  // of the workspace
        std::string outputFolder;
        std::string refused;  // the path named
        std::string character;
    };
    const std::vector<Case> cases{
        {"back\\slash", "", "the workspace", "a backslash (\\)"},
        {"double\"quote", "", "the workspace", "a double quote (\")"},
        {"semi;colon", "", "the workspace", "a semicolon (;)"},
        {"${HOME}", "", "the workspace", "\"${\""},
        {"$(x)", "", "the workspace", "\"$(\""},
        {"Game [PAL]]", "", "the workspace", "a \"]\" without its \"[\""},
        {"fine", "line\nbreak", "the output folder", "a line break"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        TempDir dir;
        Workspace workspace(dir.Path() / c.folder / "workspace");
        WriteText(workspace.Root / "Assets" / "main.dol", TinyDol('b'));
        const fs::path manifest = workspace.AddProject("b", TinyDol('b'), "Assets/main.dol");
        const fs::path log = dir.Path() / "translator.log";
        const fs::path output = dir.Path() / (c.outputFolder.empty() ? "install" : c.outputFolder);
        CapturedOutput run = RunProcess(
            "bash", {(workspace.Root / "launcher" / "local-build.sh").string(), "--workspace", workspace.Root.string(),
                     "--output-dir", output.string(), "--translator-bin",
                     RecordingTranslator(dir.Path() / "bin" / "translator", log)});
        EXPECT_EQ(run.ExitStatus, 1) << Described(run);
        const fs::path named = c.outputFolder.empty() ? workspace.Root : output;
        EXPECT_EQ(run.StandardError, fmt::format("local-build-linux.sh: {} {} holds {}, which CMake cannot build with; "
                                                 "choose a path without it\n",
                                                 c.refused, named.string(), c.character));
        if (c.outputFolder.empty()) {
            EXPECT_NE(run.StandardOutput.find("project " + manifest.string()), std::string::npos) << Described(run);
        }
        EXPECT_TRUE(Steps(run.StandardOutput).empty()) << Described(run);
        EXPECT_FALSE(fs::exists(log));
    }
}

// A second build of a workspace while one runs stops at once, naming the running one; the
// lock goes with the build that held it, and one left by a build that was killed is taken.
TEST(LocalBuild, ASecondBuildOfTheWorkspaceStopsWhileTheFirstRuns) {
    TempDir dir;
    Workspace workspace(dir.Path() / "workspace");
    WriteText(workspace.Root / "Assets" / "main.dol", TinyDol('b'));
    workspace.AddProject("b", TinyDol('b'), "Assets/main.dol");
    const fs::path started = dir.Path() / "started", release = dir.Path() / "release";
    // The first build's translation waits until the test lets it go; it names the script's
    // process, whose child it is.
    const std::string translator = RecordingTranslator(
        dir.Path() / "bin" / "translator", dir.Path() / "translator.log",
        fmt::format("echo $PPID > '{}'; for i in $(seq 600); do [[ -e '{}' ]] && break; sleep 0.1; done;",
                    started.string(), release.string()));

    std::future<CapturedOutput> first = std::async(std::launch::async, [&] { return workspace.Build({}, translator); });
    for (int i = 0; i < 600 && ReadFileIfExists(started).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string holder = ReadFileIfExists(started);
    ASSERT_FALSE(holder.empty());
    CapturedOutput second = workspace.Build({}, translator);
    WriteText(release, "");
    EXPECT_EQ(second.ExitStatus, 1) << Described(second);
    EXPECT_EQ(second.StandardError, fmt::format("local-build-linux.sh: another build of this workspace is running "
                                                "(pid {})\n",
                                                holder.substr(0, holder.find('\n'))));
    EXPECT_TRUE(Steps(second.StandardOutput).empty()) << Described(second);
    CapturedOutput firstRun = first.get();
    EXPECT_EQ(Steps(firstRun.StandardOutput), (std::vector<std::string>{"translate", "generate-data-init"}))
        << Described(firstRun);

    // Released by the build that ended; then left behind by one killed mid-way.
    EXPECT_EQ(workspace.Build({}, translator).ExitStatus, 3);
    fs::create_symlink("2147483600", workspace.Root / "build" / "local-build.lock");
    CapturedOutput afterKill = workspace.Build({}, translator);
    EXPECT_EQ(afterKill.ExitStatus, 3) << Described(afterKill);
}

#if defined(RECOMP_GUEST_PROGRAMS_DIR)

std::string EntryProgramDol() { return ReadFile(fs::path(RECOMP_GUEST_PROGRAMS_DIR) / "runtime_entry_program.dol"); }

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
        workspace.RecordTranslationInputs(project, EntryProgramDol());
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

#if defined(RECOMP_GUEST_PROGRAMS_DIR) && defined(RECOMP_QEMU_PPC) && defined(RECOMP_PPC_NM) && \
    defined(RECOMP_TRANSLATES_PROGRAMS)

// The small guest program whose main returns `name`'s status, as the setup leaves a disc:
// its DOL extracted to Assets/main.dol and pinned by the project "exit", with its function
// map. Returns the status qemu-ppc runs it to.
int ExtractExitStatusProgram(const Workspace& workspace, const std::string& name) {
    const fs::path programs = RECOMP_GUEST_PROGRAMS_DIR;
    const std::string dol = ReadFile(programs / (name + ".dol"));
    WriteText(workspace.Root / "Assets" / "main.dol", dol);
    WriteText(workspace.Root / "projects" / "exit" / "exit.map", ReadFile(programs / (name + ".map")));
    const fs::path elf = programs / (name + ".elf");
    workspace.AddProject("exit", dol, "Assets/main.dol",
                         {SymbolAddress(elf, "_SDA_BASE_"), SymbolAddress(elf, "_SDA2_BASE_"), "projects/exit/exit.map"});
    CapturedOutput reference = RunProcess(RECOMP_QEMU_PPC, {"-cpu", "750", elf.string()});
    EXPECT_EQ(reference.StandardError, "");
    return reference.ExitStatus;
}

// A disc with another DOL, pinned by the updated project, is translated again: the
// program is the new one, and exits as qemu-ppc runs it.
TEST(LocalBuildTranslation, ADifferentDolIsTranslatedAgainAndRunsAsUnderQemu) {
    TempDir dir;
    Workspace workspace(dir.Path() / "workspace");
    ScopedEnvironment jobs("CMAKE_BUILD_PARALLEL_LEVEL", "4");
    ScopedEnvironment buildType("CMAKE_BUILD_TYPE", "Debug");

    const int seven = ExtractExitStatusProgram(workspace, "exit_status");
    ASSERT_EQ(seven, 7);
    CapturedOutput first = workspace.Build();
    ASSERT_EQ(first.ExitStatus, 0) << Described(first);
    EXPECT_EQ(RunProcess(workspace.Program().string()).ExitStatus, seven);

    const int fortyTwo = ExtractExitStatusProgram(workspace, "exit_status_42");
    ASSERT_EQ(fortyTwo, 42);
    CapturedOutput second = workspace.Build();
    ASSERT_EQ(second.ExitStatus, 0) << Described(second);
    EXPECT_EQ(Steps(second.StandardOutput).front(), "translate");
    EXPECT_NE(second.StandardOutput.find(fmt::format(
                  "local-build-linux.sh: translating again, not reusing the translation in {}: the DOL is not the one "
                  "translated\n",
                  workspace.OutputRoot("exit").string())),
              std::string::npos)
        << second.StandardOutput;
    CapturedOutput run = RunProcess(workspace.Program().string());
    EXPECT_EQ(run.ExitStatus, fortyTwo) << Described(run);
}

// A workspace under a folder whose name holds what CMake and Ninja read as their own
// syntax ("$", "#", brackets) builds and runs as under qemu-ppc; the translation's own
// output folder may also hold "${HOME}".
TEST(LocalBuildTranslation, AWorkspaceUnderAPathHoldingCMakeSyntaxBuildsAndRuns) {
    TempDir dir;
    Workspace workspace(dir.Path() / "we$ird $ #1 [PAL]" / "workspace");
    ScopedEnvironment jobs("CMAKE_BUILD_PARALLEL_LEVEL", "4");
    ScopedEnvironment buildType("CMAKE_BUILD_TYPE", "Debug");
    const int status = ExtractExitStatusProgram(workspace, "exit_status");
    const fs::path manifest = workspace.Root / "projects" / "exit" / "recomp.yml";
    std::string text = ReadFile(manifest);
    text.replace(text.find("root: 'build/exit'"), 18, "root: 'build/${HOME}/exit'");
    WriteText(manifest, text);
    CapturedOutput build = workspace.Build();
    ASSERT_EQ(build.ExitStatus, 0) << Described(build);
    CapturedOutput run = RunProcess(workspace.Program().string());
    EXPECT_EQ(run.ExitStatus, status) << Described(run);
}
#endif

}  // namespace
}  // namespace recomp::test
