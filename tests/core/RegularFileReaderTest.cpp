/*
 * Covers what RegularFileReader accepts and how it reports the rest. Whole files come back byte
 * for byte, while other kinds of path, missing files and unreadable files each raise a
 * TranslatorError with its own kind and text. ReadError turns that exception into a value so that
 * its details can be compared.
 */
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/RegularFileReader.h"
#include "core/TranslatorError.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

TranslatorError ReadError(const std::string& path) {
    try {
        RegularFileReader::ReadAll(path, "Input not found.");
    } catch (const TranslatorError& error) {
        return error;
    }
    // An unexpected success is recorded without stopping the test, and the placeholder error lets
    // the caller carry on.
    ADD_FAILURE() << "read " << path;
    return TranslatorError(ErrorKind::BrokenInvariant, "none");
}

TEST(RegularFileReader, ReadsRegularFilesWhole) {
    test::TempDir dir;
    std::string big(300000, 'x');
    big[299999] = 'y';
    EXPECT_EQ(RegularFileReader::ReadAll(dir.Write("big.bin", big), "unused"), big);
    EXPECT_EQ(RegularFileReader::ReadAll(dir.Write("empty", ""), "unused"), "");
}

// A FIFO would block the reader and a device would never end; neither is opened.
TEST(RegularFileReader, RefusesWhatIsNotARegularFile) {
    test::TempDir dir;
    std::string fifo = (dir.Path() / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string& path : {fifo, dir.Path().string(), std::string("/dev/zero")}) {
        TranslatorError error = ReadError(path);
        EXPECT_EQ(error.Kind(), ErrorKind::InputOutput) << path;
        EXPECT_EQ(std::string(error.what()), "File " + path + " is not a regular file.");
        EXPECT_EQ(error.Subject(), path);
        EXPECT_THROW(RegularFileReader::Require(path, "Input not found."), TranslatorError);
    }
    // The parent folder is missing too, and this still counts as a missing file, reported in the
    // caller's words.
    TranslatorError missing = ReadError((dir.Path() / "none" / "file").string());
    EXPECT_EQ(missing.Kind(), ErrorKind::MissingFile);
    EXPECT_EQ(std::string(missing.what()), "Input not found.");
}

// A file without read permission is neither missing nor empty. Root reads every file, so
// the check runs in a child that gives up root first.
TEST(RegularFileReader, UnreadableFileSaysItCannotBeRead) {
    test::TempDir dir;
    // The child may run as another user, who must be able to pass through the folder; otherwise
    // the refusal could come from the folder instead of the file.
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    std::string path = dir.Write("secret.yml", "a: 1\n");
    fs::permissions(path, fs::perms::none);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is dropped first because a process that has given up root may no longer change
        // it. Exit code 3 marks a failed drop.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        // The child reports by exit code: 1 if nothing was thrown, 2 for the wrong error, 0 for
        // the expected one.
        int code = 1;
        try {
            RegularFileReader::ReadAll(path, "Input not found.");
        } catch (const TranslatorError& error) {
            bool expected = error.Kind() == ErrorKind::InputOutput &&
                            std::string(error.what()) == "File " + path + " cannot be read: Permission denied.";
            code = expected ? 0 : 2;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace recomp
