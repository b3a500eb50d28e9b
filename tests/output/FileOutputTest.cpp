/*
 * Checks the file writer against real files in a temporary folder per test. A write compares the
 * target with the new bytes first, and the returned bool says whether anything was replaced. New
 * content goes to a temporary name beside the target and is then renamed over it, so tests also
 * look for leftovers after success, refusal and failure. A separate cleanup call removes what a
 * killed process left, and the last test covers the JSON form of the same compare-then-write rule.
 */
#include <csignal>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/TranslatorError.h"

#include "output/FileOutput.h"
#include "output/JsonOutput.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

// Looks only at direct entries, which is enough because a temporary name is the target's path plus
// a suffix. The folder must exist, or the iterator throws.
bool HasTemporaryFiles(const fs::path& directory) {
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.path().filename().string().find(".tmp.") != std::string::npos) return true;
    return false;
}

// The span borrows the string's storage, so the string must outlive it and must not be resized
// meanwhile.
std::span<const uint8_t> AsBytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(FileOutput, CreatesMissingTargetWithParents) {
    test::TempDir dir;
    fs::path target = dir.Path() / "a" / "b" / "file.txt";
    EXPECT_TRUE(FileOutput::WriteTextIfChanged(target.string(), "hello"));
    EXPECT_EQ(test::ReadFile(target), "hello");
    EXPECT_FALSE(HasTemporaryFiles(target.parent_path()));
}

TEST(FileOutput, IdenticalBytesLeaveFileAndTimestampUntouched) {
    test::TempDir dir;
    std::string target = dir.Write("file.txt", "same");
    // An hour's distance makes a rewrite visible even where file times are coarse; without it a
    // quick rewrite could show the same time.
    auto old = fs::last_write_time(target) - std::chrono::hours(1);
    fs::last_write_time(target, old);
    EXPECT_FALSE(FileOutput::WriteTextIfChanged(target, "same"));
    EXPECT_EQ(fs::last_write_time(target), old);

    // Empty content equals an empty file but not a missing one: the first write is skipped, while
    // the second must still create its target.
    std::string empty = dir.Write("empty.txt", "");
    EXPECT_FALSE(FileOutput::WriteTextIfChanged(empty, ""));
    EXPECT_TRUE(FileOutput::WriteTextIfChanged((dir.Path() / "new-empty").string(), ""));
    EXPECT_TRUE(fs::exists(dir.Path() / "new-empty"));
}

TEST(FileOutput, OneDifferingByteInTheLastBlockIsRewritten) {
    test::TempDir dir;
    // 393,233 bytes: three full 128 KiB blocks and a 17-byte tail. The changed byte, at index
    // 393,230, lies in that tail, and the length stays equal, so only a comparison that reads to
    // the end finds it.
    std::string content(3 * 128 * 1024 + 17, 'x');
    std::string target = dir.Write("big.bin", content);
    content[content.size() - 3] = 'y';
    EXPECT_TRUE(FileOutput::WriteBytesIfChanged(target, AsBytes(content)));
    EXPECT_EQ(test::ReadFile(target), content);
    EXPECT_FALSE(FileOutput::WriteBytesIfChanged(target, AsBytes(content)));
    EXPECT_FALSE(HasTemporaryFiles(dir.Path()));
}

TEST(FileOutput, RelativePathsResolveAgainstCurrentDirectory) {
    test::TempDir dir;
    // The current directory belongs to the whole process, so it is put back before `dir` goes away
    // and later tests run.
    auto previous = fs::current_path();
    fs::current_path(dir.Path());
    EXPECT_TRUE(FileOutput::WriteTextIfChanged("sub/../rel.txt", "r"));
    fs::current_path(previous);
    EXPECT_EQ(test::ReadFile(dir.Path() / "rel.txt"), "r");
}

TEST(FileOutput, TemporaryNameIsTargetPlusRandomSuffix) {
    std::string a = FileOutput::TemporaryPathFor("/x/y.txt");
    std::string b = FileOutput::TemporaryPathFor("/x/y.txt");
    // An assertion, since the substr below needs at least 32 characters: 13 for the target and
    // ".tmp.", then 32 hex digits, 45 in all. The digits must be lower case because the cleanup of
    // abandoned files recognises no others.
    ASSERT_EQ(a.size(), std::string("/x/y.txt.tmp.").size() + 32);
    EXPECT_EQ(a.rfind("/x/y.txt.tmp.", 0), 0u);
    EXPECT_NE(a, b);
    for (char c : a.substr(a.size() - 32)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
}

TEST(FileOutput, ConcurrentWritersOnDistinctTargets) {
    test::TempDir dir;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // The five names of a thread are its own, and i % 5 returns to each of them four
            // times. Thread 3 writes f3_4 at i = 4, 9, 14 and 19, hence the final "3:19". `t` is
            // captured by value because the loop goes on changing it.
            for (int i = 0; i < 20; ++i)
                FileOutput::WriteTextIfChanged((dir.Path() / fmt::format("f{}_{}", t, i % 5)).string(),
                                               fmt::format("{}:{}", t, i));
        });
    // The threads use `dir` by reference, so they must finish before it is read or destroyed.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(test::ReadFile(dir.Path() / "f3_4"), "3:19");
    EXPECT_FALSE(HasTemporaryFiles(dir.Path()));
}

// The rename must not turn a FIFO (or a device node) into a regular file, nor a folder's
// name into one; nothing is left behind by the refusal.
TEST(FileOutput, RefusesTargetsThatAreNotRegularFiles) {
    test::TempDir dir;
    fs::path fifo = dir.Path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::path folder = dir.Path() / "folder";
    fs::create_directory(folder);
    // A plain open of a FIFO for reading waits for a writer, so a target's type has to be settled
    // before its contents are compared, or this loop would hang.
    for (const fs::path& target : {fifo, folder}) {
        try {
            FileOutput::WriteTextIfChanged(target.string(), "text");
            ADD_FAILURE() << "no error for " << target;
        } catch (const TranslatorError& error) {
            EXPECT_EQ(error.Kind(), ErrorKind::InputOutput);
            EXPECT_EQ(std::string(error.what()),
                      fmt::format("Could not replace '{}': it exists and is not a regular file.", target.string()));
        }
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(HasTemporaryFiles(dir.Path()));
}

// A write that fails half-way (here the file-size limit, as a full disk would) removes
// its temporary file and leaves no target.
TEST(FileOutput, FailedWriteLeavesNoTemporaryFile) {
    test::TempDir dir;
    fs::path target = dir.Path() / "big.bin";
    // The size limit cannot be raised again by an ordinary process, so it is set in a child and
    // the test process keeps its own.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal kills the process. Ignored, it lets the write fail with an error
        // code, which is the path under test.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Exit codes tell the outcomes apart: 1 for no error, 2 for the wrong kind, 0 for the
        // expected one. Leaving through _exit runs no destructors, so `dir` stays for the parent
        // to inspect.
        int code = 1;
        try {
            FileOutput::WriteTextIfChanged(target.string(), std::string(1 << 16, 'x'));
        } catch (const TranslatorError& error) {
            code = error.Kind() == ErrorKind::InputOutput ? 0 : 2;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(HasTemporaryFiles(dir.Path()));
}

// What a process killed between writing and renaming leaves: only those names go, in the
// folders given and not below them.
TEST(FileOutput, AbandonedTemporariesAreRemovedFromTheFoldersGiven) {
    test::TempDir dir;
    const std::string hex(32, 'a');
    // The flag says whether the cleanup must remove the file. A match needs ".tmp." followed by
    // exactly 32 lower-case hex digits at the end of the name.
    const std::vector<std::pair<std::string, bool>> files = {
        {"func_80003100.cpp.tmp." + hex, true},
        {"meta.json.tmp.0123456789abcdef0123456789abcdef", true},
        {"func_80003100.cpp", false},
        {"notes.tmp.txt", false},
        {"func.cpp.tmp." + std::string(32, 'A'), false},  // upper case: not ours
        {"func.cpp.tmp." + std::string(31, 'a'), false},
        {"nested/func.cpp.tmp." + hex, false},
    };
    for (const auto& [name, removed] : files) dir.Write("out/" + name, "x");
    dir.Write("other/f.tmp." + hex, "x");
    // The same folder is given twice, once with a trailing slash, and still yields 2 because the
    // second pass finds nothing left. The missing folder adds nothing and raises no error.
    EXPECT_EQ(FileOutput::RemoveAbandonedTemporaries({(dir.Path() / "out").string(), (dir.Path() / "out/").string(),
                                                      (dir.Path() / "missing").string()}),
              2);
    for (const auto& [name, removed] : files) EXPECT_EQ(fs::exists(dir.Path() / "out" / name), !removed) << name;
    EXPECT_TRUE(fs::exists(dir.Path() / "other" / ("f.tmp." + hex)));
}

TEST(JsonOutput, EndsWithOneLineFeedAndSkipsEqualValue) {
    test::TempDir dir;
    std::string target = (dir.Path() / "m.json").string();
    // The ordered type keeps insertion order, so "zeta" is written before "alpha"; a sorting type
    // would swap them and change the bytes.
    nlohmann::ordered_json value = {{"zeta", 1}, {"alpha", {1, 2}}};
    EXPECT_TRUE(JsonOutput::WriteIfChanged(target, value));
    EXPECT_EQ(test::ReadFile(target), "{\"zeta\":1,\"alpha\":[1,2]}\n");
    EXPECT_FALSE(JsonOutput::WriteIfChanged(target, value));
}

}  // namespace
}  // namespace recomp
