#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Program.h"
#include "SetupTestSupport.h"
#include "common/ChildProcess.h"

namespace recomp::setup {
namespace {

namespace fs = std::filesystem;
using recomp::test::ReadFile;

// The full help text, compared byte for byte with standard output. A change to the program's
// commands, options, spacing or version number has to be repeated here, or each case that expects
// the usage text fails.
std::string UsageText() {
    return "Kestrava: Velliant Recompilation Quillan 1 setup 0.9.5\n\nUsage: kvse1-recomp-setup <command> [options]\n"
           "       kvse1-recomp-setup            (from a terminal: guided install, or start the game when current)\n\n"
           "  install [--game DISC_IMAGE] [--sysconf FILE] [--install-dir DIR] [--force-clean-build]\n"
           "          [--translator-bin PATH] [--disc-tool-bin PATH] [--cc PATH] [--cxx PATH]\n"
           "          [--fuse-ld NAME_OR_PATH] [--cmake PATH] [--ninja PATH] [--native-prebuilt-dir DIR]\n"
           "          [--sysroot PATH] [--progress-json] [--workspace DIR]\n"
           "        Verify and extract your own RKVPXQ disc image, seed the NAND SYSCONF, translate\n"
           "        and compile the game locally, and install it.\n"
           "  uninstall        Remove the installed game and its menu entry (saves and settings are kept)\n"
           "  launch           Start the installed game\n"
           "  check-products   Report whether the installed game is current\n"
           "  seed-sysconf [--sysconf FILE]          Copy a Wii SYSCONF into the runtime's NAND if it has none\n"
           "  make-icon --data-root DIR --out DIR    Write the product icon from an extracted disc's DATA root\n"
           "  --version\n";
}

// The fake build script records its arguments and its parent (the setup), announces
// steps and Ninja counters, and puts a game executable that exits 7 into the output directory.
std::string BuildScript(const fs::path& root, const std::string& beforeExecutable = "") {
    // The text passes through fmt, so {0} and {1} are the only braces it may hold; a literal shell
    // brace would have to be doubled. The arguments are saved before the loop because shift
    // consumes them. beforeExecutable is placed after the last Ninja counter and before the
    // executable is made, which lets a test hold the script in mid-build. In the raw string \n
    // stays two characters, for the shell's printf to turn into a line break.
    return fmt::format(R"(#!/bin/bash
printf '%s\n' "$0" "$@" > '{0}/build-args'
echo "$PPID" > '{0}/setup-pid'
out=""
while [[ $# -gt 0 ]]; do case "$1" in --output-dir) out="$2"; shift 2 ;; *) shift ;; esac; done
echo 'KVSEBUILD: STEP:translate'
echo 'translator says hello' >&2
echo 'KVSEBUILD: STEP:compile'
echo '[1/2] cc a.o'
echo '[2/2] link'
{1}
mkdir -p "$out/bin"
printf '#!/bin/bash\nexit 7\n' > "$out/bin/kvse1-recomp"
chmod +x "$out/bin/kvse1-recomp"
)",
                       root.string(), beforeExecutable);
}

// Members are initialised in the order they are declared, and workspace is built from dir.Path(),
// so dir has to stay above it. The same holds for installDir. The install folder is only named
// here and not created, so a test starts without one unless it makes it.
struct ProgramFixture : ::testing::Test {
    test::FakeHome home;
    recomp::test::TempDir dir;
    test::FakeWorkspace workspace = test::MakeWorkspace(dir.Path(), BuildScript(dir.Path()));
    fs::path installDir = dir.Path() / "install";
    // RunCaptured needs a signal object, but no test here triggers it. The cancellation tests send
    // real signals to the setup process instead, so that its own handling is what gets tested.
    CancellationSignal cancellation;

    // Starts the real executable and waits for it to end. The entries of more go last, so they can
    // repeat an option that Install() has already set; the tests rely on the later value winning,
    // as with a second --disc-tool-bin.
    CapturedOutput RunSetup(std::vector<std::string> arguments, const std::vector<std::string>& more = {}) {
        arguments.insert(arguments.end(), more.begin(), more.end());
        return ChildProcess::RunCaptured(KVSE1_SETUP_BINARY, arguments, cancellation);
    }
    // Leaves out --game on purpose: tests add it through extra when a disc image is wanted, and
    // its absence is itself a case under test.
    std::vector<std::string> Install(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{"install", "--workspace", workspace.Root.string(), "--install-dir",
                                           installDir.string(), "--disc-tool-bin", workspace.DiscTool.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }
    // Parses each line as a JSON document of its own. A line of plain text makes parse throw and
    // so fails the test, which means that using this helper also checks that nothing but JSON
    // reached the stream. Empty text gives an empty list.
    static std::vector<nlohmann::json> Lines(const std::string& text) {
        std::vector<nlohmann::json> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
        return lines;
    }
};

TEST_F(ProgramFixture, HelpVersionUsageAndUnknownCommands) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    // Some rows pin down precedence. Help wins even where -h or --help stands in the place of
    // another option's value. The first word is the command, so "stray install" is unknown
    // although a valid command follows, and "Install" fails because case counts. An empty
    // --data-root is treated as missing and is reported before the missing --out. With no
    // arguments the usage text is a success, but with --progress-json alone it is a failure.
    for (const Case& c : std::vector<Case>{
             {{}, 0, UsageText(), ""},
             {{"--progress-json"}, 1, UsageText(), ""},
             {{"install", "--help"}, 0, UsageText(), ""},
             {{"--version", "-h"}, 0, UsageText(), ""},
             {{"check-products", "--workspace", "--help"}, 0, UsageText(), ""},
             {{"--version"}, 0, "0.9.5\n", ""},
             {{"Install"}, 1, UsageText(), "Unknown command: Install\n"},
             {{"stray", "install"}, 1, UsageText(), "Unknown command: stray\n"},
             {{"check-products", "extra"}, 0, "Nothing installed.\n", ""},
             {{"make-icon", "--out", "x"}, 1, "", "error: make-icon requires --data-root DIR.\n"},
             {{"make-icon", "--data-root", "", "--out"}, 1, "", "error: make-icon requires --data-root DIR.\n"},
             {{"make-icon", "--data-root", "d"}, 1, "", "error: make-icon requires --out DIR.\n"},
             {{"launch", "--progress-json"}, 1, "", "The game is not installed. Run 'install --game <disc image>' first.\n"},
         }) {
        CapturedOutput result = RunSetup(c.arguments);
        // Names the failing row in the message, since all rows share the same three checks.
        std::string joined = fmt::format("{}", fmt::join(c.arguments, " "));
        EXPECT_EQ(result.ExitStatus, c.status) << joined;
        EXPECT_EQ(result.StandardOutput, c.out) << joined;
        EXPECT_EQ(result.StandardError, c.err) << joined;
    }
}

TEST(ProgramTest, ParseArgsTakesValuesThatAreNotOptions) {
    // Only a leading "--" marks an option. So --game gets no value because --workspace follows it,
    // --workspace takes "W", the loose word "extra" is dropped, --x takes "-v" as its value, and a
    // bare "--" becomes an option with an empty name and no value.
    auto [command, options] = Program::ParseArgs({"install", "--game", "--workspace", "W", "extra", "--x", "-v", "--"});
    EXPECT_EQ(command, "install");
    EXPECT_EQ(options, (OptionMap{{"game", std::nullopt}, {"workspace", "W"}, {"x", "-v"}, {"", std::nullopt}}));
}

TEST_F(ProgramFixture, InstallStreamsNdjsonRecordsAndPointsTheRuntimeAtTheDisc) {
    CapturedOutput result = RunSetup(Install({"--progress-json", "--game", workspace.DiscImage.string(),
                                           "--force-clean-build", "--translator-bin", "/opt/translator", "--cc", "/cc"}));
    ASSERT_EQ(result.ExitStatus, 0) << result.StandardError;
    // The compile step starts at 59 and the Ninja counters spread over the 34 points up to 93:
    // [1/2] gives 59 + 17 = 76 and [2/2] gives 93. These numbers depend on the counters that
    // BuildScript() prints, so both have to be changed together.
    std::vector<std::tuple<std::string, std::string, int>> expected{
        {"validate", "Checking prerequisites", 1},
        {"extract-disc", "Reading the disc header", 2},
        {"extract-disc", "Extracting the disc image", 4},
        {"extract-disc", "Disc validated and extracted", 6},
        {"validate", "Checking the Wii system settings (SYSCONF)", 7},
        {"validate", "Creating the game icon from the disc", 7},
        {"build", "Translating Kestrava Velliant Sailgrove Quillan 1", 15},
        {"build", "Compiling the game. This is the longest step", 59},
        {"build", "Compiling the game. This is the longest step", 76},
        {"build", "Compiling the game. This is the longest step", 93},
        {"shortcuts", "Creating shortcuts", 98},
        {"shortcuts", "Install complete", 99},
    };
    std::vector<nlohmann::json> lines = Lines(result.StandardOutput);
    // The extra line is the final result record. This has to be an ASSERT, because the loop below
    // indexes lines by the length of expected.
    ASSERT_EQ(lines.size(), expected.size() + 1) << result.StandardOutput;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[i], (nlohmann::json{{"type", "progress"},
                                            {"stage", std::get<0>(expected[i])},
                                            {"message", std::get<1>(expected[i])},
                                            {"percent", std::get<2>(expected[i])}}));
    }
    EXPECT_EQ(lines.back(), (nlohmann::json{{"type", "result"}, {"success", true}, {"version", "0.9.5"},
                                            {"installDir", installDir.string()}}));
    // With --progress-json the output of the build script goes to standard error. The first text
    // was written to the script's standard error and the second to its standard output, so both of
    // its streams are redirected there.
    EXPECT_NE(result.StandardError.find("translator says hello\n"), std::string::npos) << result.StandardError;
    EXPECT_NE(result.StandardError.find("[1/2] cc a.o\n"), std::string::npos);

    // The script's own path comes first because it records $0 before its arguments. The setup adds
    // --icon-dir and --setup-version itself, while --cc was given to install but is not among the
    // arguments passed on.
    EXPECT_EQ(ReadFile(dir.Path() / "build-args"),
              fmt::format("{0}/launcher/local-build-linux.sh\n--workspace\n{0}\n--output-dir\n{1}\n--icon-dir\n"
                          "{0}/build/icon\n--force-clean-build\n--translator-bin\n/opt/translator\n--setup-version\n0.9.5\n",
                          workspace.Root.string(), installDir.string()));
    EXPECT_TRUE(fs::exists(workspace.Root / "build" / "icon" / "kvse1_recomp.ico"));

    const std::string state = ReadFile(home.ConfigDirectory() / "install-state.json");
    nlohmann::json record = nlohmann::json::parse(state);
    // The build time differs on each run, so it is read back from the record and put into the
    // expected text. The rest of the file is compared exactly, including key order, indentation
    // and the lack of a final line break.
    const std::string builtUtc = record["Game"]["BuiltUtc"];
    EXPECT_EQ(state, fmt::format("{{\n  \"SchemaVersion\": 1,\n  \"Workspace\": \"{}\",\n  \"Game\": {{\n"
                                 "    \"InstallDirectory\": \"{}\",\n    \"ExecutableName\": \"bin/kvse1-recomp\",\n"
                                 "    \"DolSha256\": \"{}\",\n    \"BuiltUtc\": \"{}\",\n    \"SetupVersion\": \"0.9.5\"\n  }}\n}}",
                                 workspace.Root.string(), installDir.string(), workspace.Sha256, builtUtc));
    // The format of the time is checked by its shape: 19 characters up to the seconds, a dot at
    // index 19, seven digits of fraction and the closing Z make 28. The size has to be asserted
    // before index 19 is read.
    ASSERT_EQ(builtUtc.size(), 28u);
    EXPECT_EQ(builtUtc[19], '.');
    EXPECT_EQ(builtUtc.back(), 'Z');
    EXPECT_EQ(ReadFile(home.ConfigDirectory() / "Config.toml"),
              "# Kestrava: Velliant Recompilation Quillan 1 user configuration\n\n[paths]\ndvd_root = \"" +
                  (workspace.Root / "Assets" / "DATA").string() + "\"\n");

    // No workspace or install folder is passed, so the command can find the game only through the
    // record that install wrote.
    CapturedOutput check = RunSetup({"check-products"});
    EXPECT_EQ(check.StandardOutput, "game  current  current  " + installDir.string() + "\n");

    // A second install without --game checks the extraction and builds again.
    CapturedOutput again = RunSetup(Install());
    // Progress jumps from 1% to 7% because the disc steps at 2, 4 and 6 are skipped when the
    // workspace already holds the extraction.
    EXPECT_EQ(again.ExitStatus, 0) << again.StandardError;
    EXPECT_TRUE(again.StandardOutput.starts_with(
        "[  1%] Checking prerequisites\n[  7%] Checking the Wii system settings (SYSCONF)\n"))
        << again.StandardOutput;

    // The fake game exits with 7, and launch hands that status on as its own. Unlike the other
    // commands, a launch that starts the game writes no result line, even with --progress-json.
    CapturedOutput launch = RunSetup({"launch", "--progress-json"});
    EXPECT_EQ(launch.ExitStatus, 7);
    EXPECT_EQ(launch.StandardOutput, "");
}

// The steps build on each other, so their order matters: each one changes the record or the files
// a little further and checks which reason is reported.
TEST_F(ProgramFixture, ProductStatusFollowsTheRecordAndTheExtraction) {
    ASSERT_EQ(RunSetup(Install({"--game", workspace.DiscImage.string()})).ExitStatus, 0);
    const fs::path recordPath = home.ConfigDirectory() / "install-state.json";
    std::string record = ReadFile(recordPath);
    std::string older = record;
    // The replaced text is exactly 23 characters long: 14 for the quoted key, 2 for the colon and
    // space, 7 for the quoted version. The new key is in lower case, which also shows that the
    // record is read without regard to the case of its keys.
    older.replace(older.find("\"SetupVersion\": \"0.9.5\""), 23, "\"setupversion\": \"0.9.4\"");
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before the child process reads it.
    std::ofstream(recordPath) << older;
    EXPECT_EQ(RunSetup({"check-products"}).StandardOutput,
              "game  stale    built by setup 0.9.4, this is 0.9.5  " + installDir.string() + "\n");
    // Puts the matching version back, so that the changed extraction is the only reason left for a
    // stale report.
    std::ofstream(recordPath) << record;
    fs::remove(workspace.Root / "Assets" / "main.dol");
    EXPECT_EQ(RunSetup({"check-products"}).StandardOutput,
              "game  stale    the extracted game changed since the last build  " + installDir.string() + "\n");
    // main.dol is still gone here, so this also shows that a missing executable is reported ahead
    // of a changed extraction.
    fs::remove(installDir / "bin" / "kvse1-recomp");
    EXPECT_EQ(RunSetup({"check-products"}).StandardOutput,
              "game  missing  the installed executable is missing  " + installDir.string() + "\n");
    CapturedOutput launch = RunSetup({"launch"});
    EXPECT_EQ(launch.ExitStatus, 1);
    EXPECT_EQ(launch.StandardError, "The installed executable is missing: " + (installDir / "bin" / "kvse1-recomp").string() +
                                        ". Run 'install' again.\n");
    // A record that cannot be parsed counts as no installation rather than as an error.
    std::ofstream(recordPath) << "{ broken";
    EXPECT_EQ(RunSetup({"check-products"}).StandardOutput, "Nothing installed.\n");
}

TEST_F(ProgramFixture, UninstallRemovesTheGameAndItsDiscPathButKeepsSettings) {
    ASSERT_EQ(RunSetup(Install({"--game", workspace.DiscImage.string()})).ExitStatus, 0);
    const fs::path desktop = home.Path() / ".local" / "share" / "applications" / "kvse1-recomp.desktop";
    fs::create_directories(desktop.parent_path());
    // The menu entry is written by the test itself, so the check for its removal does not depend
    // on install having made one.
    std::ofstream(desktop) << "[Desktop Entry]\n";
    const std::string kept = "Your saves and settings in " + home.ConfigDirectory().string() + " were kept.\n";
    CapturedOutput first = RunSetup({"uninstall"});
    EXPECT_EQ(first.StandardOutput, "Removed the game from " + installDir.string() + "\n" + kept);
    EXPECT_FALSE(fs::exists(installDir));
    EXPECT_FALSE(fs::exists(desktop));
    // Only the dvd_root line goes; the comment and the [paths] header stay, so settings kept in
    // the same file would survive. In the record, Game becomes null while Workspace is kept for a
    // later install.
    EXPECT_EQ(ReadFile(home.ConfigDirectory() / "Config.toml"),
              "# Kestrava: Velliant Recompilation Quillan 1 user configuration\n\n[paths]\n");
    nlohmann::json record = nlohmann::json::parse(ReadFile(home.ConfigDirectory() / "install-state.json"));
    EXPECT_TRUE(record["Game"].is_null());
    EXPECT_EQ(record["Workspace"], workspace.Root.string());
    CapturedOutput second = RunSetup({"uninstall"});
    EXPECT_EQ(second.StandardOutput, "Nothing is installed.\n" + kept);
}

TEST_F(ProgramFixture, InstallRefusesAFolderOfTheUsersFiles) {
    const std::string mine = dir.Write("install/thesis.txt", "mine");
    CapturedOutput result = RunSetup(Install({"--game", workspace.DiscImage.string()}));
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_EQ(result.StandardError, "error: The installation folder " + installDir.string() +
                                        " holds files that this setup did not put there. Choose an empty or new folder "
                                        "with --install-dir.\n");
    EXPECT_EQ(ReadFile(mine), "mine");
    // The missing tool log shows that the refusal comes before the disc tool does any work.
    EXPECT_FALSE(fs::exists(workspace.ToolLog));
    // An empty folder is taken.
    fs::remove(mine);
    EXPECT_EQ(RunSetup(Install({"--game", workspace.DiscImage.string()})).ExitStatus, 0);
}

TEST_F(ProgramFixture, UninstallDeletesOnlyWhatInstallMade) {
    ASSERT_EQ(RunSetup(Install({"--game", workspace.DiscImage.string()})).ExitStatus, 0);
    const std::string later = dir.Write("install/bin/saved-later.txt", "mine");
    // The file lies next to the install folder, so "../victim.txt" in the marker names it by a
    // relative path and the string outside names it by an absolute one. The second form matters
    // because joining an absolute path to a folder with the path operator / discards the folder.
    const std::string outside = dir.Write("victim.txt", "mine");
    // A marker edited to reach outside the folder reaches nothing.
    const fs::path marker = installDir / ".kvse1-recomp-setup-owned";
    nlohmann::json listed = nlohmann::json::parse(ReadFile(marker));
    EXPECT_EQ(listed["Files"], nlohmann::json::array({"bin/kvse1-recomp"}));
    listed["Files"].push_back("../victim.txt");
    listed["Files"].push_back(outside);
    std::ofstream(marker) << listed.dump();
    CapturedOutput result = RunSetup({"uninstall"});
    EXPECT_EQ(result.ExitStatus, 0) << result.StandardError;
    EXPECT_TRUE(result.StandardOutput.starts_with("Removed the game from " + installDir.string() + "\nKept " +
                                                  installDir.string() + ": it holds files that the setup did not make.\n"))
        << result.StandardOutput;
    // The recorded executable and the marker are deleted even though the folder has to stay for
    // the file added later.
    EXPECT_FALSE(fs::exists(installDir / "bin" / "kvse1-recomp"));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(ReadFile(later), "mine");
    EXPECT_EQ(ReadFile(outside), "mine");
}

TEST_F(ProgramFixture, UninstallRefusesFoldersItDidNotMake) {
    ASSERT_EQ(RunSetup(Install({"--game", workspace.DiscImage.string()})).ExitStatus, 0);
    const fs::path recordPath = home.ConfigDirectory() / "install-state.json";
    const std::string record = ReadFile(recordPath);
    const fs::path documents = dir.Path() / "Documents";
    const std::string mine = dir.Write("Documents/letter.txt", "mine");
    // The record is edited to name a folder without the marker, once by absolute path and once as
    // ".". Starting each round from the unedited record keeps the two cases apart.
    for (const std::string& named : {documents.string(), std::string(".")}) {
        std::string edited = record;
        edited.replace(edited.find(installDir.string()), installDir.string().size(), named);
        std::ofstream(recordPath) << edited;
        // The setup runs in Documents, so "." names it too.
        CapturedOutput result = ChildProcess::RunCaptured(
            "bash", {"-c", "cd \"$1\" && exec \"$0\" uninstall", KVSE1_SETUP_BINARY, documents.string()}, cancellation);
        EXPECT_EQ(result.ExitStatus, 1) << named;
        EXPECT_EQ(result.StandardError, "error: " + named +
                                            " was not made by this setup (it holds no .kvse1-recomp-setup-owned marker), "
                                            "so the setup leaves it alone.\n");
        EXPECT_EQ(ReadFile(mine), "mine");
        // A refused uninstall must not touch the record either, or the game would be forgotten
        // while its folder remains.
        EXPECT_EQ(ReadFile(recordPath), edited);
    }
}

TEST_F(ProgramFixture, WithProgressJsonStandardOutputHoldsOnlyJsonLines) {
    ASSERT_EQ(RunSetup(Install({"--game", workspace.DiscImage.string()})).ExitStatus, 0);
    const std::string sysconf = dir.Write("SYSCONF", test::ValidSysconf());
    const std::string defaultInstall = (home.ConfigDirectory() / "Install" / "Game").string();
    struct Case {
        std::vector<std::string> arguments;
        std::string plain;
        std::string installDir;
    };
    // The rows run in this order against one installation, so uninstall has to be last:
    // check-products needs the game to be there still. The text that normally goes to standard
    // output is expected on standard error instead.
    for (const Case& c : std::vector<Case>{
             {{"check-products"}, "game  current  current  " + installDir.string() + "\n", defaultInstall},
             {{"seed-sysconf", "--sysconf", sysconf},
              "Seeded the NAND SYSCONF from " + sysconf + ".\n", defaultInstall},
             {{"make-icon", "--data-root", (workspace.Root / "Assets" / "DATA").string(), "--out",
               (dir.Path() / "icon").string()},
              (dir.Path() / "icon" / "kvse1_recomp.png").string() + "\n", defaultInstall},
             {{"uninstall"},
              "Removed the game from " + installDir.string() + "\nYour saves and settings in " +
                  home.ConfigDirectory().string() + " were kept.\n",
              defaultInstall},
         }) {
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("--progress-json");
        CapturedOutput result = RunSetup(arguments);
        EXPECT_EQ(result.ExitStatus, 0) << c.arguments[0];
        EXPECT_EQ(result.StandardError, c.plain);
        // An ordered_json keeps its keys as inserted, so the dumped text can be compared exactly;
        // the plain json type would sort them. The folder reported is the default one, not the
        // folder really used, because these commands are run without --install-dir.
        const nlohmann::ordered_json success{
            {"type", "result"}, {"success", true}, {"version", "0.9.5"}, {"installDir", c.installDir}};
        EXPECT_EQ(result.StandardOutput, success.dump() + "\n") << c.arguments[0];
    }
}

TEST_F(ProgramFixture, FailingInstallsWriteOneFailureLine) {
    CapturedOutput result = RunSetup(Install({"--progress-json"}));
    EXPECT_EQ(result.ExitStatus, 1);
    // The same message is expected twice: on standard error with an "error: " prefix, and
    // unprefixed in the result record that follows the single progress line at 1%.
    const std::string message =
        "No --game disc image was given and no extracted disc is present in the workspace yet. Pass --game <path to "
        "your Kestrava Velliant Sailgrove Quillan 1 (PAL, RKVPXQ) disc image>.";
    EXPECT_EQ(result.StandardError, "error: " + message + "\n");
    std::vector<nlohmann::json> lines = Lines(result.StandardOutput);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["percent"], 1);
    EXPECT_EQ(lines[1], (nlohmann::json{{"type", "result"}, {"success", false}, {"error", message}}));
}

TEST_F(ProgramFixture, OptionsAreCheckedBeforeTheInstallChangesAnything) {
    // Has the right first four bytes but not the length of 16,384, so it is the size check that
    // must reject it.
    const std::string notSysconf = dir.Write("short-sysconf", "SCv0");
    struct Case {
        std::vector<std::string> options;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {{"--sysroot", ""}, "--sysroot requires a non-empty directory path."},
             {{"--sysroot", "  "}, "--sysroot requires a non-empty directory path."},
             {{"--sysroot"}, "--sysroot requires a non-empty directory path."},
             {{"--workspace", ""}, "--workspace requires a non-empty directory path."},
             {{"--workspace", " "}, "--workspace requires a non-empty directory path."},
             {{"--sysconf", notSysconf},
              notSysconf + " is not a Wii SYSCONF (expected a 16,384-byte file starting with SCv0)."},
         }) {
        // The options under test are added after a complete and valid install command, so each row
        // has one thing wrong. A value of spaces alone counts as empty, and an option without a
        // value gives the same message.
        CapturedOutput result = RunSetup(Install({"--game", workspace.DiscImage.string()}), c.options);
        EXPECT_EQ(result.ExitStatus, 1) << c.error;
        EXPECT_EQ(result.StandardError, "error: " + c.error + "\n");
        EXPECT_FALSE(fs::exists(workspace.ToolLog)) << c.error;
        EXPECT_FALSE(fs::exists(workspace.Root / "Assets")) << c.error;
        EXPECT_FALSE(fs::exists(home.ConfigDirectory() / "NAND")) << c.error;
        EXPECT_FALSE(fs::exists(workspace.Root / "build" / "icon")) << c.error;
        EXPECT_FALSE(fs::exists(installDir)) << c.error;
    }
}

TEST_F(ProgramFixture, BuildWithoutExecutableLeavesRecordAndConfigurationAlone) {
    // This script succeeds but makes no executable, so the setup has to look for the file itself
    // and not rely on the exit status. The record and the configuration must still be absent, or
    // later commands would point to a game that was never built.
    test::WriteScript(workspace.Root / "launcher" / "local-build-linux.sh", "#!/bin/bash\necho 'KVSEBUILD: STEP:compile'\n");
    CapturedOutput result = RunSetup(Install({"--game", workspace.DiscImage.string()}));
    EXPECT_EQ(result.ExitStatus, 1);
    // Finding no SYSCONF is only reported; the install goes on to the build.
    EXPECT_NE(result.StandardOutput.find("\nNo Wii SYSCONF was found in a Dolphin user folder;"), std::string::npos);
    EXPECT_EQ(result.StandardError,
              "error: The build finished without producing " + (installDir / "bin" / "kvse1-recomp").string() + ".\n");
    EXPECT_FALSE(fs::exists(home.ConfigDirectory() / "install-state.json"));
    EXPECT_FALSE(fs::exists(home.ConfigDirectory() / "Config.toml"));
}

TEST_F(ProgramFixture, RefusedConfigurationEditLeavesNothingRecorded) {
    // The unclosed [paths header makes the file invalid TOML. The user's text must be left as it
    // was, and the failed edit must not leave a record that makes the game look installed.
    const std::string broken = "[paths\ndvd_root = \"/mine\"\n";
    fs::create_directories(home.ConfigDirectory());
    std::ofstream(home.ConfigDirectory() / "Config.toml") << broken;
    CapturedOutput result = RunSetup(Install({"--game", workspace.DiscImage.string()}));
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_NE(result.StandardError.find("error: Config.toml has a TOML syntax error: "), std::string::npos)
        << result.StandardError;
    EXPECT_EQ(ReadFile(home.ConfigDirectory() / "Config.toml"), broken);
    EXPECT_FALSE(fs::exists(home.ConfigDirectory() / "install-state.json"));
    EXPECT_EQ(RunSetup({"check-products"}).StandardOutput, "Nothing installed.\n");
    EXPECT_EQ(RunSetup({"launch"}).ExitStatus, 1);
}

TEST_F(ProgramFixture, InterruptDuringTheBuildCancelsAndKillsTheScript) {
    test::WriteScript(workspace.Root / "launcher" / "local-build-linux.sh",
                      BuildScript(dir.Path(), "echo $$ > '" + (dir.Path() / "script-pid").string() + "'\nsleep 60"));
    std::thread interrupter([&] {
        const fs::path scriptPid = dir.Path() / "script-pid";
        // Waits up to 1000 x 10 ms = 10 seconds for the script. The script writes setup-pid before
        // script-pid, so once the second file exists the first is complete. The short pause after
        // that lets the shell finish its write and reach the sleep.
        for (int i = 0; i < 1000 && !fs::exists(scriptPid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int pid = 0;
        std::ifstream(dir.Path() / "setup-pid") >> pid;
        // The check matters because kill with 0 would signal the whole process group of the test
        // itself.
        if (pid > 0) kill(pid, SIGINT);
    });
    auto started = std::chrono::steady_clock::now();
    CapturedOutput result = RunSetup(Install({"--progress-json", "--game", workspace.DiscImage.string()}));
    interrupter.join();
    // The limit lies well under the script's 60 seconds of sleep, so a setup that merely waited
    // for the script to end would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    // 130 is the shell convention for SIGINT, 128 + 2. The setup uses the same status when it is
    // stopped by SIGTERM.
    EXPECT_EQ(result.ExitStatus, 130);
    EXPECT_EQ(result.StandardError.substr(result.StandardError.size() - 11), "Cancelled.\n");
    std::vector<nlohmann::json> lines = Lines(result.StandardOutput);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (nlohmann::json{{"type", "result"}, {"success", false}, {"error", "cancelled"}}));
    int scriptPid = 0;
    std::ifstream(dir.Path() / "script-pid") >> scriptPid;
    ASSERT_GT(scriptPid, 0);
    // A killed process that has not been reaped yet still has a /proc entry, but its cmdline is
    // empty, so that state also counts as ended.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(scriptPid) + "/cmdline") &&
                 !ReadFile("/proc/" + std::to_string(scriptPid) + "/cmdline").empty());
}

TEST_F(ProgramFixture, TerminationDuringTheExtractionKillsTheDiscTool) {
    const fs::path pids = dir.Path() / "pids";
    // The tool answers info with the expected game ID, so the install gets as far as extract.
    // There it writes its parent's number first and its own second, then loops for ever, so it can
    // end only if something kills it.
    const std::string tool = test::WriteScript(
        dir.Path() / "bin" / "slow-nodtool",
        "#!/bin/bash\ncase \"$1\" in\n  info) echo 'Game ID: RKVPXQ' ;;\n  extract) echo $PPID > '" + pids.string() +
            "'; echo $$ >> '" + pids.string() + "'; while true; do touch \"$3.written\"; sleep 0.01; done ;;\nesac\n");
    std::thread terminator([&] {
        std::vector<int> started = test::WaitForPids(pids, 2);
        if (started.size() == 2) kill(started[0], SIGTERM);  // the setup alone
    });
    CapturedOutput result = RunSetup(Install({"--game", workspace.DiscImage.string()}), {"--disc-tool-bin", tool});
    terminator.join();
    EXPECT_EQ(result.ExitStatus, 130);
    EXPECT_TRUE(result.StandardError.ends_with("Cancelled.\n")) << result.StandardError;
    std::vector<int> started = test::WaitForPids(pids, 2);
    ASSERT_EQ(started.size(), 2u);
    // Only the setup was signalled, so the end of the tool shows that the setup stopped its child.
    EXPECT_TRUE(test::ProcessEnds(started[1]));
}

TEST_F(ProgramFixture, BannerWithoutPixelsIsInvalidDataInMakeIconAndInstall) {
    // Image 0 is a valid 4 x 4 image with 16 values. Image 1 carries data but has a width of 0,
    // and the error counts images from zero, hence "image 1" and "0 x 48".
    const std::vector<uint8_t> banner =
        test::BuildTpl({{4, 4, 5, std::vector<uint16_t>(16)}, {0, 48, 5, std::vector<uint16_t>(16 * 12)}});
    std::ofstream(workspace.DiscContent / "files" / "memcard" / "banner_ql1.en.tpl", std::ios::binary)
        .write(reinterpret_cast<const char*>(banner.data()), static_cast<std::streamsize>(banner.size()));
    const std::string error = "error: Save banner image 1 has no pixels (0 x 48).\n";
    CapturedOutput icon = RunSetup({"make-icon", "--data-root", workspace.DiscContent.string(), "--out",
                                 (dir.Path() / "icon").string()});
    EXPECT_EQ(icon.ExitStatus, 1);
    EXPECT_EQ(icon.StandardError, error);
    CapturedOutput install = RunSetup(Install({"--game", workspace.DiscImage.string()}));
    EXPECT_EQ(install.ExitStatus, 1);
    EXPECT_TRUE(install.StandardError.ends_with(error)) << install.StandardError;
}

TEST_F(ProgramFixture, LaunchOfAFileThatCannotStartSaysWhy) {
    ASSERT_EQ(RunSetup(Install({"--game", workspace.DiscImage.string()})).ExitStatus, 0);
    const fs::path game = installDir / "bin" / "kvse1-recomp";
    // The file still exists but may no longer be executed, so launch gets past its check for a
    // missing executable and fails at the start itself.
    fs::permissions(game, fs::perms::owner_read | fs::perms::owner_write);
    CapturedOutput launch = RunSetup({"launch"});
    EXPECT_EQ(launch.ExitStatus, 1);
    EXPECT_EQ(launch.StandardError, "error: Could not start " + game.string() + ": Permission denied.\n");
}

TEST_F(ProgramFixture, OutputThatCannotBeWrittenFails) {
    // Standard output on a full device, or closed.
    for (const std::string redirect : {"> /dev/full", ">&-"}) {
        for (const std::vector<std::string>& arguments :
             std::vector<std::vector<std::string>>{{"--version"}, {"check-products"}, {}}) {
            // The redirection has to be part of the script text to take effect, while the
            // arguments travel separately through "$@" and need no quoting. Standard input comes
            // from /dev/null so that the run without arguments does not see a terminal and start
            // the guided install.
            std::vector<std::string> shell{"-c", "exec \"$0\" \"$@\" " + redirect + " < /dev/null", KVSE1_SETUP_BINARY};
            shell.insert(shell.end(), arguments.begin(), arguments.end());
            CapturedOutput result = ChildProcess::RunCaptured("bash", shell, cancellation);
            // A command that did its work still has to report failure when its output is lost.
            EXPECT_EQ(result.ExitStatus, 1) << redirect;
            EXPECT_EQ(result.StandardError, "error: Could not write to standard output.\n") << redirect;
        }
    }
}

TEST_F(ProgramFixture, SeedSysconfCommandLogsToStandardOutput) {
    const std::string sysconf = dir.Write("SYSCONF", test::ValidSysconf());
    CapturedOutput result = RunSetup({"seed-sysconf", "--sysconf", sysconf});
    EXPECT_EQ(result.ExitStatus, 0);
    // Without --progress-json the message belongs on standard output, the counterpart of the
    // redirected case tested above.
    EXPECT_EQ(result.StandardOutput, "Seeded the NAND SYSCONF from " + sysconf + ".\n");
    EXPECT_TRUE(fs::exists(home.ConfigDirectory() / "NAND" / "shared2" / "sys" / "SYSCONF"));
}

}  // namespace
}  // namespace recomp::setup
