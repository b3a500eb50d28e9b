/*
 * Runs short C++ snippets through the comment and literal stripper and then the registration
 * scanner, and compares whole records, so address, symbol, file and both flags must all agree. One
 * test feeds several files at once to fix the order of the merged result. The last test leaves the
 * scanner out and applies two patterns straight to stripped text, checking what their named groups
 * capture.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "native/NativeSourceParsing.h"
#include "native/RuntimeNativeIndexBuilder.h"
#include "native/RuntimeNativePatterns.h"

namespace recomp {
namespace {

// Stripping happens here, before the scanner sees the text, and the case with macros in comments
// and string literals depends on it. The relative path is the part that comes back as the file of
// each registration.
NativeSourceFile Source(std::string relative, std::string_view text) {
    return NativeSourceFile{"/src/" + relative, relative, NativeSourceParsing::StripCommentsAndLiterals(text)};
}

// The fixed name a.cpp matches the default file of Reg, so single-file cases can leave the file
// out of their expectations.
std::vector<RuntimeNativeRegistration> Scan(std::string_view text) {
    return RuntimeNativeIndexBuilder::ScanRegistrations({Source("a.cpp", text)});
}

// The file comes last here so that it can have a default, but it is the third member of the
// record. Keep the two orders apart when changing either one.
RuntimeNativeRegistration Reg(uint32_t address, std::string symbol, bool translated, bool excludes,
                              std::string file = "a.cpp") {
    return RuntimeNativeRegistration{address, std::move(symbol), std::move(file), translated, excludes};
}

// Expected must be in the scanner's sorted order, because the vectors are compared element by
// element.
struct ScanCase {
    const char* Name;
    const char* Text;
    std::vector<RuntimeNativeRegistration> Expected;
};

// A case with an empty Expected shows that a near miss is passed over without an error. For the
// fatal stub, 8000A0B4FF yields address 0x8000A0B4 and a symbol made from the same eight digits,
// with the trailing FF dropped, while the seven digits of 8000A0B yield nothing.
TEST(RegistrationScan, MacroFormsAndTheirFlags) {
    const ScanCase cases[] = {
        {"plain native function excludes the base translation", "REGISTER_NATIVE_FUNCTION(0x80001000, f);",
         {Reg(0x80001000, "f", false, true)}},
        {"_AS forms keep the base translation",
         "REGISTER_NATIVE_FUNCTION_AS(0x80001000, f, n); REGISTER_NATIVE_WRAPPER_AS(0x80001004, g, n);"
         "REGISTER_NATIVE_REPLACEMENT_AS(0x80001008, h, n);",
         {Reg(0x80001000, "f", false, false), Reg(0x80001004, "g", false, false), Reg(0x80001008, "h", false, false)}},
        {"wrapper and replacement need _AS", "REGISTER_NATIVE_WRAPPER(0x80001000, f); REGISTER_NATIVE_REPLACEMENT(0x80001000, g);",
         {}},
        {"translated function", "REGISTER_TRANSLATED_FUNCTION(0x80003000, func_80003000);",
         {Reg(0x80003000, "func_80003000", true, true)}},
        {"overrides take eight digits without prefix",
         "PPC_NATIVE_OVERRIDE(80002000, o, int, (int a)); PPC_NATIVE_OVERRIDE_VOID(80002004, v, (int a), {});",
         {Reg(0x80002000, "o", false, true), Reg(0x80002004, "v", false, true)}},
        {"override with 0x prefix or other digit counts", "PPC_NATIVE_OVERRIDE(0x80002000, o); PPC_NATIVE_OVERRIDE(8000200, p);"
                                                           "PPC_NATIVE_OVERRIDE(800020001, q);",
         {}},
        {"registration with upper X or other digit counts",
         "REGISTER_NATIVE_FUNCTION(0X80001000, f); REGISTER_NATIVE_FUNCTION(0x8000100, g);"
         "REGISTER_TRANSLATED_FUNCTION(0x800010000, h);",
         {}},
        {"fatal stub keeps the digits as written and reads the first eight",
         "GX_FATAL_STUB(8000a0b0); GX_FATAL_STUB(8000A0B4FF); GX_FATAL_STUB(8000A0B);",
         {Reg(0x8000A0B0, "GX_FATAL_STUB_8000a0b0", false, true), Reg(0x8000A0B4, "GX_FATAL_STUB_8000A0B4", false, true)}},
        {"arguments split over lines", "REGISTER_NATIVE_FUNCTION (\n  0x80001000 ,\r\n\tf\n);",
         {Reg(0x80001000, "f", false, true)}},
        {"comments and literals hide macros",
         "// REGISTER_NATIVE_FUNCTION(0x80001000, a);\n/* GX_FATAL_STUB(80001000) */\n"
         "const char* s = \"PPC_NATIVE_OVERRIDE(80001000, c, int, ());\";",
         {}},
        {"macro definitions are not uses",
         "#define REGISTER_NATIVE_FUNCTION(address, symbol) X\n#define GX_FATAL_STUB(hex) Y\n"
         "#define PPC_NATIVE_OVERRIDE(hex, symbol, ret, params, ...) Z",
         {}},
        {"a macro name ending a longer identifier still matches", "MY_REGISTER_NATIVE_FUNCTION(0x80001000, f);",
         {Reg(0x80001000, "f", false, true)}},
        {"exact duplicates in one file collapse", "REGISTER_NATIVE_FUNCTION(0x80001000, f); REGISTER_NATIVE_FUNCTION(0x80001000, f);",
         {Reg(0x80001000, "f", false, true)}},
        {"empty text", "", {}},
    };
    // EXPECT_EQ does not stop the loop, so one run reports each failing case by its name.
    for (const ScanCase& c : cases) EXPECT_EQ(Scan(c.Text), c.Expected) << c.Name;
}

// Symbols compare by character code, which puts "Upper" before "lower" and both before "same".
// Between equal symbols the file decides, and within one file a false flag precedes a true one, so
// the _AS form of "same" in a.cpp comes ahead of the plain one.
TEST(RegistrationScan, OrderIsAddressSymbolFileThenFlags) {
    // The files are passed as z, b, a, so input order cannot produce the expected result by
    // accident. Registrations that differ only in their file are all kept.
    std::vector<NativeSourceFile> sources = {
        Source("z.cpp", "REGISTER_TRANSLATED_FUNCTION(0x80000010, same); REGISTER_NATIVE_FUNCTION(0x80000010, lower);"),
        Source("b.cpp", "REGISTER_NATIVE_FUNCTION(0x80000010, same); REGISTER_NATIVE_FUNCTION(0x80000004, x);"),
        Source("a.cpp", "REGISTER_NATIVE_FUNCTION(0x80000010, Upper); REGISTER_NATIVE_FUNCTION(0x80000010, same);"
                        "REGISTER_NATIVE_FUNCTION_AS(0x80000010, same, n);"),
    };
    EXPECT_EQ(RuntimeNativeIndexBuilder::ScanRegistrations(sources),
              (std::vector<RuntimeNativeRegistration>{
                  Reg(0x80000004, "x", false, true, "b.cpp"),
                  Reg(0x80000010, "Upper", false, true, "a.cpp"),
                  Reg(0x80000010, "lower", false, true, "z.cpp"),
                  Reg(0x80000010, "same", false, false, "a.cpp"),
                  Reg(0x80000010, "same", false, true, "a.cpp"),
                  Reg(0x80000010, "same", false, true, "b.cpp"),
                  Reg(0x80000010, "same", true, true, "z.cpp"),
              }));
    EXPECT_TRUE(RuntimeNativeIndexBuilder::ScanRegistrations({}).empty());
}

TEST(RegistrationScan, PatternsForTheLaterAnalysesCaptureTheirGroups) {
    // The function body in the third line also contains a ")" followed by ";". A tail that matched
    // as much as possible would run on into it, so this line checks that the capture stops early.
    std::string text = NativeSourceParsing::StripCommentsAndLiterals(
        "PPC_NATIVE_OVERRIDE_VOID(80002010, stub,\n (float x, int y), (x, y));\n"
        "PPC_NATIVE_OVERRIDE(80002014, other, float, (float a, int b));\n"
        "float other(float a, int b) { return a + (float)(b); }\n");
    auto signatures = RuntimeNativePatterns::NativeOverrideSignaturePattern().Matches(text);
    ASSERT_EQ(signatures.size(), 2u);
    EXPECT_TRUE(signatures[0].Participated("void"));
    // The tail starts after the comma and the line break that follow the symbol, and leaves out
    // the closing parenthesis of the macro call itself.
    EXPECT_EQ(signatures[0].Group("tail"), "(float x, int y), (x, y)");
    EXPECT_FALSE(signatures[1].Participated("void"));
    EXPECT_EQ(signatures[1].Group("symbol"), "other");
    // The shortest tail up to the first ")" directly followed by ";".
    EXPECT_EQ(signatures[1].Group("tail"), "float, (float a, int b)");

    // Only the VOID form matches here, hence one result from the same text. The args group holds
    // the inside of the first parenthesised list, without its parentheses and without the second
    // list (x, y).
    auto stubs = RuntimeNativePatterns::NativeOverrideVoidArgumentsPattern().Matches(text);
    ASSERT_EQ(stubs.size(), 1u);
    EXPECT_EQ(stubs[0].Group("addr"), "80002010");
    EXPECT_EQ(stubs[0].Group("args"), "float x, int y");
}

}  // namespace
}  // namespace recomp
