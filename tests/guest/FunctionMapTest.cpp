/*
 * Checks how the text of a function map becomes address-ordered entries with optional names, and
 * how bad input is reported. The parsing tests pass literal text together with a path that serves
 * as a label in messages, while the loading tests use the file system: a missing path, a FIFO and
 * a small written file. ErrorOf turns a thrown TranslatorError into its message so that whole
 * texts can be compared.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <utility>

#include "core/TranslatorError.h"
#include "guest/FunctionMap.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

std::string ErrorOf(std::string_view text) {
    try {
        FunctionMap::ParseText(text, "map.txt");
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
        return error.what();
    }
    // Text that parses returns this string, so a missing error shows up as a mismatch in the
    // caller's comparison.
    return "no error";
}

TEST(FunctionMap, ParsesEntriesNamesAndComments) {
    FunctionMap map = FunctionMap::ParseText(
        "\xEF\xBB\xBF# comment\r\n"
        "80003200 second\r"
        "\n"
        "  80003100\tmain loop  \n"
        "80003300\n"
        "80003400 0x80003400\n"
        "80003200 renamed # not a comment\n"
        "8000350a other\n"
        "8000350A dup\n",
        "map.txt");
    // The input mixes CRLF, lone CR and LF, and each ends a line. Addresses come out sorted and
    // once each, whatever the case of their digits.
    EXPECT_EQ(map.Addresses(), (std::vector<uint32_t>{0x80003100, 0x80003200, 0x80003300, 0x80003400, 0x8000350A}));
    EXPECT_EQ(map.NameOf(0x80003100), "main loop");
    // The later line for an address replaces the earlier name, and a # after the address is part
    // of the name.
    EXPECT_EQ(map.NameOf(0x80003200), "renamed # not a comment");
    EXPECT_EQ(map.NameOf(0x80003300), std::nullopt);
    // A name that only repeats the address in hexadecimal counts as no name, so three of the five
    // entries are named.
    EXPECT_EQ(map.NameOf(0x80003400), std::nullopt);
    EXPECT_EQ(map.NameOf(0x8000350A), "dup");
    EXPECT_EQ(map.NamedCount(), 3u);
    EXPECT_EQ(map.Path(), "map.txt");
}

TEST(FunctionMap, Errors) {
    EXPECT_EQ(ErrorOf("# only\n\n   \n"), "Function map map.txt contains no entries.");
    // The entry error, then what is wrong with the address when it is a common slip.
    const std::pair<const char*, const char*> entries[] = {
        {"# c\n\n 0x80003100 main\n",
         "Invalid function map entry at map.txt:3: ' 0x80003100 main' does not start with a hexadecimal address. "
         "Write the address without the \"0x\" prefix: the map's addresses are always hexadecimal."},
        {"100000000 big\n",
         "Invalid function map entry at map.txt:1: '100000000 big' does not start with a hexadecimal address. The "
         "address has 9 digits; a 32-bit address has at most 8."},
        {"8000zz00 odd\n",
         "Invalid function map entry at map.txt:1: '8000zz00 odd' does not start with a hexadecimal address."},
    };
    for (const auto& [text, message] : entries) EXPECT_EQ(ErrorOf(text), message) << text;
    try {
        FunctionMap::Load("/nonexistent/map.txt");
        // Reached only if Load does not throw; without it the test would pass silently.
        FAIL();
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::MissingFile);
        EXPECT_STREQ(error.what(), "Configured function map was not found.");
        EXPECT_EQ(error.Subject(), "/nonexistent/map.txt");
    }
    // A FIFO would block the load until some writer came.
    test::TempDir dir;
    std::string fifo = (dir.Path() / "map.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    try {
        FunctionMap::Load(fifo);
        FAIL();
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::InputOutput);
        EXPECT_EQ(std::string(error.what()), "File " + fifo + " is not a regular file.");
    }
}

TEST(FunctionMap, NumberedFamilyTakesDigitsOnly) {
    FunctionMap map = FunctionMap::ParseText(
        "80001000 _save_gpr_14\n"
        "80001044 _save_gpr_31\n"
        "80001050 _save_gpr_\n"
        "80001054 _save_gpr_x\n"
        "80001058 _save_gpr_+15\n"
        "8000105C _save_gpr_99999999999\n"
        "80001060 _rest_gpr_14\n",
        "map.txt");
    // Only 14 and 31 remain: an empty suffix, a letter, a plus sign and a number too large for
    // int32_t are left out without an error.
    EXPECT_EQ(map.NumberedFamily("_save_gpr_"), (std::vector<std::pair<int32_t, uint32_t>>{{14, 0x80001000}, {31, 0x80001044}}));
    EXPECT_EQ(map.NumberedFamily("_rest_gpr_").size(), 1u);
}

TEST(FunctionMap, LoadReadsFile) {
    test::TempDir dir;
    FunctionMap map = FunctionMap::Load(dir.Write("map.txt", "80003100 main\n"));
    EXPECT_EQ(map.Addresses().size(), 1u);
}

}  // namespace
}  // namespace recomp
