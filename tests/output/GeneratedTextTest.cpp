/*
 * Checks how free text is made fit for generated sources. The first test compares the comment form
 * and the assembly string form of sample texts; the second puts awkward names into a generated
 * header and lets the host compiler judge the result.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "output/GeneratedText.h"
#include "output/HostCompile.h"
#include "output/RuntimeConfigGenerator.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

TEST(GeneratedText, CommentAndAssemblyStringForms) {
    struct Case {
        std::string text;
        std::string comment;
        std::string assembly;
    };
    // Comments turn control characters into spaces and backslashes into slashes, and get a space
    // only where two question marks would begin a trigraph. Assembly strings escape the second
    // question mark in any case and use three-digit octal, so a following digit is not absorbed.
    // UTF-8 bytes pass unchanged. The literals here write ?\? so that this source holds no
    // trigraph itself.
    const Case cases[] = {
        {"Plain Name 1", "Plain Name 1", "Plain Name 1"},
        {"a\nb\rc\td\x7F" "e\x01", "a b c d e ", "a\\012b\\015c\\011d\\177e\\001"},
        {"back\\slash", "back/slash", "back\\\\slash"},
        {"say \"hi\"", "say \"hi\"", "say \\\"hi\\\""},
        {"end?\?/", "end?\? /", "end?\\077/"},
        {"?\?=?\?(x?\?", "?\? =?\? (x?\?", "?\\077=?\\077(x?\\077"},
        {"what?\? ok", "what?\? ok", "what?\\077 ok"},
        {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GeneratedText::Comment(c.text), c.comment) << c.text;
        EXPECT_EQ(GeneratedText::AssemblyString(c.text), c.assembly) << c.text;
    }
}

// A display name can hold anything the manifest's quoted strings allow; the header must
// still compile to the same constants, also under a standard that reads trigraphs.
TEST(GeneratedText, HostileDisplayNamesStayInsideTheHeaderComment) {
    // A surviving line break would turn the #error text into a directive. A final backslash, or
    // the trigraph for one, would join the next line to the comment and swallow it.
    const std::string names[] = {
        "Injected\n#error line feed\r#error carriage return\f#error form feed?\?/",
        "Trailing backslash\\",
    };
    for (const std::string& name : names) {
        test::TempDir dir;
        std::string header = dir.Write("RuntimeConfig.h", RuntimeConfigGenerator::ConfigHeaderText(0x8040AB00, 0x1F0, name));
        std::string source = dir.Write("check.cpp",
                                       "#include \"RuntimeConfig.h\"\n"
                                       "static_assert(RuntimeConfig::SDA1_BASE == 0x8040AB00u, \"r13\");\n"
                                       "static_assert(RuntimeConfig::SDA2_BASE == 0x1F0u, \"r2\");\n"
                                       "int main() { return 0; }\n");
        // C++11 still has trigraphs, and -Werror also turns a mere warning about a continued
        // comment into a failure.
        test::HostCommandResult result = test::RunHostCommand(
            fmt::format("'{}' -std=c++11 -Wall -Wextra -Werror -fsyntax-only '{}' 2>&1", RECOMP_HOST_CXX, source));
        EXPECT_EQ(result.Status, 0) << name << "\n" << result.Output;
    }
}

}  // namespace
}  // namespace recomp
