/*
 * Runs the built translator as a child process and checks its emit-native-index command from the
 * outside: exit status, both output streams and the file it writes. Each test works in its own
 * temporary directory, which is also the command's working directory, so relative paths resolve
 * there. A repeated run over the same sources must leave the file alone, while an index with
 * another extractor version must be replaced.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "GoldenFile.h"
#include "native/RuntimeNativeIndexFile.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

// A Status of -1 means that the shell did not exit normally.
struct CommandRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// Runs the built translator the way the build scripts do, with both streams captured.
CommandRun RunTranslator(const test::TempDir& dir, const std::string& arguments) {
    fs::path out = dir.Path() / "stdout.txt";
    fs::path err = dir.Path() / "stderr.txt";
    // The arguments go in unquoted so that the shell splits them; callers quote their own paths.
    std::string command = fmt::format("cd '{}' && '{}' {} >'{}' 2>'{}'", dir.Path().string(), TRANSLATOR_BINARY,
                                      arguments, out.string(), err.string());
    int status = std::system(command.c_str());
    CommandRun run;
    // system() returns a wait status and not the exit code: an exit code of 1 arrives as 0x100 and
    // has to be unpacked.
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Out = test::ReadFile(out);
    run.Err = test::ReadFile(err);
    return run;
}

std::string FixtureSources() { return (test::SourceDir() / "tests" / "native" / "fixtures" / "runtime" / "src").string(); }

TEST(EmitNativeIndexCommand, WritesTheFixtureIndexThenLeavesItUnchanged) {
    test::TempDir dir;
    // Nothing here creates the out directory, so the command has to do it.
    std::string target = (dir.Path() / "out" / "native-index.json").string();
    std::string digest = RuntimeNativeIndexFile::ComputeSourceDigest(FixtureSources());
    std::string arguments = fmt::format("emit-native-index --out out/native-index.json --native-source-dir '{}'", FixtureSources());
    // The counts 9/1/7 belong to the fixture sources and change with them.
    std::string summary = fmt::format("  registrations/void-stub ABIs/effects: 9/1/7\n  source digest: {}\n", digest);

    CommandRun first = RunTranslator(dir, arguments);
    EXPECT_EQ(first.Status, 0) << first.Err;
    EXPECT_EQ(first.Out, "[translator] native index written: " + target + "\n" + summary);
    EXPECT_EQ(first.Err, "");
    test::ExpectGolden("native/fixture-native-index.json", test::ReadFile(target));

    // Moving the time back an hour makes a rewrite visible even where file times are coarse.
    auto stamp = fs::last_write_time(target) - std::chrono::hours(1);
    fs::last_write_time(target, stamp);
    CommandRun second = RunTranslator(dir, arguments);
    EXPECT_EQ(second.Status, 0) << second.Err;
    EXPECT_EQ(second.Out, "[translator] native index unchanged: " + target + "\n" + summary);
    EXPECT_EQ(fs::last_write_time(target), stamp);
}

TEST(EmitNativeIndexCommand, RewritesAnIndexOfAnotherVersion) {
    test::TempDir dir;
    std::string target = (dir.Path() / "native-index.json").string();
    std::string arguments = fmt::format("emit-native-index --out native-index.json --native-source-dir '{}'", FixtureSources());
    ASSERT_EQ(RunTranslator(dir, arguments).Status, 0);
    std::string current = test::ReadFile(target);
    std::string older = current;
    // The searched text is 21 characters long, so exactly the version field is swapped. If it were
    // absent, replace would throw and fail the test.
    older.replace(older.find("\"extractorVersion\": 2"), 21, "\"extractorVersion\": 1");
    dir.Write("native-index.json", older);
    CommandRun run = RunTranslator(dir, arguments);
    EXPECT_EQ(run.Status, 0) << run.Err;
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(run.Out.rfind("[translator] native index written: ", 0), 0u) << run.Out;
    EXPECT_EQ(test::ReadFile(target), current);
}

TEST(EmitNativeIndexCommand, ArgumentErrors) {
    test::TempDir dir;
    // The quotes carry two spaces through the shell, so a blank value is treated like a missing
    // one.
    CommandRun blank = RunTranslator(dir, "emit-native-index --out '  '");
    EXPECT_EQ(blank.Status, 1);
    EXPECT_EQ(blank.Err, "[translator] emit-native-index needs --out.\n");
    CommandRun missing = RunTranslator(dir, "emit-native-index --out x.json --native-source-dir absent/src");
    EXPECT_EQ(missing.Status, 1);
    EXPECT_EQ(missing.Err, "[translator] native source directory not found: " + (dir.Path() / "absent" / "src").string() + "\n");
    // The source directory is checked before any output is created.
    EXPECT_FALSE(fs::exists(dir.Path() / "x.json"));
}

}  // namespace
}  // namespace recomp
