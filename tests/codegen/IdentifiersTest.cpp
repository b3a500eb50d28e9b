/*
 * Pins the exact text produced by the helpers that turn guest labels, symbols and floating-point
 * registers into C++ source. Most checks call a static function and compare its string, with small
 * tables for the edge cases; failures are expected as TranslatorError with an exact message. The
 * floating-point checks also depend on whether a ResidentScope is alive: inside one, registers are
 * spelled as locals and their uses and writes are recorded, and outside it they are spelled as
 * fields of ctx.
 */
#include <regex>

#include <gtest/gtest.h>

#include "CodegenTestSupport.h"
#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/expr/FloatValueExpressions.h"
#include "core/TranslatorError.h"

namespace recomp {
namespace {

using test::C;
using test::R;
using test::ResidentScope;

// Used with regex_match, which must consume the whole string, so one bad character anywhere fails
// the check.
const std::regex kCxxIdentifier("[A-Za-z_][A-Za-z0-9_]*");

// A hex prefix in either case is dropped before loc_ is put in front, while a bare "0" is no
// prefix and stays.
TEST(CxxIdentifiers, Labels) {
    EXPECT_EQ(CxxIdentifiers::SanitizeLabel("0x80001234"), "loc_80001234");
    EXPECT_EQ(CxxIdentifiers::SanitizeLabel("0XAB"), "loc_AB");
    EXPECT_EQ(CxxIdentifiers::SanitizeLabel("a:b-c"), "loc_a_b_c");
    EXPECT_EQ(CxxIdentifiers::SanitizeLabel("inl2_cont_80001234"), "loc_inl2_cont_80001234");
    EXPECT_EQ(CxxIdentifiers::SanitizeLabel("entry"), "loc_entry");
    EXPECT_EQ(CxxIdentifiers::SanitizeLabel("0"), "loc_0");
}

// An empty or blank name still has to yield an identifier, hence "_". A leading digit gets func_
// in front, and a 0x prefix is replaced by it, which leaves just "func_" for "0x".
TEST(CxxIdentifiers, Identifiers) {
    struct Case {
        const char* Name;
        const char* Expected;
    };
    const Case cases[] = {
        {"", "_"},          {"   ", "_"},           {"0x1", "func_1"},          {"0x80001234", "func_80001234"},
        {"my.sym", "my_sym"}, {"9abc", "func_9abc"}, {"_x", "_x"},             {"func_80001234", "func_80001234"},
        {"0x", "func_"},    {"a b", "a_b"},
    };
    for (const Case& c : cases) EXPECT_EQ(CxxIdentifiers::SanitizeIdentifier(c.Name), c.Expected) << c.Name;
    EXPECT_EQ(CxxIdentifiers::FormatSymbol("OS.Report"), "OS_Report");
}

// Guest symbol names and labels from anywhere: whatever they hold, the result is one
// ASCII identifier, so it compiles and the build's registration pattern still reads it.
TEST(CxxIdentifiers, HostileNamesBecomeValidIdentifiers) {
    // Some literals are split on purpose: a hex escape would swallow a following 5, and two
    // question marks with a slash could be read as a trigraph. The string with a zero byte needs
    // its length given, or it would end at that byte.
    const std::string hostile[] = {
        "operator<<(int)",       "std::vector<int>::push_back", "a\"b\\c",       "line\nbreak",  "tab\there",
        "\xC3\xA9t\xC3\xA9",      "\xE2\x82\xAC" "5",            "\xFF\xFE",     "9",            "-1",
        "$dollar",               "@@",                          "a/*c*/b",      "//x",          "?" "?/",
        std::string("nul\0in", 6), "0x0x12",                    "\xF0\x9F\x98\x80", "__",       "\\",
    };
    for (const std::string& name : hostile) {
        std::string identifier = CxxIdentifiers::SanitizeIdentifier(name);
        std::string label = CxxIdentifiers::SanitizeLabel(name);
        EXPECT_TRUE(std::regex_match(identifier, kCxxIdentifier)) << identifier;
        EXPECT_TRUE(std::regex_match(label, kCxxIdentifier)) << label;
    }
    // A character of several bytes stands for one "_".
    EXPECT_EQ(CxxIdentifiers::SanitizeIdentifier("\xC3\xA9t\xC3\xA9"), "_t_");
    // Three bytes collapse to one underscore, and since the result no longer starts with a digit,
    // no func_ is added.
    EXPECT_EQ(CxxIdentifiers::SanitizeIdentifier("\xE2\x82\xAC" "5"), "_5");
}

// The prefix alone decides, after trimming and without regard to case: "0xZZ" and a bare "func_"
// are accepted though neither holds a usable address, while "funcX1" lacks the underscore.
TEST(CxxIdentifiers, GuestCallTargets) {
    struct Case {
        const char* Target;
        bool Expected;
    };
    const Case cases[] = {
        {" Func_1 ", true}, {"func", false}, {"func_", true},  {"PPC_Add", false}, {"0x80001234", true},
        {"0xZZ", true},     {"", false},     {"  ", false},    {"FUNC_80001234", true}, {"funcX1", false},
        {"memset_zero_32", false},
    };
    for (const Case& c : cases) EXPECT_EQ(CxxIdentifiers::IsGuestCallTarget(c.Target), c.Expected) << c.Target;
    uint32_t address = 0;
    EXPECT_TRUE(CxxIdentifiers::TryParseAddress("func_8000ABCD", address));
    EXPECT_EQ(address, 0x8000ABCDu);
}

TEST(CxxIdentifiers, PadsAndLiterals) {
    EXPECT_EQ(CxxIdentifiers::IndentPad(0), "");
    EXPECT_EQ(CxxIdentifiers::IndentPad(2), std::string(8, ' '));
    EXPECT_EQ(CxxIdentifiers::IndentPad(9), std::string(36, ' '));
    EXPECT_EQ(CxxIdentifiers::IndentPad(12), std::string(48, ' '));
    // EXPECT_EQ compares these as pointers, so two calls must hand out the same stored characters.
    // A pad built anew on each call would fail.
    EXPECT_EQ(CxxIdentifiers::IndentPad(12).data(), CxxIdentifiers::IndentPad(12).data());

    EXPECT_EQ(CxxIdentifiers::EscapeForCxxLiteral("a\\\"b"), "a\\\\\\\"b");
    EXPECT_EQ(CxxIdentifiers::EscapeForCxxLiteral("lwz r3, 0(r4)"), "lwz r3, 0(r4)");
    // The control byte becomes a three-digit octal escape, which ends after its third digit, so
    // the 7 behind it stays a character of its own. A tab passes through unchanged.
    EXPECT_EQ(CxxIdentifiers::EscapeForCxxLiteral("a\nb\r\x01" "7\tc"), "a\\nb\\r\\0017\tc");
}

TEST(CxxIdentifiers, RequireLabel) {
    // The second entry maps to an empty label, which must be reported as missing just like a
    // target that is absent from the map.
    CxxLabelMap labels{{"0x80001000", "loc_80001000"}, {"0x80001004", ""}};
    EXPECT_EQ(CxxIdentifiers::RequireLabel("0X80001000", labels, "0x80000FFC", "func_80000FF0"), "loc_80001000");
    struct Failure {
        const char* Target;
        const char* Message;
    };
    for (const Failure& f :
         {Failure{" ", "Block '0x80000FFC' in 'func_80000FF0' references an empty target label."},
          Failure{"0x80001004", "Block '0x80000FFC' in 'func_80000FF0' references missing target '0x80001004'."},
          Failure{"0x80002000", "Block '0x80000FFC' in 'func_80000FF0' references missing target '0x80002000'."}}) {
        try {
            CxxIdentifiers::RequireLabel(f.Target, labels, "0x80000FFC", "func_80000FF0");
            // Reached only when nothing was thrown. It is not fatal, so the remaining cases still
            // run.
            ADD_FAILURE() << f.Target;
        } catch (const TranslatorError& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::BrokenInvariant);
            EXPECT_STREQ(e.what(), f.Message);
        }
    }
}

// A register is ps0 (a double) and ps1 (a single) at once: scalar reads take ps0, paired
// reads and quantized stores the whole register, read (not written) where it is resident.
TEST(FloatValueExpressions, ScalarPairedAndStoredReads) {
    // The suffix after the underscore does not reach the output: f2_5 names the same storage as
    // f2.
    EXPECT_EQ(FloatValueExpressions::ToScalarFloatExpression(R("f2_5")), "ctx->fpr[2].d");
    EXPECT_EQ(FloatValueExpressions::ToPairedFloatExpression(R("f2_5"), false), "ctx->fpr[2]");
    EXPECT_EQ(FloatValueExpressions::ToPairedFloatExpression(R("f3"), true), "ctx->fpr[3]");
    EXPECT_EQ(FloatValueExpressions::ToPairedFloatExpression(C(0), false), "PPC_PsFromScalarInline(0)");
    EXPECT_EQ(FloatValueExpressions::ToStoredPairedExpression(R("f3")), "PPC_PsForStoreInline(ctx->fpr[3])");
    {
        // Residency lasts as long as this object, so the braces matter: the checks after them
        // expect the ctx spelling again.
        ResidentScope resident;
        EXPECT_EQ(FloatValueExpressions::ToPairedFloatExpression(R("f4"), false), "f4");
        EXPECT_EQ(resident.Residency().UsedFprs(), (std::set<int32_t>{4}));
        EXPECT_TRUE(resident.Residency().WrittenFprs().empty());
    }

    EXPECT_EQ(FloatValueExpressions::FprStorageExpression("f31_2"), "ctx->fpr[31]");
    EXPECT_EQ(FloatValueExpressions::PairedAssignment("f1_2", "v"), "PpcSetPairedFprInline(ctx->fpr[1], v);");
    EXPECT_EQ(FloatValueExpressions::PairedAssignment("r3", "v"), "ctx->gpr[3] = v;");
    EXPECT_EQ(FloatValueExpressions::PairedAssignment("tmp_1", "v"), "tmp_1 = v;");
    {
        ResidentScope resident;
        EXPECT_EQ(FloatValueExpressions::FprStorageExpression("f31_2"), "f31");
        EXPECT_EQ(FloatValueExpressions::PairedAssignment("f1", "v"), "PpcSetPairedFprInline(f1, v);");
        // Asking for f31's storage is enough to mark it written, even with no assignment made
        // through it.
        EXPECT_EQ(resident.Residency().WrittenFprs(), (std::set<int32_t>{1, 31}));
    }
    // One name of another register kind, one number past f31, and one in upper case, which is not
    // accepted here.
    for (const char* name : {"r3", "f32", "F1"}) {
        try {
            FloatValueExpressions::FprStorageExpression(name);
            ADD_FAILURE() << name;
        } catch (const TranslatorError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid FPR register '") + name + "'.");
        }
    }
}

}  // namespace
}  // namespace recomp
