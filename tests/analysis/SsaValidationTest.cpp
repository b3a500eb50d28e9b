/*
 * Hand-built functions, already in SSA form, are paired with a control-flow graph and run through
 * ValidateUseDef, which throws a TranslatorError when a value is used without a definition that
 * reaches it. The first tests pin the table of guest registers and the name tests that must agree
 * with it, because those registers count as supplied by the caller and need no definition. The
 * accepted and rejected tables then fix the rule for temporaries and phis. The last tests cover
 * malformed input and the output of SsaTransformer itself.
 */
#include "analysis/SsaResult.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "IrTestBuilder.h"
#include "analysis/SsaTransformer.h"
#include "core/TranslatorError.h"
#include "ir/RegisterNameUtils.h"

namespace recomp {
namespace {

using namespace recomp::test;

// Validates the function as given (already in SSA form), with the graph built from it.
void Validate(const IrFunction& function) { SsaResult{function, IrCfg::Build(function)}.ValidateUseDef(); }

// Returns the error text, or an empty string when validation passes, so comparing with a non-empty
// message also fails on wrongly accepted input. A kind mismatch is recorded without stopping, and
// the text is still returned. Exceptions of other types pass through to the test.
std::string ValidationError(const IrFunction& function, ErrorKind expectedKind = ErrorKind::BrokenInvariant) {
    try {
        Validate(function);
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), expectedKind) << error.what();
        return error.what();
    }
    return "";
}

// Indices matter here as well as membership: 32 r registers, 32 f registers, 8 cr fields and 8 gqr
// registers fill slots 0 to 79, and the remaining names start at 80 with the whole cr. Reordering
// the table breaks this test even if the same names remain.
TEST(SsaValidationTest, EntryNamesAreFixed) {
    const auto& registers = SsaResult::AbiRegisters();
    EXPECT_EQ(registers.front(), "r0");
    EXPECT_EQ(registers[32], "f0");
    EXPECT_EQ(registers[64], "cr0");
    EXPECT_EQ(registers[72], "gqr0");
    EXPECT_EQ(registers[80], "cr");
    EXPECT_EQ(registers.back(), "srr1");
    const auto& names = SsaResult::AbiEntryNames();
    EXPECT_EQ(names[0], "r0");
    EXPECT_EQ(names[1], "r0_0");
    // Entry names come in pairs, the bare name and then its version 0, so register i sits at 2i
    // and 2i+1. Slot 193 is 2*96+1, the versioned name of register 96, which is srr1.
    EXPECT_EQ(names[193], "srr1_0");
    EXPECT_TRUE(SsaResult::IsAbiRegister("HID2"));
    EXPECT_FALSE(SsaResult::IsAbiRegister("crb3"));
}

// The entry-register test parses names rather than looking them up: it must accept exactly
// the table's names, in any letter case, and nothing that merely resembles one.
TEST(SsaValidationTest, EntryRegisterTestMatchesTheTable) {
    const auto& registers = SsaResult::AbiRegisters();
    auto inTable = [&](std::string name) {
        // The parameter is a copy, so it can be lowered in place. The cast to unsigned char is
        // needed because tolower is undefined for negative char values.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return std::find(registers.begin(), registers.end(), name) != registers.end();
    };
    for (std::string prefix : {"r", "f", "cr", "gqr", "hid", "srr", "crb", "tb", "fpscr", "lr", "ctr", "xer", "msr",
                               "dar", "dsisr", "iccr", "tbr", "tbl", "tbu", "x", ""}) {
        // The numbers sit on both sides of each group's end: 7 and 8 for cr and gqr, 31 and 32 for
        // r and f. Those with leading zeros catch a parser that would read r07 as r7, and 3x one
        // that stops at the first non-digit.
        for (std::string number : {"", "0", "1", "2", "3", "7", "8", "9", "10", "31", "32", "00", "01", "07", "99",
                                   "100", "3x"}) {
            std::string name = prefix + number, upper = name;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(SsaResult::IsAbiRegister(name), inTable(name)) << name;
            // The expected answer still comes from the original name, so changing case must not
            // change the result.
            EXPECT_EQ(SsaResult::IsAbiRegister(upper), inTable(name)) << upper;
        }
    }
    // The grid above does not have to spell every entry, so this loop makes sure that no table
    // name is refused.
    for (std::string_view name : registers) EXPECT_TRUE(SsaResult::IsAbiRegister(name)) << name;
}

// Validation reads most names' registers off their first characters instead of cutting the
// hardware base out: for bare and versioned names, near misses and names that start with
// "_", it must agree with the table's answer for the base.
TEST(SsaValidationTest, NameTestAgreesWithTheTableForTheHardwareBase) {
    const auto& registers = SsaResult::AbiRegisters();
    auto inTable = [&](std::string_view base) {
        std::string lower(base);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return std::find(registers.begin(), registers.end(), lower) != registers.end();
    };
    for (std::string prefix : {"r", "R", "f", "F", "cr", "CR", "cR", "gqr", "lr", "crb", "x", "_", "_r", ""}) {
        // A reader that looks at two digits and stops would take r310 for r31, hence the
        // three-digit number.
        for (std::string number : {"", "0", "3", "7", "8", "9", "10", "31", "32", "00", "03", "99", "3x", "310"}) {
            for (std::string suffix : {"", "_", "_0", "_12", "_x", "x_1", "__3", "_1_2"}) {
                const std::string name = prefix + number + suffix;
                // The expected value is computed from HardwareBase, so the test pins agreement
                // between the quick check and the full one, not a fixed answer for each name. A
                // change to how HardwareBase cuts suffixes must be matched in NamesEntryRegister.
                EXPECT_EQ(SsaResult::NamesEntryRegister(name), inTable(RegisterNameUtils::HardwareBase(name))) << name;
            }
        }
    }
}

TEST(SsaValidationTest, AcceptedFunctions) {
    struct Case {
        const char* what;
        IrFunction function;
    };
    // In the phi row, J lists t_1 under A although B defines it, and t_0 under B although A
    // defines it. That passes because a source only has to be defined in some predecessor. In the
    // last row, H merges t_0 from E with t_2 from L, and X may read t_1 because the phi in H
    // defines it before the branch.
    const Case cases[] = {
        {"guest registers read without a definition come from the caller",
         Function({Block("E", {Assign("r4_1", R("r3_0")), Binary("f2_1", R("f1_7"), R("cr0_2")), Return(R("CTR_5"))})})},
        {"entry registers compare ignoring case",
         Function({Block("E", {Jump("B")}), Block("B", {Store("R1_4", 0, R("F1")), Return(R("r3_ea_2"))})})},
        {"a temporary the entry block reads and never writes is available beyond it",
         Function({Block("E", {Assign("r3_1", R("t_0")), Jump("B")}), Block("B", {Return(R("t_0"))})})},
        {"a temporary defined in the only block that reaches the use",
         Function({Block("E", {Branch("A", "X")}), Block("A", {Assign("t_0", C(1)), Jump("B")}),
                   Block("B", {Return(R("t_0"))}), Block("X", {Return()})})},
        {"a phi source defined in any predecessor, not only the one it is listed under",
         Function({Block("E", {Branch("A", "B")}), Block("A", {Assign("t_0", C(1)), Jump("J")}),
                   Block("B", {Assign("t_1", C(2)), Jump("J")}),
                   Block("J", {Phi("t_2", {{"A", "t_1"}, {"B", "t_0"}}), Return(R("t_2"))})})},
        {"a phi source that names a guest register",
         Function({Block("E", {Branch("A", "J")}), Block("A", {Jump("J")}),
                   Block("J", {Phi("r3_2", {{"E", "r3_0"}, {"A", "r3_9"}}), Return(R("r3_2"))})})},
        {"a block that only branches to itself keeps its starting set",
         Function({Block("E", {Jump("S")}), Block("S", {Assign("r3_0", R("r3_0")), Jump("S")})})},
        {"a loop that defines its temporary on every way round",
         Function({Block("E", {Assign("t_0", C(0)), Jump("H")}),
                   Block("H", {Phi("t_1", {{"E", "t_0"}, {"L", "t_2"}}), Branch("L", "X")}),
                   Block("L", {Binary("t_2", R("t_1"), C(1)), Jump("H")}), Block("X", {Return(R("t_1"))})})},
    };
    // Validate reports failure by throwing, and the non-fatal check lets the remaining rows run.
    for (const Case& c : cases) EXPECT_NO_THROW(Validate(c.function)) << c.what;
}

TEST(SsaValidationTest, RejectedFunctionsNameTheValueAndBlock) {
    struct Case {
        const char* what;
        IrFunction function;
        const char* message;
    };
    // In the loop row E runs before H on every path, yet the use is rejected: L neither defines
    // t_0 nor starts with it, so the set arriving at H over the back edge lacks it. A phi in the
    // header, as in the accepted loop, avoids this. In the last row neither t_0 nor t_1 is
    // defined, and the message names t_0, the first source listed.
    const Case cases[] = {
        {"a temporary nothing defines, outside the entry block",
         Function({Block("E", {Jump("B")}), Block("B", {Return(R("t_ea_3"))})}),
         "Use of t_ea_3 in block B has no dominating definition."},
        {"the entry block reads a temporary it also defines later",
         Function({Block("E", {Assign("r3_1", R("t_0")), Assign("t_0", C(1)), Return()})}),
         "Use of t_0 in block E has no dominating definition."},
        {"a use reachable without passing the definition",
         Function({Block("E", {Branch("A", "B")}), Block("A", {Assign("t_0", C(1)), Jump("B")}),
                   Block("B", {Return(R("t_0"))})}),
         "Use of t_0 in block B has no dominating definition."},
        {"a loop header reading an entry-block temporary: the latch starts without it",
         Function({Block("E", {Assign("t_0", C(0)), Jump("H")}), Block("H", {Store("t_0", 0, C(1)), Branch("L", "X")}),
                   Block("L", {Jump("H")}), Block("X", {Return()})}),
         "Use of t_0 in block H has no dominating definition."},
        {"a phi source no predecessor defines",
         Function({Block("E", {Branch("A", "J")}), Block("A", {Jump("J")}),
                   Block("J", {Phi("t_2", {{"E", "t_0"}, {"A", "t_1"}}), Return()})}),
         "Use of t_0 in phi at block J has no incoming definition."},
    };
    for (const Case& c : cases) EXPECT_EQ(ValidationError(c.function), c.message) << c.what;
}

TEST(SsaValidationTest, StructuralFailures) {
    // The function's only block is A while its entry label is E. Just the default BrokenInvariant
    // kind and the presence of a message are checked, not the wording.
    EXPECT_FALSE(ValidationError(Function({Block("A", {Return()})}, "E")).empty()) << "no block carries the entry label";
    IrFunction duplicate = Function({Block("E", {Return()}), Block("E", {Return()})});
    // The graph is built from a separate function with a single E, so the duplicate label is first
    // met by ValidateUseDef and not by the graph builder.
    SsaResult result{duplicate, IrCfg::Build(Function({Block("E", {Return()})}))};
    try {
        result.ValidateUseDef();
        FAIL();
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidArgument);
    }
    // A graph from another function whose predecessor names no block of this one.
    IrFunction other = Function({Block("E", {Jump("B")}), Block("B", {Return()})});
    // In the borrowed graph B has the predecessor E, but this function has only F and B, so
    // looking up E must end in MissingEntry.
    IrFunction mine = Function({Block("F", {Return()}), Block("B", {Return()})}, "F");
    try {
        SsaResult{mine, IrCfg::Build(other)}.ValidateUseDef();
        FAIL();
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::MissingEntry);
    }
}

TEST(SsaValidationTest, ConvertedFunctionsValidate) {
    // The names carry no versions yet. J can be reached with the sum from A or, through B, with
    // the value loaded in E, so Convert has to merge the two before the store in J passes
    // validation.
    IrFunction function = Function({
        Block("E", {Load("t_ea", "r1", 8), Branch("A", "B")}),
        Block("A", {Binary("t_ea", R("t_ea"), C(4)), Jump("J")}),
        Block("B", {Jump("J")}),
        Block("J", {Store("t_ea", 0, R("r3")), Return()}),
    });
    SsaResult result = SsaTransformer().Convert(function);
    EXPECT_NO_THROW(result.ValidateUseDef());
}

}  // namespace
}  // namespace recomp
