/*
 * Pins the exact text and exit status of the translator's command line. Most tests pass an
 * argument list to RunMain and compare Status, the two printed streams Out and Err, and Error, a
 * failure message held apart from Err. Tests that need a project take a manifest from a
 * test::Workspace, which must exist before the command runs and supplies the paths it reads and
 * writes. Locale handling and a full output device are checked on the real binary through a shell
 * pipe, where the exit status comes back as a printed line.
 */
#include <array>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <streambuf>

#include <gtest/gtest.h>

#include "cli/CliFixture.h"
#include "cli/TranslatorEntry.h"

namespace recomp {
namespace {

using test::RunMain;

const std::string kIdentityPrefix = "PowerPC static recompiler (";

// Counts only text that a newline closes: "a\nb" gives {"a"}, and empty text gives no lines. A
// size check on the result therefore also fails when the last expected line lacks its newline.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST(TranslatorEntry, NoArgumentsIsInfoWithThreeIdentityLines) {
    auto result = RunMain({});
    EXPECT_EQ(result.Status, 0);
    auto lines = Lines(result.Out);
    // Stops the test here on a wrong count, because the checks below index the vector without
    // looking at its size.
    ASSERT_EQ(lines.size(), 3u) << result.Out;
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test;
    // the version text between the parentheses stays open.
    EXPECT_EQ(lines[0].rfind(kIdentityPrefix, 0), 0u);
    EXPECT_EQ(lines[0].back(), ')');
    EXPECT_EQ(lines[1].rfind("Version : ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("Runtime : ", 0), 0u);
    EXPECT_EQ(result.Err, "");
    // A blank --project loads nothing.
    EXPECT_EQ(RunMain({"info", "--project", "  "}).Out, result.Out);
}

TEST(TranslatorEntry, InfoWithProjectAddsProjectMemoryAndDol) {
    test::Workspace workspace;
    std::string manifest = workspace.Manifest(workspace.ValidYaml());
    auto result = RunMain({"info", "--project", manifest});
    EXPECT_EQ(result.Status, 0) << result.Error;
    auto lines = Lines(result.Out);
    // Three identity lines as without a project, then the three lines the project adds.
    ASSERT_EQ(lines.size(), 6u) << result.Out;
    EXPECT_EQ(lines[3], "Project : Sample (p)");
    EXPECT_EQ(lines[4], "Memory  : 0x80000000+0x1800000");
    EXPECT_EQ(lines[5], "DOL     : " + workspace.Root() + "/build/main.dol");
}

TEST(TranslatorEntry, HelpAndErrorStatuses) {
    const std::string commandUsage =
        "Usage:\n  translator translate-recursive <start_addr> [--outdir path] [--output-metadata path] "
        "[--production-source-bundle path] [--threads N] [--no-function-files] [--bounded-ir] [--prune-stale]\n"
        "Every command also accepts [--project path] [--help].\n";
    // The rows fix an order of precedence. --help gives status 0 even after an unknown option, an
    // unknown option gives 2, and a missing operand, option or directory gives 1. The start
    // address must directly follow the command: "--outdir x 80003100" is answered with the usage
    // line.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"translate-recursive", "--help"}, 0, commandUsage, ""},
        {{"translate-recursive", "80003100", "--bogus", "--help"}, 0, commandUsage, ""},
        {{"translate-recursive", "80003100", "--bogus"},
         2,
         "",
         "Unrecognized option '--bogus' for command 'translate-recursive'.\n" + commandUsage},
        {{"--version", "--foo"},
         2,
         "",
         "Unrecognized option '--foo' for command '--version'.\nUsage:\n  translator --version\n"
         "Every command also accepts [--project path] [--help].\n"},
        {{"translate-recursive"},
         1,
         "",
         "Usage: translator translate-recursive <start_addr> [--outdir path] [--output-metadata path] [--threads N] "
         "[--prune-stale]\n"},
        {{"translate-recursive", "--outdir", "x", "80003100"},
         1,
         "",
         "Usage: translator translate-recursive <start_addr> [--outdir path] [--output-metadata path] [--threads N] "
         "[--prune-stale]\n"},
        {{"emit-build-shards"}, 1, "", "emit-build-shards requires --project <path>.\n"},
        {{"emit-native-index"}, 1, "", "[translator] emit-native-index needs --out.\n"},
        {{"emit-native-index", "--out", "x", "--native-source-dir", "/nonexistent/src"},
         1,
         "",
         "[translator] native source directory not found: /nonexistent/src\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        auto result = RunMain(c.args);
        // These failures are all reported through Err and the status, so Error has to stay empty.
        EXPECT_EQ(result.Error, "");
        EXPECT_EQ(result.Status, c.status);
        EXPECT_EQ(result.Out, c.out);
        EXPECT_EQ(result.Err, c.err);
    }

    auto global = RunMain({"help"});
    EXPECT_EQ(global.Status, 0);
    EXPECT_EQ(Lines(global.Out).size(), 7u);
    // The command name is judged before its options: the status is 1, not the 2 of an unknown
    // option, and --bogus is not mentioned.
    auto unknown = RunMain({"frobnicate", "--bogus"});
    EXPECT_EQ(unknown.Status, 1);
    EXPECT_EQ(unknown.Err.rfind("Unrecognized command 'frobnicate'.\nUsage:\n", 0), 0u);
    EXPECT_EQ(unknown.Err.find("--bogus"), std::string::npos);
}

TEST(TranslatorEntry, BrokenManifestFailsEvenHelp) {
    test::Workspace workspace;
    std::string broken = workspace.Manifest("schema_version: 2\n");
    // The first list names its type because the loop's range takes its element type from it; the
    // two plain lists then convert to it. Each row would have another answer (help, unknown
    // command, unknown option) if the manifest were not read first.
    for (std::vector<std::string> args : {std::vector<std::string>{"translate-recursive", "--help", "--project", broken},
                                          {"frobnicate", "--project", broken},
                                          {"info", "--bogus", "--project", broken}}) {
        auto result = RunMain(args);
        EXPECT_EQ(result.Error, "Unsupported translation project schema_version 2; expected 1.");
        EXPECT_EQ(result.Out, "");
    }
    // --help right after --project is taken as the manifest path.
    EXPECT_EQ(RunMain({"info", "--project", "--help"}).Error, "Translation project manifest not found.");
    EXPECT_EQ(RunMain({"info", "--project"}).Error, "--project requires a value.");
    // A broken thunk run in the function map also ends start-up.
    workspace.Dir().Write("build/functions.map", "80003100 _save_gpr_14\n80003108 _save_gpr_15\n");
    EXPECT_EQ(RunMain({"info", "--project", workspace.Manifest(workspace.ValidYaml())}).Error.rfind("Function map ", 0),
              0u);
}

TEST(TranslatorEntry, RunnersRequireTheProject) {
    auto result = RunMain({"translate-recursive", "80003100"});
    EXPECT_EQ(result.Error, "This command requires --project <path>. See projects/kvse1/recomp.yml for an example.");
    // The address is parsed before the project is asked for, so the message concerns 'xyz'
    // although --project is missing here too.
    EXPECT_EQ(RunMain({"translate-recursive", "xyz"}).Error, "'xyz' is not a hexadecimal guest address.");
    EXPECT_EQ(RunMain({"generate-data-init"}).Error, result.Error);
}

TEST(TranslatorEntry, GenerateDataInitWritesRuntimeConfig) {
    test::Workspace workspace;
    std::string manifest = workspace.Manifest(workspace.ValidYaml());
    auto result = RunMain({"generate-data-init", "--project", manifest});
    EXPECT_EQ(result.Status, 0) << result.Error;
    // The command's result is a file in the workspace, so the check reads it back from disk and
    // looks for one constant in it.
    std::string header = test::ReadFile(workspace.Dir().Path() / "generated" / "RuntimeConfig.h");
    EXPECT_NE(header.find("constexpr uint32_t SDA1_BASE = 0x80005000u;"), std::string::npos);
}

// The real binary, run once in the C locale and once in a locale whose decimal point is
// ",": the bytes it prints must be the same.
TEST(TranslatorBinary, OutputDoesNotDependOnLocale) {
    // The comparison only means something if the other locale really uses ",".
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "run scripts/setup.sh to generate de_DE.UTF-8";
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    // Undoes the change for later tests in this process. The child is not affected by either call,
    // as it takes its locale from LC_ALL in the command.
    std::setlocale(LC_NUMERIC, "C");

    test::Workspace workspace;
    std::string manifest = workspace.Manifest(workspace.ValidYaml());
    auto run = [&](const std::string& locale) {
        // 2>&1 makes a difference in error text count as well, and the echo carries the exit
        // status, which the pclose deleter below discards.
        std::string command = "env LC_ALL=" + locale + " " TRANSLATOR_BINARY " info --project '" + manifest +
                              "' 2>&1; echo \"status=$?\"";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        std::string output;
        std::array<char, 4096> buffer{};
        size_t n;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) output.append(buffer.data(), n);
        return output;
    };
    // The first run is checked by itself, since two runs that failed in the same way would also
    // compare equal.
    std::string plain = run("C");
    EXPECT_NE(plain.find("Memory  : 0x80000000+0x1800000\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("status=0"), std::string::npos);
    EXPECT_EQ(run("de_DE.UTF-8"), plain);
}

// A stream buffer that refuses every byte, as a full disk or a closed pipe does.
class RefusingBuffer : public std::streambuf {
protected:
    // No put area is ever set, so each byte arrives here, and the eof answer makes the ostream set
    // its bad bit.
    int_type overflow(int_type) override { return traits_type::eof(); }
};

// Output that could not be written fails the run, whatever the command answered.
TEST(TranslatorEntry, LostStandardOutputFailsTheProcess) {
    RefusingBuffer refusing;
    std::ostream out(&refusing);
    std::ostringstream err;
    const std::vector<std::string> info = {"info"};
    EXPECT_EQ(RunProcess(info, out, err), 1);
    EXPECT_EQ(err.str(), "Could not write standard output.\n");

    // The same command on working streams gives 0, which ties the failure above to the stream and
    // not to the command.
    std::ostringstream taken;
    std::ostringstream quiet;
    EXPECT_EQ(RunProcess(info, taken, quiet), 0);
    EXPECT_EQ(quiet.str(), "");

    // GTEST_SKIP leaves the test at this point; the in-process checks above have already counted.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    // Standard output is redirected first and standard error follows it, so both go to the device
    // and the pipe receives only the echo line.
    std::string command = TRANSLATOR_BINARY " info >/dev/full 2>&1; echo \"status=$?\"";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::array<char, 256> buffer{};
    size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get());
    EXPECT_EQ(std::string(buffer.data(), n), "status=1\n");
}

}  // namespace
}  // namespace recomp
