// The lifter frame: the unsupported-instruction policy, operand readers, the shared
// tables, Lift over a function, and the dispatch's spelling list.
#include "lift/PpcLifter.h"

#include <gtest/gtest.h>

#include <set>

#include "LiftTestSupport.h"
#include "ir/IrInstructions.h"
#include "lift/PpcLiftDispatch.h"
#include "lift/PpcLiftOperands.h"
#include "ppc/PpcDecoder.h"

namespace recomp::test {
namespace {

// Shared by the tests below as a word that decodes normally but whose spelling has no arm in the
// dispatch.
constexpr uint32_t kUnk19 = 0x4C000002;  // primary 19 with an xo10 of 1, which has no rule

// The flag chooses only how the failure is reported. With it set, the instruction becomes one
// IrUndefined node holding the address, raw word, disassembly and reason; without it, the same
// reason text is thrown as a BrokenInvariant error.
TEST(PpcLifterTest, UnknownSpellingBecomesUndefinedOnlyWhenAllowed) {
    // Checked first because the rest depends on it: if the decoder gave this word a supported
    // name, the test would no longer reach the unsupported path.
    ASSERT_EQ(PpcDecoder::Decode(kLiftAddress, kUnk19).Mnemonic(), "unk19");
    // The reason puts a blank after the mnemonic even when the operand text is empty, hence two
    // blanks before the parenthesis. The disassembly checked below has no such trailing blank.
    const std::string reason = "UNIMPLEMENTED 0x80001000: unk19  (0x4C000002)";
    IrInstructionList ir = LiftWord(kUnk19, true);
    ASSERT_EQ(ir->size(), 1u);
    const auto* undefined = (*ir)[0]->As<IrUndefined>();
    ASSERT_NE(undefined, nullptr);
    EXPECT_EQ(undefined->Address(), kLiftAddress);
    EXPECT_EQ(undefined->RawInstruction(), kUnk19);
    EXPECT_EQ(undefined->Disassembly(), "unk19");
    EXPECT_EQ(undefined->Reason(), reason);
    ExpectLiftError(kUnk19, ErrorKind::BrokenInvariant, reason, false);
}

// These strings pin the layout of ToString, including the empty RegisterName that a constant still
// prints. A change to the printed form has to be made here as well.
TEST(PpcLifterTest, LiftedIrPrintsInTheRecordTextForm) {
    // With r0 as the base, the address is the displacement alone. The lifter therefore puts 16
    // into the temporary r3_ea and loads from it with offset 0, which gives two nodes instead of
    // one.
    IrInstructionList ir = LiftWord(0x80600010);  // lwz r3, 0x10(r0)
    ASSERT_EQ(ir->size(), 2u);
    EXPECT_EQ((*ir)[0]->ToString(),
              "IrAssign { Kind = assign, Destination = r3_ea, Value = IrValue { Kind = const, RegisterName = , "
              "Constant = 16 } }");
    EXPECT_EQ((*ir)[1]->ToString(),
              "IrLoad { Kind = load, Destination = r3, Address = IrAddress { Base = r3_ea, Offset = 0 }, SizeBytes = 4 }");
}

// Lower-casing applies only to the lookup key. The text kept for an undefined instruction comes
// from the instruction itself, so it stays comparable with the decoder's output.
TEST(PpcLifterTest, UndefinedKeepsTheMnemonicAsDecodedWhileTheDispatchLowerCases) {
    // "ADD" is dispatched as "add"; an unknown "FOO" keeps its spelling in the disassembly.
    EXPECT_EQ(Notation(LiftBuilt("ADD", {R(3), R(4), R(5)})),
              std::vector<std::string>{"binary(r3, reg(r4), reg(r5), \"add\")"});
    // The raw word is carried along and printed but not decoded again: the disassembly follows the
    // operand list given here, whatever bits the word has.
    EXPECT_EQ(Notation(LiftBuilt("FOO", {R(3), Imm(-2)}, 0x12345678, true)),
              std::vector<std::string>{
                  "undefined(0x80001000, 0x12345678, \"FOO r3, -2\", \"UNIMPLEMENTED 0x80001000: FOO r3, -2 "
                  "(0x12345678)\")"});
}

// Positions count from zero. A wrong kind of operand and a missing operand are separate errors:
// position 1 exists but is an immediate, so it gives MalformedText, while position 3 is past the
// end of three operands and gives ArgumentOutOfRange.
TEST(PpcLifterTest, OperandReadersCheckKindsAndRange) {
    // The condition register operand has a register-like name, yet the register reader must refuse
    // it, because it accepts by operand kind and not by text.
    PpcOperandList operands{R(3), Imm(7), PpcConditionRegisterOperand{"cr26", 26}};
    EXPECT_EQ(PpcLifter::RegisterOperandName(operands, 0), "r3");
    EXPECT_EQ(PpcLifter::ImmediateOperandValue(operands, 1), 7);
    // Each call is wrapped in a lambda so that it throws inside ExpectError and not while this
    // table is being built.
    const std::tuple<std::function<void()>, ErrorKind, std::string> failures[] = {
        {[&] { PpcLifter::RegisterOperandName(operands, 1); }, ErrorKind::MalformedText, "Operand 1 is not a register"},
        {[&] { PpcLifter::RegisterOperandName(operands, 2); }, ErrorKind::MalformedText, "Operand 2 is not a register"},
        {[&] { PpcLifter::ImmediateOperandValue(operands, 0); }, ErrorKind::MalformedText,
         "Operand 0 is not an immediate"},
        {[&] { PpcLifter::RegisterOperandName(operands, 3); }, ErrorKind::ArgumentOutOfRange,
         "Operand 3 is out of range: the instruction has 3 operands."},
    };
    for (const auto& [call, kind, message] : failures) ExpectError(call, kind, message);
}

// A number from 8 up is taken as a condition bit and divided by 4 to give its field: 26 / 4 = 6
// and 12 / 4 = 3. A number below 8 already names a field, so cr7 stays cr7 and does not become
// cr1. Case is folded, and a blank or a plus sign before the number is accepted. Text that does
// not fit, such as a negative number or the crb prefix, comes back unchanged.
TEST(PpcLifterTest, NormalizeRegisterFoldsBitNumbersToFields) {
    const std::pair<const char*, const char*> cases[] = {
        {"CR12", "cr3"}, {"cr26", "cr6"}, {"cr7", "cr7"}, {"cr", "cr"},  {"crb26", "crb26"},
        {"r3", "r3"},    {"cr 9", "cr2"}, {"cr+8", "cr2"}, {"cr-9", "cr-9"}, {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(NormalizeRegister(text), expected) << text;
}

// The list holds r3 to r10 and then f1 to f13, 8 + 13 = 21 values. The order is part of the
// contract, since a helper or callee matches arguments by position.
TEST(PpcLifterTest, SharedGuestCallArgumentList) {
    const IrValueList& arguments = PpcLifter::AbiCallArguments();
    ASSERT_EQ(arguments->size(), 21u);
    std::vector<std::string> names;
    for (const IrValue& value : *arguments) names.emplace_back(value.Name());
    EXPECT_EQ(names, (std::vector<std::string>{"r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "f1", "f2", "f3",
                                               "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12", "f13"}));
    EXPECT_EQ(PpcLifter::AbiCallArguments(), arguments);  // one object for the process
    // A freshly built list does not compare equal to the shared one, so code that relies on that
    // equality has to take the list from AbiCallArguments.
    EXPECT_NE(PpcLifter::BuildAbiCallArguments(), arguments);
}

// The index is the field number times 4 plus the place of the bit within the field, in the order
// lt, gt, eq, so. Thus cr1eq is 1 * 4 + 2 = 6 and cr7so is 7 * 4 + 3 = 31. Fields stop at 7, so
// cr8lt has no index, and the crb form is not a name this function reads.
TEST(PpcLifterTest, CrBitNamesIgnoreCase) {
    EXPECT_EQ(PpcLifter::CrBitIndexOfName("cr0lt"), 0);
    EXPECT_EQ(PpcLifter::CrBitIndexOfName("cr1eq"), 6);
    EXPECT_EQ(PpcLifter::CrBitIndexOfName("CR7SO"), 31);
    EXPECT_EQ(PpcLifter::CrBitIndexOfName("cr3Gt"), 13);
    EXPECT_EQ(PpcLifter::CrBitIndexOfName("cr8lt"), std::nullopt);
    EXPECT_EQ(PpcLifter::CrBitIndexOfName("crb3"), std::nullopt);
}

// Lift returns one result per instruction in input order. With the flag set, the unsupported word
// in the middle takes its own slot as an undefined node and the instruction after it is still
// lifted.
TEST(PpcLifterTest, LiftKeepsOrderAndTheVeryInstructions) {
    auto instructions = std::make_shared<const std::vector<PpcInstruction>>(std::vector<PpcInstruction>{
        PpcDecoder::Decode(0x80000000, 0x38600001),  // li r3, 1
        PpcDecoder::Decode(0x80000004, kUnk19),
        PpcDecoder::Decode(0x80000008, 0x7C632214),  // add r3, r3, r4
    });
    std::vector<LiftedInstruction> lifted = PpcLifter().Lift(instructions, true);
    ASSERT_EQ(lifted.size(), 3u);
    // The addresses are compared, not the contents: each origin must point into the caller's
    // vector, so a lifter that copied its instructions would fail here.
    for (size_t i = 0; i < lifted.size(); ++i) EXPECT_EQ(lifted[i].Origin().get(), &(*instructions)[i]);
    EXPECT_EQ(Notation(lifted[0].Ir()), std::vector<std::string>{"assign(r3, imm(1))"});
    EXPECT_TRUE((*lifted[1].Ir())[0]->Is<IrUndefined>());
    EXPECT_EQ(lifted[2].ToString(), "LiftedInstruction { Origin = 0x80000008: add r3, r3, r4, Ir = List (Count = 1) }");
    EXPECT_EQ(lifted[0], lifted[0]);
    // Equality covers the IR as well as the origin: the same origin paired with another
    // instruction's IR is a different value.
    EXPECT_NE(lifted[0], LiftedInstruction(lifted[0].Origin(), lifted[2].Ir()));

    // Entry and known entries do not change the result.
    PpcLifter::KnownEntries known{0x80000000};
    // The second run builds new IR objects, so the results are compared by their notation and not
    // as objects.
    auto again = PpcLifter().Lift(instructions, true, 0x80000000u, &known);
    for (size_t i = 0; i < lifted.size(); ++i) EXPECT_EQ(Notation(again[i].Ir()), Notation(lifted[i].Ir()));
}

// A failure stops the whole call: the caller gets an exception and no partly lifted list, even
// when earlier instructions were fine.
TEST(PpcLifterTest, LiftFailsOnDuplicateAddressesAndUnsupportedInstructions) {
    // An empty list and a null pointer both give an empty result. The flag is false here, so
    // neither counts as an unsupported instruction.
    EXPECT_TRUE(PpcLifter().Lift(std::make_shared<const std::vector<PpcInstruction>>(), false).empty());
    EXPECT_TRUE(PpcLifter().Lift(nullptr, false).empty());
    // Both words are plain nops and unsupported instructions are allowed below, which leaves the
    // repeated address as the only possible cause of the error.
    auto duplicate = std::make_shared<const std::vector<PpcInstruction>>(std::vector<PpcInstruction>{
        PpcDecoder::Decode(0x80000000, 0x60000000), PpcDecoder::Decode(0x80000000, 0x60000000)});
    ExpectError([&] { PpcLifter().Lift(duplicate, true); }, ErrorKind::InvalidArgument,
                "Two instructions share the address 0x80000000.");
    // The nop in front lifts without trouble, so the address 0x80000004 in the message shows that
    // the error names the failing instruction and not the start of the list.
    auto unsupported = std::make_shared<const std::vector<PpcInstruction>>(
        std::vector<PpcInstruction>{PpcDecoder::Decode(0x80000000, 0x60000000), PpcDecoder::Decode(0x80000004, kUnk19)});
    ExpectError([&] { PpcLifter().Lift(unsupported, false); }, ErrorKind::BrokenInvariant,
                "UNIMPLEMENTED 0x80000004: unk19  (0x4C000002)");
}

// Every spelling these families own. A dropped or misspelt row fails here.
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> kFamilySpellings = {
    {"integer arithmetic and carry",
     {"add",     "add.",    "addc",    "addc.",   "addco",   "addco.",  "addi",    "addic",   "addic.",  "addis",
      "addme",   "addme.",  "addmeo",  "addmeo.", "addo",    "addo.",   "addze",   "addze.",  "addzeo",  "addzeo.",
      "divw",    "divw.",   "divwo",   "divwo.",  "divwu",   "divwu.",  "divwuo",  "divwuo.", "li",      "lis",
      "mulhw",   "mulhw.",  "mulhwu",  "mulhwu.", "mulli",   "mullw",   "mullw.",  "mullwo",  "mullwo.", "neg",
      "neg.",    "nego",    "nego.",   "subf",    "subf.",   "subfc",   "subfc.",  "subfco",  "subfco.", "subfe",
      "subfe.",  "subfeo",  "subfeo.", "subfic",  "subfme",  "subfme.", "subfmeo", "subfmeo.", "subfo",  "subfo.",
      "xo_138",  "xo_200",  "xo_650",  "xo_712"}},
    {"logical, rotate and shift",
     {"and",    "and.",   "andc",   "andc.",   "andi.",  "andis.",  "cntlzw", "cntlzw.", "eqv",    "eqv.",
      "extsb",  "extsb.", "extsh",  "extsh.",  "mr",     "nand",    "nand.",  "nop",     "nor",    "nor.",
      "opc_0",  "or",     "or.",    "orc",     "orc.",   "ori",     "oris",   "rlwimi",  "rlwimi.", "rlwinm",
      "rlwinm.", "rlwnm", "rlwnm.", "slw",     "slw.",   "sraw",    "sraw.",  "srawi",   "srawi.", "srw",
      "srw.",   "xor",    "xor.",   "xori",    "xoris"}},
    {"compares", {"cmplw", "cmplwi", "cmpw", "cmpwi"}},
    {"integer loads and stores",
     {"lbz",  "lbzu", "lbzx",  "lha",  "lhau",  "lhaux", "lhax",  "lhz",   "lhzu", "lhzux",
      "lhzx", "lwz",  "lwzu",  "lwzux", "lwzx", "stb",   "stbu",  "stbux", "stbx", "sth",
      "sthu", "sthux", "sthx", "stw",  "stwu",  "stwux", "stwx",  "xo_119"}},
    {"multiple, string, byte-reversed and reservation accesses",
     {"eciwx", "ecowx", "lhbrx", "lmw", "lswi", "lswx", "lwarx", "lwbrx", "sthbrx", "stmw", "stswi", "stswx", "stwbrx",
      "stwcx."}},
    {"floating-point loads and stores",
     {"dcbz", "dcbz_l", "lfd", "lfdu", "lfdux", "lfdx", "lfs", "lfsu", "lfsux", "lfsx", "stfd", "stfdu", "stfdux",
      "stfdx", "stfiwx", "stfs", "stfsu", "stfsux", "stfsx"}},
    {"branches",
     {"b",      "bc",     "bcctr",  "bcctrl", "bcl",    "bclr",   "bclrl",  "bctr",   "bctrl",  "bdnz",
      "bdnzl",  "bdz",    "bdzl",   "beq",    "beql",   "beqlr",  "beqlrl", "bge",    "bgel",   "bgelr",
      "bgelrl", "bgt",    "bgtl",   "bgtlr",  "bgtlrl", "bl",     "ble",    "blel",   "blelr",  "blelrl",
      "blr",    "blrl",   "blt",    "bltl",   "bltlr",  "bltlrl", "bne",    "bnel",   "bnelr",  "bnelrl",
      "bns",    "bnsl",   "bnslr",  "bnslrl", "bso",    "bsol",   "bsolr",  "bsolrl"}},
    {"condition register",
     {"crand", "crandc", "creqv", "crnand", "crnor", "cror", "crorc", "crxor", "mcrf", "mcrxr", "mfcr", "mtcrf"}},
    {"special registers, system, cache and trap",
     {"dcba",  "dcbf",  "dcbi",  "dcbst", "dcbt",   "dcbtst", "eieio", "icbi",    "isync", "mfctr", "mflr",
      "mfmsr", "mfspr", "mfsr",  "mfsrin", "mftb",  "mftbu",  "mfxer", "mtctr",   "mtlr",  "mtmsr", "mtspr",
      "mtsr",  "mtsrin", "mtxer", "rfi",  "sc",     "sync",   "tlbie", "tlbsync", "tw",    "twi"}},
    {"FPSCR", {"mcrfs"}},
    {"floating point",
     {"fadd",    "fadd.",    "fsub",    "fsub.",    "fmul",   "fmul.",   "fdiv",    "fdiv.",    "fadds",   "fadds.",
      "fsubs",   "fsubs.",   "fmuls",   "fmuls.",   "fdivs",  "fdivs.",  "fmadd",   "fmadd.",   "fmsub",   "fmsub.",
      "fnmadd",  "fnmadd.",  "fnmsub",  "fnmsub.",  "fmadds", "fmadds.", "fmsubs",  "fmsubs.",  "fnmadds", "fnmadds.",
      "fnmsubs", "fnmsubs.", "fsel",    "fsel.",    "fres",   "fres.",   "frsqrte", "frsqrte.", "fmr",     "fmr.",
      "fneg",    "fneg.",    "fabs",    "fabs.",    "fnabs",  "fnabs.",  "frsp",    "frsp.",    "fctiw",   "fctiw.",
      "fctiwz",  "fctiwz.",  "fcmpu",   "fcmpo",    "mffs",   "mffs.",   "mtfsf",   "mtfsf.",   "mtfsfi",  "mtfsfi.",
      "mtfsb0",  "mtfsb0.",  "mtfsb1",  "mtfsb1.",  "opc_59"}},
    {"paired singles",
     {"ps_add",     "ps_sub",     "ps_div",    "ps_div.",    "ps_mul",     "ps_muls0",   "ps_muls0.",  "ps_muls1",
      "ps_muls1.",  "ps_madd",    "ps_msub",   "ps_nmadd",   "ps_nmsub",   "ps_madds0",  "ps_madds0.", "ps_madds1",
      "ps_madds1.", "ps_sum0",    "ps_sum0.",  "ps_sum1",    "ps_sum1.",   "ps_sel",     "ps_merge00", "ps_merge01",
      "ps_merge10", "ps_merge11", "ps_mr",     "ps_mr.",     "ps_res",     "ps_rsqrte",  "ps_neg",     "ps_neg.",
      "ps_abs",     "ps_abs.",    "ps_nabs",   "ps_nabs.",   "ps_cmpu0",   "ps_cmpu1",   "ps_cmpo0",   "ps_cmpo1"}},
    {"quantized loads and stores",
     {"psq_l", "psq_lu", "psq_st", "psq_stu", "psq_lx", "psq_lux", "psq_stx", "psq_stux"}},
};

// The table is checked in both directions. Each listed family must hold exactly the listed
// spellings, and each of its rows must be found again under its own spelling with its own arm. The
// totals at the end catch what a check of one family at a time cannot see. A new spelling
// therefore has to be added to the list above and to the sum below.
TEST(PpcLifterTest, DispatchHoldsEverySpellingOfEachFamily) {
    size_t total = 0;
    for (const auto& [name, spellings] : kFamilySpellings) {
        SCOPED_TRACE(std::string(name));
        const PpcLiftFamily* family = nullptr;
        // Families are matched by their name text, so renaming one in the dispatch without
        // changing the list leaves the pointer null and ends the test at the assertion.
        for (const PpcLiftFamily* candidate : PpcLiftDispatch::Families())
            if (candidate->Name == name) family = candidate;
        ASSERT_NE(family, nullptr);
        // A set makes the order of the rows irrelevant, but it also swallows a row that appears
        // twice. The size comparison after the loop exists for that case.
        std::set<std::string_view> rows;
        for (const PpcLiftRow& row : family->Rows) {
            rows.insert(row.Spelling);
            // The row's own arm, not merely some arm: a lookup that lands on a neighbouring
            // slot of the table would still find something.
            EXPECT_EQ(PpcLiftDispatch::Find(row.Spelling), row.Arm) << row.Spelling;
        }
        EXPECT_EQ(rows, std::set<std::string_view>(spellings.begin(), spellings.end()));
        EXPECT_EQ(family->Rows.size(), spellings.size());
        // The comparison inside the row loop would also pass if a row's arm and the lookup were
        // both null. This check requires an actual arm for each spelling.
        for (std::string_view spelling : spellings) EXPECT_NE(PpcLiftDispatch::Find(spelling), nullptr) << spelling;
        total += spellings.size();
    }
    // The frame's own table: 64 + 45 + 4 + 28 + 14 + 19 + 48 + 12 + 32 + 1; then the
    // floating-point (65), paired-single (40) and quantized (8) spellings.
    EXPECT_EQ(total, 267u + 65u + 40u + 8u);
    // Counted over the registered families and not taken from total, so the uniqueness check also
    // covers a family that the list does not mention.
    size_t rowCount = 0;
    for (const PpcLiftFamily* family : PpcLiftDispatch::Families()) rowCount += family->Rows.size();
    EXPECT_EQ(PpcLiftDispatch::SpellingCount(), rowCount);  // no spelling claimed twice
    // Find does no case folding, so a caller must lower-case the mnemonic first, as the lifter
    // does when it accepts a built "ADD".
    EXPECT_EQ(PpcLiftDispatch::Find("ADD"), nullptr);      // the match is exact
    EXPECT_EQ(PpcLiftDispatch::Find("unk19"), nullptr);
    EXPECT_EQ(PpcLiftDispatch::Find("ad"), nullptr);  // a prefix of a spelling is none
    // A trailing dot is part of the spelling and is not stripped: addi has no record form, so the
    // dotted text must not fall back to the addi arm.
    EXPECT_EQ(PpcLiftDispatch::Find("addi."), nullptr);
    EXPECT_EQ(PpcLiftDispatch::Find(""), nullptr);
}

}  // namespace
}  // namespace recomp::test
