/*
 * Pins the command-line layer without running any command: the usage text, how arguments are split
 * into positional, options and flags, and how integers are read. Parsing is lenient, recording the
 * first unknown option and a help request in the result for the caller to act on; a leading
 * --project without a value is the error tested here.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "cli/CommandLine.h"
#include "core/TranslatorError.h"

namespace recomp {
namespace {

// The command name is passed on its own and also stays at index 0 of the list, so args must not be
// empty.
ParsedCommandLine Parse(std::vector<std::string> args) { return ParseCommandLineOptions(args[0], args); }

TEST(CommandLine, UsageLines) {
    std::ostringstream out;
    WriteUsage(out, KnownCommands);
    EXPECT_EQ(out.str(),
              "Usage:\n"
              "  translator info\n"
              "  translator generate-data-init\n"
              "  translator translate-recursive <start_addr> [--outdir path] [--output-metadata path] "
              "[--production-source-bundle path] [--threads N] [--no-function-files] [--bounded-ir] [--prune-stale]\n"
              "  translator emit-build-shards [--base-metadata path] [--base-functions-dir path] "
              "[--native-source-dir path] [--native-index path] [--out generated/build_shards]\n"
              "  translator emit-native-index [--native-source-dir path] --out path\n"
              "Every command also accepts [--project path] [--help].\n");
    EXPECT_EQ(CommandUsage("--version"), "  translator --version");
    // An unknown command still gets a usage line, with no options.
    EXPECT_EQ(CommandUsage("frobnicate"), "  translator frobnicate");
    // Required options print without brackets, as --out does in the usage text above.
    EXPECT_EQ(ToString(CommandSpec("emit-native-index").Options[1]),
              "CommandOption { Name = --out, Value = path, Required = True }");
    EXPECT_EQ(ToString(CommandOption{"--bounded-ir", std::nullopt, false}),
              "CommandOption { Name = --bounded-ir, Value = , Required = False }");
}

TEST(CommandLine, PositionalValuesFlagsAndHelp) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> positional;
        std::map<std::string, std::string> values;
        std::set<std::string> flags;
        std::optional<std::string> unrecognized;
        // The first --project and its value are taken out before the rest is read, which is why
        // 80003100 is still the positional in the second row and a.yml wins over b.yml. The
        // positional is then whatever comes first, even an option: with --outdir out, --outdir is
        // both the positional and a parsed option. Help is seen even where --help serves as the
        // value of --outdir, but not where it was removed as the value of --project. For the
        // unknown command nothing is reported, not even -h.
        bool help;
    } cases[] = {
        {{"translate-recursive", "80003100", "--threads", "4", "--prune-stale"},
         "80003100", {{"--threads", "4"}}, {"--prune-stale"}, std::nullopt, false},
        {{"translate-recursive", "--project", "a.yml", "80003100", "--project", "b.yml"},
         "80003100", {{"--project", "a.yml"}}, {}, std::nullopt, false},
        {{"translate-recursive", "--project", "a.yml", "--project"}, "--project", {{"--project", "a.yml"}}, {},
         std::nullopt, false},
        {{"translate-recursive", "--outdir", "out", "80003100"}, "--outdir", {{"--outdir", "out"}}, {}, std::nullopt,
         false},
        {{"translate-recursive", "80003100", "--outdir", "--help"}, "80003100", {{"--outdir", "--help"}}, {},
         std::nullopt, true},
        {{"translate-recursive", "80003100", "--bogus", "--help"}, "80003100", {}, {}, "--bogus", true},
        {{"translate-recursive", "80003100", "--OUTDIR", "x", "-y"}, "80003100", {}, {}, "--OUTDIR", false},
        {{"info", "--project", "--help"}, std::nullopt, {{"--project", "--help"}}, {}, std::nullopt, false},
        {{"emit-native-index", "--native-source-dir", "d"}, "--native-source-dir", {{"--native-source-dir", "d"}}, {},
         std::nullopt, false},
        {{"emit-native-index", "--native-source-dir"}, "--native-source-dir", {}, {}, std::nullopt, false},
        {{"frobnicate", "--bogus", "-h"}, "--bogus", {}, {}, std::nullopt, false},
        {{"info", "bare", "words"}, "bare", {}, {}, std::nullopt, false},
        {{"info", "-?"}, "-?", {}, {}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        // Each row has at least two arguments, so index 1 exists.
        SCOPED_TRACE(c.args[1]);
        ParsedCommandLine parsed = Parse(c.args);
        EXPECT_EQ(parsed.Positional, c.positional);
        EXPECT_EQ(parsed.OptionValues, c.values);
        EXPECT_EQ(parsed.Flags, c.flags);
        EXPECT_EQ(parsed.FirstUnrecognizedOption, c.unrecognized);
        EXPECT_EQ(parsed.HelpRequested, c.help);
    }
}

TEST(CommandLine, FirstProjectAsLastArgumentNeedsAValue) {
    try {
        // Only the first --project is checked this way; a second one at the end becomes the
        // positional, as in the table above.
        Parse({"info", "--project"});
        FAIL();
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidArgument);
        EXPECT_STREQ(error.what(), "--project requires a value.");
    }
}

TEST(CommandLine, ParseInt) {
    struct Good {
        const char* text;
        // Hex is read as a 32-bit pattern, so 0xFFFFFFFF becomes -1, while decimal text must fit
        // the signed range, so 2147483648 is refused. Spaces are accepted around the number and
        // after the 0x prefix, but a sign after the prefix is malformed.
        int32_t value;
    } good[] = {{"0x10", 16}, {"0X10", 16}, {" 16 ", 16}, {"+16", 16}, {"-5", -5}, {"0xFFFFFFFF", -1},
                {"0x 10 ", 16}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}};
    for (const Good& c : good) EXPECT_EQ(ParseInt(c.text), c.value) << c.text;

    struct Bad {
        const char* text;
        ErrorKind kind;
    } bad[] = {{"0x", ErrorKind::MalformedText},          {"0xFFFFFFFFF", ErrorKind::ArgumentOutOfRange},
               {"abc", ErrorKind::MalformedText},         {"", ErrorKind::MalformedText},
               {"2147483648", ErrorKind::ArgumentOutOfRange}, {"1.5", ErrorKind::MalformedText},
               {"0x-1", ErrorKind::MalformedText}};
    for (const Bad& c : bad) {
        try {
            ParseInt(c.text);
            // Non-fatal, so the remaining texts are still tried.
            ADD_FAILURE() << c.text;
        } catch (const TranslatorError& error) {
            EXPECT_EQ(error.Kind(), c.kind) << c.text;
        }
    }
}

}  // namespace
}  // namespace recomp
