/*
 * Drives the source reader on real temporary directories and its text helpers on short literals.
 * The directory tests write files, read them back through ReadDirectory and compare paths, content
 * or the TranslatorError raised. The text tests need no files: they check how comments and
 * literals are removed, how a parameter list is cut at its commas and which parameters count as
 * floating-point values. Each test builds its own input, so they can run in any order.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/TranslatorError.h"
#include "native/NativeSourceParsing.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

// Keeps the order of the input, so comparing the result checks the sorting as well as the
// selection.
std::vector<std::string> RelativePaths(const std::vector<NativeSourceFile>& files) {
    std::vector<std::string> paths;
    for (const NativeSourceFile& file : files) paths.push_back(file.RelativePath);
    return paths;
}

TEST(NativeSourceParsing, MissingOrEmptyRootGivesNoSources) {
    test::TempDir dir;
    EXPECT_TRUE(NativeSourceParsing::ReadDirectory((dir.Path() / "absent").string()).empty());
    EXPECT_TRUE(NativeSourceParsing::EnumerateSourcePaths((dir.Path() / "absent").string()).empty());
    // The registration text sits under an extension that is not read, so the directory counts as
    // empty.
    dir.Write("notes.txt", "REGISTER_NATIVE_FUNCTION(0x80000000, f);");
    EXPECT_TRUE(NativeSourceParsing::ReadDirectory(dir.Path().string()).empty());
}

TEST(NativeSourceParsing, ReadsTheThreeExtensionsInAnyCaseOrderedByPathIgnoringCase) {
    test::TempDir dir;
    // The last five names must be left out: "hpp" has no extension at all, and "cpp.txt" ends in
    // the wrong one. The hidden directory is still entered.
    for (const char* name : {"_under.cpp", "Bee.H", "alpha.cpp", "sub/deep.Hpp", "x.cc", "x.hxx", "x.inl", "hpp",
                             ".hidden/in.h", "cpp.txt"})
        dir.Write(name, "int x;\n");
    fs::create_directories(dir.Path() / "dir.cpp");  // a directory is never a source
    std::vector<NativeSourceFile> files = NativeSourceParsing::ReadDirectory(dir.Path().string());
    // "_under.cpp" comes last only if case is folded upwards: '_' is 0x5F, above 'S' (0x53) but
    // below 's' (0x73).
    EXPECT_EQ(RelativePaths(files),
              (std::vector<std::string>{".hidden/in.h", "alpha.cpp", "Bee.H", "sub/deep.Hpp", "_under.cpp"}));
    EXPECT_EQ(files[1].FullPath, (dir.Path() / "alpha.cpp").string());
    EXPECT_EQ(files[1].Content, "int x;\n");
}

TEST(NativeSourceParsing, RelativeRootIsMadeAbsolute) {
    test::TempDir dir;
    dir.Write("src/a.cpp", "");
    // The working directory belongs to the whole process, so it is put back before the assertions,
    // which may leave the test early.
    fs::path previous = fs::current_path();
    fs::current_path(dir.Path());
    // "other" does not exist, so the ".." has to be resolved on the path's text, not by walking
    // the disk.
    std::vector<NativeSourceFile> files = NativeSourceParsing::ReadDirectory("./other/../src");
    fs::current_path(previous);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].FullPath, (dir.Path() / "src" / "a.cpp").string());
    EXPECT_EQ(files[0].RelativePath, "a.cpp");
}

TEST(NativeSourceParsing, ByteOrderMarkIsDroppedAndMalformedBytesReplaced) {
    test::TempDir dir;
    // 0xFF can't occur in UTF-8; it becomes U+FFFD, the three bytes EF BF BD.
    dir.Write("a.cpp", "\xEF\xBB\xBFint a; \xFF\n");
    std::vector<NativeSourceFile> files = NativeSourceParsing::ReadDirectory(dir.Path().string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].Content, "int a; \xEF\xBF\xBD\n");
}

TEST(NativeSourceParsing, UnreadableFileFailsTheWholeRead) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    test::TempDir dir;
    std::string path = dir.Write("a.cpp", "int a;");
    fs::permissions(path, fs::perms::none);
    EXPECT_THROW(NativeSourceParsing::ReadDirectory(dir.Path().string()), TranslatorError);
}

TEST(NativeSourceParsing, MissingFileIsAMissingFileError) {
    test::TempDir dir;
    std::string path = (dir.Path() / "gone.cpp").string();
    try {
        NativeSourceParsing::ReadFileBytes(path);
        // Reaching the next line means nothing was thrown.
        FAIL() << "read a missing file";
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::MissingFile);
        EXPECT_EQ(error.Subject(), path);
    }
}

struct StripCase {
    const char* Name;
    std::string Input;
    std::string Expected;
};

// Comments vanish, while literals turn into as many blanks, quotes included: the six characters of
// "a\"b" give six blanks. Offsets therefore shift only after a comment.
TEST(NativeSourceParsing, StripCommentsAndLiterals) {
    const StripCase cases[] = {
        {"line comment keeps its line feed", "a; // REGISTER_NATIVE_FUNCTION(0x80000000, f);\nb;", "a; \nb;"},
        {"line comment drops its carriage return", "a;//x\r\nb", "a;\nb"},
        {"block comment joins its neighbours", "ab/* x */cd", "abcd"},
        {"block comment takes its line feeds", "a/*\n\n*/b\n", "ab\n"},
        {"lone slash stays", "a / b", "a / b"},
        {"string with escaped quote blanked to its length", "x(\"a\\\"b\");", "x(      );"},
        {"char with escaped apostrophe", "c = '\\'';", "c =     ;"},
        {"comment markers inside a string", "s = \"//\"; t", "s =     ; t"},
        {"literal line breaks become blanks", "\"a\nb\"x", "     x"},
        {"unterminated block comment", "a /* rest\nof file", "a "},
        {"unterminated string", "a \"rest", "a      "},
        {"backslash at the very end of a literal", "\"\\", "  "},
        {"digit separator opens a char literal", "1'000; f", "1       "},
    };
    for (const StripCase& c : cases)
        EXPECT_EQ(NativeSourceParsing::StripCommentsAndLiterals(c.Input), c.Expected) << c.Name;
}

TEST(NativeSourceParsing, SplitArguments) {
    using Pieces = std::vector<std::string_view>;
    // Empty text is one empty piece, not none.
    EXPECT_EQ(NativeSourceParsing::SplitArguments(""), Pieces{""});
    // A trailing comma adds an empty last piece, and blanks around pieces are kept.
    EXPECT_EQ(NativeSourceParsing::SplitArguments("int a, float b,"), (Pieces{"int a", " float b", ""}));
    EXPECT_EQ(NativeSourceParsing::SplitArguments("f(a, b), std::map<int, int> m, int v[2], x"),
              (Pieces{"f(a, b)", " std::map<int, int> m", " int v[2]", " x"}));
    // An unmatched closing bracket must not push the depth below zero, or the comma after it would
    // no longer split.
    EXPECT_EQ(NativeSourceParsing::SplitArguments(") a, b"), (Pieces{") a", " b"}));
    // Braces do not nest, so the comma inside them splits.
    EXPECT_EQ(NativeSourceParsing::SplitArguments("{a, b}"), (Pieces{"{a", " b}"}));
}

// The type must appear as a whole word, which rules out "floating_t" and "doubled", and a pointer
// or reference is not a value. A template argument counts, and the parameter's name may be absent.
TEST(NativeSourceParsing, FloatingPointValueArguments) {
    const std::pair<const char*, bool> cases[] = {
        {"float x", true},          {"const double y", true},    {"std::vector<double> v", true},
        {"float* p", false},        {"double& r", false},        {"floating_t f", false},
        {"int n", false},           {"doubled d", false},        {"double", true},
    };
    for (const auto& [parameter, expected] : cases)
        EXPECT_EQ(NativeSourceParsing::IsFloatingPointValueArgument(parameter), expected) << parameter;
}

}  // namespace
}  // namespace recomp
