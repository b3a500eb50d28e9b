// Every statement form of the emission tables, compiled against the runtime headers with
// g++ and clang (C++17, warnings as errors) into one program and run on a prepared guest
// state: each case checks the registers, memory and FIFO bytes it leaves against values
// worked out by hand or against the runtime's own helpers.

#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "CodegenTestSupport.h"
#include "StatementCases.h"
#include "codegen/context/EmissionContext.h"
#include "codegen/expr/CxxExpressions.h"
#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/gqr/HoistedGqrs.h"
#include "codegen/memory/GpuFifoBurstPlan.h"
#include "codegen/registers/CxxRegisterAccess.h"
#include "codegen/thunks/InlineGuestThunks.h"
#include "ir/IrResolvedInstructions.h"
#include "output/HostCompile.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

using namespace test;

// The base name goes through R to become an IR value, while minOffset and length are byte counts
// from it. A range has to cover each access made through it: with 0 and 40 on r4, the eight-byte
// access at offset 32 ends exactly at 40.
IrInstructionPtr Resolve(std::string range, std::string base, int32_t minOffset, int32_t length, bool read, bool write) {
    return std::make_shared<IrResolveGuestMemoryRange>(std::move(range), R(std::move(base)), minOffset, length, read, write);
}
// The same two operands can give opposite flags: 0xFFFFFFFF against 1 is less when isUnsigned is
// false (-1 < 1) and greater when it is true.
IrInstructionPtr SetCrField(int32_t field, IrValue left, IrValue right, bool isUnsigned) {
    return std::make_shared<IrSetCrField>(field, std::move(left), std::move(right), isUnsigned);
}

// The headers are read on the first call and kept for the life of the process, since each name in
// a case's Needs searches all of them. The directory is not walked recursively, and its order is
// unspecified, so callers may only ask whether some text matches.
const std::vector<std::string>& RuntimeHeaderTexts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> all;
        for (const auto& entry : std::filesystem::directory_iterator(SourceDir() / "runtime" / "include" / "guest_abi"))
            all.push_back(ReadFile(entry.path()));
        return all;
    }();
    return texts;
}

// A text search, not a parse: the name has to stand as a whole word with an opening parenthesis
// after it, so SetCRFloat is not found through SetCRFloatResident(. A declaration or a call
// matches as well as a definition. The name goes into the pattern unescaped and must be a plain
// identifier.
bool RuntimeDefines(const std::string& name) {
    const std::regex definition("\\b" + name + "\\s*\\(");
    for (const std::string& text : RuntimeHeaderTexts())
        if (std::regex_search(text, definition)) return true;
    return false;
}

// The binary operators, run on r4 = 0xFFFFFFF9 (-7) and r5 = 2 (or the named operands).
std::vector<RunCase> OperatorCases() {
    // One row of the table. The left operand is r4 in each row, and Expected is C++ source text
    // that is pasted into the check, not a value compared here.
    struct Op {
        const char* Op;
        IrValue Right;
        const char* Expected;
    };
    // Counts past 31 show the PowerPC shifts apart from the C++ ones: ppc_slw by 33 clears the
    // word, and ppc_sraw by 40 fills it with the sign, giving 0xFFFFFFFF. The unary row "not"
    // ignores its right operand. sub_u yields an ordering, not a difference: 1 when the left is
    // above, and 0xFFFFFFFF for 0xFFFFFFF9 against 0xFFFFFFFF.
    const Op ops[] = {
        {"add", R("r5"), "0xFFFFFFFBu"},
        {"sub", R("r5"), "0xFFFFFFF7u"},
        {"mul", R("r5"), "0xFFFFFFF2u"},
        {"div", R("r5"), "0xFFFFFFFDu"},    // -7 / 2 = -3, toward zero
        {"divu", R("r5"), "0x7FFFFFFCu"},   // 4294967289 / 2
        {"mulhw", R("r5"), "0xFFFFFFFFu"},  // high word of -14
        {"mulhwu", R("r5"), "0x00000001u"}, // high word of 0x1FFFFFFF2
        {"and", R("r5"), "0x00000000u"},
        {"or", R("r5"), "0xFFFFFFFBu"},
        {"xor", R("r5"), "0xFFFFFFFBu"},
        {"nand", R("r5"), "0xFFFFFFFFu"},
        {"nor", R("r5"), "0x00000004u"},
        {"eqv", R("r5"), "0x00000004u"},
        {"andc", R("r5"), "0xFFFFFFF9u"},
        {"orc", R("r5"), "0xFFFFFFFDu"},
        {"not", R("r5"), "0x00000006u"},
        {"shl", R("r5"), "0xFFFFFFE4u"},
        {"shr", R("r5"), "0x3FFFFFFEu"},
        {"sar", R("r5"), "0xFFFFFFFEu"},
        {"rotl", C(4), "0xFFFFFF9Fu"},
        {"ppc_slw", C(33), "0x00000000u"},
        {"ppc_srw", C(3), "0x1FFFFFFFu"},
        {"ppc_sraw", C(40), "0xFFFFFFFFu"},
        {"sext", C(16), "0xFFFFFFF9u"},
        {"sub_u", R("r5"), "0x00000001u"},  // 0xFFFFFFF9 above 2 unsigned
        {"sub_u", C(-1), "0xFFFFFFFFu"},
    };
    std::vector<RunCase> cases;
    for (const Op& op : ops) {
        RunCase c;
        // The rendered operand is part of the name, which keeps rows with the same operator apart,
        // such as the two for sub_u.
        c.Name = fmt::format("binary {} {}", op.Op, CxxExpressions::ToExpression(op.Right));
        c.Setup = "ctx->gpr[4] = 0xFFFFFFF9u; ctx->gpr[5] = 2u;";
        // The destination is written as r3_1 but the check reads gpr[3]: the version suffix of an
        // IR register name must not reach the guest register number.
        c.Instructions = {Binary("r3_1", R("r4"), op.Right, op.Op)};
        c.Check = fmt::format("ctx->gpr[3] == {}", op.Expected);
        cases.push_back(std::move(c));
    }
    // Sign extensions of a byte and a halfword, and the signed view of 0x80 bytes.
    cases.push_back(Case("binary sext8", "ctx->gpr[4] = 0x00000080u;", "", {Binary("r3", R("r4"), C(8), "sext")},
                     "ctx->gpr[3] == 0xFFFFFF80u"));
    // The width is part of this operator, so the right operand is a placeholder. Bit 16 of the
    // input is set to show that the upper half is dropped: 0x00018000 keeps 0x8000, which extends
    // to 0xFFFF8000.
    cases.push_back(Case("binary sext16", "ctx->gpr[4] = 0x00018000u;", "", {Binary("r3", R("r4"), C(0), "sext16")},
                     "ctx->gpr[3] == 0xFFFF8000u"));
    // A width of 32 is the edge of the range, where the word has to come through unchanged.
    cases.push_back(Case("binary sext32", "ctx->gpr[4] = 0x00018000u;", "", {Binary("r3", R("r4"), C(32), "sext")},
                     "ctx->gpr[3] == 0x00018000u"));
    // 64-bit temporaries and constants.
    cases.push_back(Case("binary 64-bit", "", "uint64_t wide = 0; uint64_t big = 0;",
                     {Assign("big", C(1ll << 40)), Binary("wide", R("big"), C(5), "add")},
                     "wide == 0x10000000005ull"));
    // The most negative value cannot be written as a plain decimal literal in C++, because the
    // digits are read as a positive number before the minus applies and do not fit int64_t. The
    // emitted text has to spell it another way to compile without warnings.
    cases.push_back(Case("const most negative", "", "int64_t least = 0;", {Assign("least", C(INT64_MIN))},
                     "least == INT64_MIN"));
    // Floating point on FPR destinations; f2 holds the pair (1.5, 2.5): a double-precision
    // instruction reads ps0 and writes ps0 alone.
    const char* pairSetup = "PpcSetPairedFprInline(ctx->fpr[2], PpcBitCastToDoubleInline(0x3FC0000040200000ull)); "
                            "ctx->fpr[3].ps1 = 0x12345678u; ctx->fpr[4].d = 4.0; ctx->fpr[6].d = -2.25;";
    // 1.5 / 4.0 is 0.375, which is exact, so == is fit for the check. The marker in ps1 of f3 has
    // to survive, since the double-precision form writes ps0 alone.
    cases.push_back(Case("binary fdiv of a pair", pairSetup, "", {Binary("f3", R("f2"), R("f4"), "fdiv")},
                     "ctx->fpr[3].d == 0.375 && ctx->fpr[3].ps1 == 0x12345678u"));
    // fcmp leaves a difference in its destination: 4.0 - (-2.25) = 6.25. The local diff is
    // declared double here and is also listed as a double in Generate; the two have to agree.
    cases.push_back(Case("binary fcmp", pairSetup, "double diff = 0;", {Binary("diff", R("f4"), R("f6"), "fcmp")},
                     "diff == 6.25"));
    // The third instruction reads what the second wrote: |-2.25| = 2.25, whose root is exactly
    // 1.5.
    cases.push_back(Case("binary fneg fabs fsqrt", pairSetup, "",
                     {Binary("f7", R("f6"), C(0), "fneg"), Binary("f8", R("f6"), C(0), "fabs"),
                      Binary("f9", R("f8"), C(0), "fsqrt")},
                     "ctx->fpr[7].d == 2.25 && ctx->fpr[8].d == 2.25 && ctx->fpr[9].d == 1.5"));
    // 0.1 has no exact binary form, so its single and double roundings differ. A result that was
    // left unrounded would fail the comparison with 0.1f.
    cases.push_back(Case("binary frsp_noni", "ctx->fpr[4].d = 0.1;", "", {Binary("f3", R("f4"), C(0), "frsp_noni")},
                     "ctx->fpr[3].d == static_cast<double>(0.1f)"));
    RunCase frsp = Case("binary frsp", "ctx->fpr[4].d = 0.1;", "", {Binary("f3", R("f4"), C(0), "frsp")},
                 "ctx->fpr[3].d == static_cast<double>(0.1f)");
    // If no runtime header mentions this function, Generate leaves the case out and reports it as
    // waiting. Without the entry, a lacking function would stop the whole program from compiling,
    // and with it all the other cases.
    frsp.Needs = {"PpcForceSingleValueInline"};
    cases.push_back(frsp);
    // The conversions leave the word in the low half of the FPR's bits.
    RunCase fctiw = Case("binary fctiw fctiwz", "ctx->fpr[4].d = -2.75;", "",
                         {Binary("f5", R("f4"), C(0), "fctiw"), Binary("f6", R("f4"), C(0), "fctiwz"),
                          Binary("r3", R("f5"), C(0), "fpr_low_word"), Binary("r4", R("f6_1"), C(0), "fpr_low_word")},
                         "ctx->gpr[3] == 0xFFFFFFFDu && ctx->gpr[4] == 0xFFFFFFFEu");
    // -2.75 tells the two conversions apart: rounding to nearest gives -3 (0xFFFFFFFD), and
    // truncation gives -2 (0xFFFFFFFE). The third function named here is the one that reads the
    // word back out of the FPR.
    fctiw.Needs = {"PPC_Fctiw", "PPC_Fctiwz", "PPC_FprLowWordInline"};
    cases.push_back(fctiw);
    return cases;
}

// Moves between registers, constants and locals, then compares into CR fields, then branch
// conditions used as values.
std::vector<RunCase> DataAndFlagCases() {
    std::vector<RunCase> cases;
    // IR constants are signed and 64 bits wide, so they have to wrap when written to a 32-bit
    // register: -2147467264 becomes 0x80004000, and -1 becomes 0xFFFFFFFF. The last assignment
    // reads r3 after the first has set it, so the statements must run in order.
    cases.push_back(Case("assign constants", "", "uint32_t t = 0;",
                     {Assign("r3", C(-2147483648ll)), Assign("lr", C(-2147467264ll)), Assign("ctr_1", C(7)),
                      Assign("t", C(-1)), Assign("r4", R("r3"))},
                     "ctx->gpr[3] == 0x80000000u && ctx->lr == 0x80004000u && ctx->ctr == 7u && t == 0xFFFFFFFFu && "
                     "ctx->gpr[4] == 0x80000000u"));
    // CR fields count from the most significant nibble, so cr1 of 0x12345678 is 2. hid0 is not set
    // up, and srr1 therefore receives the zero of the fresh context.
    cases.push_back(Case("assign special registers", "ctx->cr = 0x12345678u; ctx->xer = 0x20000000u; ctx->msr = 0x2032u;",
                     "uint32_t field = 0;",
                     {Assign("srr0", R("msr")), Assign("hid2", R("xer")), Assign("gqr7", C(0x00040004)),
                      Assign("field", R("cr1_2")), Assign("r5", R("cr")), Assign("srr1", R("hid0"))},
                     "ctx->srr0 == 0x2032u && ctx->hid2 == 0x20000000u && ctx->gqr[7] == 0x00040004u && field == 2u && "
                     "ctx->gpr[5] == 0x12345678u && ctx->srr1 == 0u"));
    // fmr copies ps0 and leaves ps1 as it was.
    cases.push_back(Case("assign copies ps0",
                     "PpcSetPairedFprInline(ctx->fpr[2], PpcBitCastToDoubleInline(0x3FC0000040200000ull)); "
                     "ctx->fpr[1].ps1 = 0x12345678u;",
                     "", {Assign("f1", R("f2")), Store("r1", 8, R("f1_1"), 4)},
                     "ctx->fpr[1].d == 1.5 && ctx->fpr[1].ps1 == 0x12345678u && Memory::Read32(0x80080008u) == 0x3FC00000u"));
    // A field holds LT, GT, EQ and SO as 8, 4, 2 and 1, and SO is copied from the top bit of XER.
    // Signed -1 < 1 gives 8 + 1 = 9 in cr0, 1 == 1 gives 2 + 1 = 3 in cr3, and unsigned 0xFFFFFFFF
    // > 1 gives 4 + 1 = 5 in cr7.
    cases.push_back(Case("set_cr_field signed and unsigned",
                     "ctx->gpr[3] = 0xFFFFFFFFu; ctx->gpr[4] = 1u; ctx->xer = 0x80000000u;", "",
                     {SetCrField(0, R("r3"), R("r4"), false), SetCrField(7, R("r3"), R("r4"), true),
                      SetCrField(3, R("r4"), C(1), false)},
                     "ctx->cr == 0x90030005u"));  // cr0 LT|SO, cr3 EQ|SO, cr7 GT|SO
    // An FPR on the left makes this a float compare, even against an integer constant and whatever
    // the unsigned flag says. 1.0 < 1.5 puts 8 in cr1, and 1.5 > 0 puts 4 in cr2. The pair in f2
    // takes part with ps0 alone.
    RunCase floatCompare = Case("set_cr_field float", "ctx->fpr[1].d = 1.0; PpcSetPairedFprInline(ctx->fpr[2], PpcBitCastToDoubleInline(0x3FC0000040200000ull));", "",
                         {SetCrField(1, R("f1"), R("f2"), false), SetCrField(2, R("f2"), C(0), true)},
                         "ctx->cr == 0x08400000u");
    floatCompare.Needs = {"SetCRFloat"};
    cases.push_back(floatCompare);
    // A backslash at the end of a line comment joins the next line to it. If it were emitted as it
    // stands, the assignment after it would become part of the comment and r3 would stay 0.
    cases.push_back(Case("comment with hostile text", "", "", {Comment("ends in a backslash \\"), Assign("r3", C(1))},
                     "ctx->gpr[3] == 1u"));
    // Branch conditions as values: CR fields, CTR, raw CR-bit tests.
    RunCase conditions = Case("conditions", "ctx->cr = 0x84000002u; ctx->ctr = 1u;", "", {}, "ctx->gpr[20] == 0x2Du");
    // Conditions are expressions and not IR instructions, so the case has no instruction list and
    // its statements are appended here. Each test that holds sets its own bit of r20, which lets a
    // wrong one be read off the dumped state.
    conditions.More = [](std::string& out) {
        // With CR = 0x84000002, cr0 holds LT, cr1 holds GT and cr7 holds EQ. The tests at
        // positions 0, 2, 3 and 4 hold, giving 1 + 4 + 8 + 0x10 = 0x1D. CTR is 1 and bdnz has to
        // hold, which shows that the condition tests the counter without decrementing it.
        const std::pair<const char*, const char*> tests[] = {
            {"blt", "cr0_1"}, {"bgt", "cr0"}, {"beq", "cr7"}, {"bdnz", "ctr"}, {"bne", "cr1"}, {"bso", "cr7_2"},
        };
        for (size_t k = 0; k < std::size(tests); ++k)
            out += fmt::format("    if ({}) ctx->gpr[20] |= {}u;\n", CxxRegisterAccess::ToCondition(tests[k].first, tests[k].second),
                               1u << k);
        // This statement ORs in zero, so r20 is the same whichever way the test goes; what it adds
        // is that the raw condition text has to compile.
        out += fmt::format("    if ({}) ctx->gpr[20] |= 0u;\n",
                           CxxRegisterAccess::ToCondition("raw", "((true) && ((GetCRBit(ctx, 0, 1) == false)))"));
        // The opposite counter test on the same CTR of 1 must be false, so its negation adds
        // 0x100.
        out += fmt::format("    if (!{}) ctx->gpr[20] |= 0x100u;\n", CxxRegisterAccess::ToCondition("bdz", "ctr_1"));
    };
    // This replaces the check text given when the case was built: 0x1D from the table plus 0x100
    // from the negated bdz.
    conditions.Check = "ctx->gpr[20] == 0x11Du";  // blt, beq, bdnz, bne; bdz false
    cases.push_back(conditions);
    return cases;
}

// The same loads and stores in their different forms: through a flat address, to a device, to
// known RAM or the stack, and through a range resolved once to a host pointer.
std::vector<RunCase> MemoryCases() {
    std::vector<RunCase> cases;
    // Guest memory is big-endian, so the byte at 0x80001000 is 0x11. The word at +4 is 1.5 as a
    // single, and the doubleword at +8 is 3.5 as a double.
    const char* words = "Memory::Write32(0x80001000u, 0x11223344u); Memory::Write32(0x80001004u, 0x3FC00000u); "
                        "Memory::Write64(0x80001008u, 0x400C000000000000ull); ctx->gpr[4] = 0x80001000u;";
    // The destination decides what four bytes mean: r6 takes them as an integer, while f1 and the
    // double local single take them as a float and widen it. The eight-byte load into wide spans
    // both words at +0 and +4.
    cases.push_back(Case("flat loads", words, "uint64_t wide = 0; double single = 0;",
                     {Load("r3", "r4", 0, 1), Load("r5", "r4", 2, 2), Load("r6", "r4", 0, 4), Load("wide", "r4", 0, 8),
                      Load("f1", "r4", 4, 4), Load("f2", "r4", 8, 8), Load("single", "r4", 4, 4)},
                     "ctx->gpr[3] == 0x11u && ctx->gpr[5] == 0x3344u && ctx->gpr[6] == 0x11223344u && "
                     "wide == 0x112233443FC00000ull && ctx->fpr[1].d == 1.5 && ctx->fpr[2].d == 3.5 && single == 1.5"));
    // DeviceRead answers with values made from the size and the address, so each result shows what
    // the handler was asked for. The eight-byte load gives the plain address 0xCC003008; two
    // four-byte reads joined together would give something else.
    cases.push_back(Case("mmio loads", "Memory::SetMmioHandlers(&DeviceRead, nullptr);", "uint32_t hw = 0; uint64_t wide = 0;",
                     {Assign("hw", C(0xCC003000ll)), Load("r3", "hw", 0, 1), Load("r4", "hw", 2, 2), Load("r5", "hw", 4, 4),
                      Load("wide", "hw", 8, 8)},
                     "ctx->gpr[3] == 0x01u && ctx->gpr[4] == 0x3002u && ctx->gpr[5] == 0xCC003004u && wide == 0xCC003008u"));
    // Narrow stores keep the low bits of r3: 0xDD at +0 and 0xCCDD at +2, with the byte at +1 left
    // at zero, which makes 0xDD00CCDD. A store from f2 writes ps0 in the width asked for,
    // 0x3FC00000 or 0x3FF8000000000000, and does not write the pair.
    cases.push_back(Case("flat stores",
                     "ctx->gpr[3] = 0xAABBCCDDu; ctx->gpr[4] = 0x80002000u; ctx->fpr[1].d = 2.5; "
                     "PpcSetPairedFprInline(ctx->fpr[2], PpcBitCastToDoubleInline(0x3FC0000040200000ull));",
                     "uint64_t wide = 0x0102030405060708ull;",
                     {Store("r4", 0, R("r3"), 1), Store("r4", 2, R("r3"), 2), Store("r4", 4, R("r3"), 4),
                      Store("r4", 8, R("wide"), 8), Store("r4", 16, R("f1"), 4), Store("r4", 24, R("f1"), 8),
                      Store("r4", 32, R("f2"), 4), Store("r4", 40, R("f2"), 8)},
                     "Memory::Read32(0x80002000u) == 0xDD00CCDDu && Memory::Read32(0x80002004u) == 0xAABBCCDDu && "
                     "Memory::Read64(0x80002008u) == 0x0102030405060708ull && Memory::Read32(0x80002010u) == 0x40200000u && "
                     "Memory::Read64(0x80002018u) == 0x4004000000000000ull && Memory::Read32(0x80002020u) == 0x3FC00000u && "
                     "Memory::Read64(0x80002028u) == 0x3FF8000000000000ull"));
    // An eight-byte store of a 32-bit register extends it with zeros, giving 0x0000000001020304.
    // sp8 is r1 + 8, so it names the stack word at 0x80080008, and the two-byte load from it sees
    // the upper half, 0x0102.
    cases.push_back(Case("ram-only and stack accesses", "ctx->gpr[3] = 0x01020304u; ctx->fpr[1].d = -1.0;",
                     "uint32_t ram = 0; uint32_t sp8 = 0; uint32_t back = 0;",
                     {Assign("ram", C(0x80003000ll)), Store("ram", 4, R("r3"), 2), Store("ram", 8, R("r3"), 8),
                      Binary("sp8", R("r1"), C(8), "add"), Store("sp8", 0, R("r3"), 4), Store("r1", 16, R("f1"), 8),
                      Store("r1", 24, R("f1"), 4), Load("back", "sp8", 0, 2), Load("f3", "r1", 16, 8), Load("f4", "r1", 24, 4),
                      Store("ram", 16, R("f1"), 4), Store("ram", 24, R("f1"), 8)},
                     "Memory::Read16(0x80003004u) == 0x0304u && Memory::Read64(0x80003008u) == 0x01020304ull && "
                     "Memory::Read32(0x80003010u) == 0xBF800000u && Memory::Read64(0x80003018u) == 0xBFF0000000000000ull && "
                     "Memory::Read32(0x80080008u) == 0x01020304u && back == 0x0102u && ctx->fpr[3].d == -1.0 && "
                     "ctx->fpr[4].d == -1.0"));
    // Each access carries both its guest address and its offset in the range, and the two have to
    // describe the same byte. The stores at 8 and 10 leave byte 9 at zero, giving 0x78005678. The
    // values at 24 and 32 are read back after being stored, so the order of the statements
    // matters.
    cases.push_back(Case("resolved loads and stores",
                     "Memory::Write32(0x80004000u, 0xDEADBEEFu); Memory::Write32(0x80004004u, 0x40490FDBu); "
                     "ctx->gpr[4] = 0x80004000u; ctx->gpr[3] = 0x12345678u; ctx->fpr[1].d = 0.5;",
                     "uint8_t* guest_range_0 = nullptr; uint64_t wide = 0; double half = 0;",
                     {Resolve("guest_range_0", "r4", 0, 40, true, true),
                      std::make_shared<IrResolvedLoad>("r5", "guest_range_0", IrAddress("r4", 0), 0, 1),
                      std::make_shared<IrResolvedLoad>("r6", "guest_range_0", IrAddress("r4", 2), 2, 2),
                      std::make_shared<IrResolvedLoad>("r7", "guest_range_0", IrAddress("r4", 0), 0, 4),
                      std::make_shared<IrResolvedLoad>("wide", "guest_range_0", IrAddress("r4", 0), 0, 8),
                      std::make_shared<IrResolvedLoad>("f2", "guest_range_0", IrAddress("r4", 4), 4, 4),
                      std::make_shared<IrResolvedStore>("guest_range_0", IrAddress("r4", 8), 8, R("r3"), 1),
                      std::make_shared<IrResolvedStore>("guest_range_0", IrAddress("r4", 10), 10, R("r3"), 2),
                      std::make_shared<IrResolvedStore>("guest_range_0", IrAddress("r4", 12), 12, R("r3"), 4),
                      std::make_shared<IrResolvedStore>("guest_range_0", IrAddress("r4", 16), 16, R("wide"), 8),
                      std::make_shared<IrResolvedStore>("guest_range_0", IrAddress("r4", 24), 24, R("f1"), 4),
                      std::make_shared<IrResolvedLoad>("half", "guest_range_0", IrAddress("r4", 24), 24, 4),
                      std::make_shared<IrResolvedStore>("guest_range_0", IrAddress("r4", 32), 32, R("f1"), 8),
                      std::make_shared<IrResolvedLoad>("f3", "guest_range_0", IrAddress("r4", 32), 32, 8)},
                     "ctx->gpr[5] == 0xDEu && ctx->gpr[6] == 0xBEEFu && ctx->gpr[7] == 0xDEADBEEFu && "
                     "wide == 0xDEADBEEF40490FDBull && ctx->fpr[2].d == static_cast<double>(3.14159274101257324f) && "
                     "Memory::Read32(0x80004008u) == 0x78005678u && Memory::Read32(0x8000400Cu) == 0x12345678u && "
                     "Memory::Read64(0x80004010u) == 0xDEADBEEF40490FDBull && half == 0.5 && "
                     "Memory::Read64(0x80004020u) == 0x3FE0000000000000ull && ctx->fpr[3].d == 0.5"));
    // A range over the hardware window does not resolve: every access takes its own address.
    cases.push_back(Case("resolved fallback", "Memory::SetMmioHandlers(&DeviceRead, nullptr);",
                     "uint32_t hw = 0; uint8_t* guest_range_1 = nullptr;",
                     {Assign("hw", C(0xCC003000ll)), Resolve("guest_range_1", "hw", 0, 8, true, false),
                      std::make_shared<IrResolvedLoad>("r3", "guest_range_1", IrAddress("hw", 4), 4, 4),
                      std::make_shared<IrResolvedLoadPair>("r4", "r5", "guest_range_1", IrAddress("hw", 0),
                                                           IrAddress("hw", 2), 0, 2, false)},
                     "guest_range_1 == nullptr && ctx->gpr[3] == 0xCC003004u && ctx->gpr[4] == 0x3000u && "
                     "ctx->gpr[5] == 0x3002u"));
    // The offset after the two addresses is the lower one of the pair, and the last flag says that
    // the first register belongs to the higher address. So r7 takes the word at +4 and f1 the one
    // at +0, and in the last store f2 goes to +20 and r3 to +16.
    cases.push_back(Case("resolved pairs",
                     "Memory::Write32(0x80005000u, 0x11112222u); Memory::Write32(0x80005004u, 0x3F800000u); "
                     "ctx->gpr[9] = 0x80005000u; ctx->gpr[3] = 0xAAAA5555u; ctx->gpr[4] = 0x0000BBBBu; "
                     "PpcSetPairedFprInline(ctx->fpr[2], PpcBitCastToDoubleInline(0x4000000040400000ull));",
                     "uint8_t* guest_range_0 = nullptr;",
                     {Resolve("guest_range_0", "r9", 0, 32, true, true),
                      std::make_shared<IrResolvedLoadPair>("r5", "r6", "guest_range_0", IrAddress("r9", 0),
                                                           IrAddress("r9", 2), 0, 2, false),
                      std::make_shared<IrResolvedLoadPair>("r7", "f1", "guest_range_0", IrAddress("r9", 4),
                                                           IrAddress("r9", 0), 0, 4, true),
                      std::make_shared<IrResolvedStorePair>("guest_range_0", IrAddress("r9", 8), IrAddress("r9", 10), 8,
                                                            R("r3"), R("r4"), 2, false),
                      std::make_shared<IrResolvedStorePair>("guest_range_0", IrAddress("r9", 20), IrAddress("r9", 16), 16,
                                                            R("f2"), R("r3"), 4, true)},
                     "ctx->gpr[5] == 0x1111u && ctx->gpr[6] == 0x2222u && ctx->gpr[7] == 0x3F800000u && "
                     "ctx->fpr[1].d == PpcBitCastToDoubleInline(PpcConvertToDoubleBitsInline(0x11112222u)) && "
                     "Memory::Read32(0x80005008u) == 0x5555BBBBu && Memory::Read32(0x80005010u) == 0xAAAA5555u && "
                     "Memory::Read32(0x80005014u) == 0x40000000u"));
    // Two floats, 1.5 and 2.5, followed by the bytes 3 and 7. gqr2 and gqr3 hold different
    // formats, so an access that uses the wrong one reads other values.
    const char* psqSetup = "Memory::Write32(0x80006000u, 0x3FC00000u); Memory::Write32(0x80006004u, 0x40200000u); "
                           "Memory::Write16(0x80006008u, 0x0307u); ctx->gpr[4] = 0x80006000u; ctx->gqr[2] = 0u; "
                           "ctx->gqr[3] = 0x00040000u; ctx->fpr[5].d = 2.5;";
    // The bool locals are named after a GQR and a value it is assumed to hold. The second is false
    // although gqr2 is zero, so the results must not depend on which way such a guard goes. The
    // bytes 3 and 7 load as 3.0 and 7.0 (0x40400000, 0x40E00000), and a load of one element sets
    // ps1 to 1.0 (0x3F800000).
    cases.push_back(Case("quantized resolved accesses", psqSetup,
                     "uint8_t* guest_range_0 = nullptr; bool gqr_entry_3_00040000 = ctx->gqr[3] == 0x00040000u; "
                     "bool gqr_entry_2_00000000 = false;",
                     {Resolve("guest_range_0", "r4", 0, 32, true, true),
                      std::make_shared<IrResolvedPsqLoad>("f1", "guest_range_0", R("r4"), 0, 0, 2, std::nullopt, false),
                      std::make_shared<IrResolvedPsqLoad>("f2", "guest_range_0", R("r4"), 8, 0, 3, 0x00040000u, false),
                      std::make_shared<IrResolvedPsqLoad>("f3", "guest_range_0", R("r4"), 8, 0, 3, 0x00040000u, true),
                      std::make_shared<IrResolvedPsqLoad>("f4", "guest_range_0", R("r4"), 0, 1, 2, 0x00000000u, true),
                      std::make_shared<IrResolvedPsqStore>("guest_range_0", R("r4"), 16, R("f1"), 0, 2, std::nullopt, false),
                      std::make_shared<IrResolvedPsqStore>("guest_range_0", R("r4"), 24, R("f5"), 1, 2, 0x00000000u, false),
                      std::make_shared<IrResolvedPsqStore>("guest_range_0", R("r4"), 28, R("f5"), 1, 2, 0x00000000u, true)},
                     "PpcBitCastToU64Inline(PPC_PsForStoreInline(ctx->fpr[1])) == 0x3FC0000040200000ull && PpcBitCastToU64Inline(PPC_PsForStoreInline(ctx->fpr[2])) == 0x4040000040E00000ull && "
                     "PpcBitCastToU64Inline(PPC_PsForStoreInline(ctx->fpr[3])) == 0x4040000040E00000ull && PpcBitCastToU64Inline(PPC_PsForStoreInline(ctx->fpr[4])) == 0x3FC000003F800000ull && "
                     "Memory::Read64(0x80006010u) == 0x3FC0000040200000ull && Memory::Read32(0x80006018u) == 0x40200000u && "
                     "Memory::Read32(0x8000601Cu) == 0x40200000u"));
    return cases;
}

// Stores to the graphics FIFO address, checked by the exact bytes captured, and calls to the
// register save and restore thunks, checked by the stack slots and registers they leave.
std::vector<RunCase> FifoAndThunkCases() {
    std::vector<RunCase> cases;
    // The order and width of the bytes are the result here: 0x44, then 0x3344, then the whole
    // word, then 1.0 and 2.0 as singles. The stack load between the stores must neither add bytes
    // nor move any.
    cases.push_back(Case("fifo direct writes",
                     "ctx->gpr[3] = 0x11223344u; ctx->fpr[1].d = 1.0; PpcSetPairedFprInline(ctx->fpr[2], PpcBitCastToDoubleInline(0x4000000040400000ull));",
                     "uint32_t fifo = 0;",
                     {Assign("fifo", C(0xCC008000ll)), Store("fifo", 0, R("r3"), 1), Store("fifo", 0, R("r3"), 2),
                      Load("r9", "r1", 0, 4), Store("fifo", 0, R("r3"), 4), Store("fifo", 0, R("f1"), 4),
                      Store("fifo", 0, R("f2"), 4)},
                     "FifoIs({0x44, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00})"));
    // The run is 4 + 1 + 2 + 4 + 1 = 12 bytes. r4 gets its value between two of the stores, so
    // gathering the bytes into a buffer must still read each register at the place of its own
    // store.
    cases.push_back(Case("fifo burst", "ctx->gpr[3] = 0xA1B2C3D4u; ctx->fpr[1].d = -2.0;", "uint32_t fifo = 0;",
                     {Assign("fifo", C(0xCC008000ll)), Store("fifo", 0, R("r3"), 4), Assign("r4", C(0x55)),
                      Store("fifo", 0, R("r4"), 1), Comment("between"), Store("fifo", 0, R("r3"), 2),
                      Store("fifo", 0, R("f1"), 4), Store("fifo", 0, R("r3"), 1)},
                     "FifoIs({0xA1, 0xB2, 0xC3, 0xD4, 0x55, 0xC3, 0xD4, 0xC0, 0x00, 0x00, 0x00, 0xD4})"));
    // Builds one program in two forms that share a single check, so the thunk calls have to leave
    // the same state whether or not the frame base is proven.
    auto thunks = [](bool proven) {
        RunCase c = Case(proven ? "thunks resolved" : "thunks plain",
                         "for (int n = 14; n < 32; ++n) { ctx->gpr[n] = 0x100u + n; ctx->fpr[n].d = n * 0.5; }", "", {}, "");
        // r11 set from r1 plus a constant in the block proves the frame base; r11 loaded
        // back from memory does not.
        int version = 0;
        // Each call gets a fresh version of r11, because the GPR and FPR areas have different
        // bases and the thunks address their slots from r11.
        auto setR11 = [&](int32_t offset) {
            std::string r11 = fmt::format("r11_{}", ++version);
            if (proven) {
                c.Instructions.push_back(Binary(r11, R("r1"), C(offset), "add"));
            } else {
                // The same address is sent through memory, which hides its origin from the
                // analysis of the block. The slot at r1 - 400 lies below both save areas, whose
                // lowest byte is at r1 - 80, so it overwrites none of the saved registers.
                c.Instructions.push_back(Binary("r10", R("r1"), C(offset), "add"));
                c.Instructions.push_back(Store("r1", -400, R("r10"), 4));
                c.Instructions.push_back(Load(r11, "r1", -400, 4));
            }
        };
        // The slots lie just below r11. With r11 = r1 - 16, r30 is saved at r1 - 24 and r31 at r1
        // - 20.
        setR11(-16);
        c.Instructions.push_back(Call("", "0x80010040"));  // save r30, r31
        // FPR slots are eight bytes each: with r11 = r1 - 64, f30 is saved at r1 - 80 and f31 at
        // r1 - 72.
        setR11(-64);
        c.Instructions.push_back(Call("", "0x80010240"));  // save f30, f31
        // The registers are cleared between save and restore; otherwise a restore that did nothing
        // would still pass. f30 is left alone because the last thunk is entered past it and brings
        // back f31 only.
        c.Instructions.push_back(Assign("r30", C(0)));
        c.Instructions.push_back(Assign("r31", C(0)));
        c.Instructions.push_back(Assign("f31", C(0)));
        setR11(-16);
        c.Instructions.push_back(Call("", "0x80010140"));  // restore r30, r31
        setR11(-64);
        c.Instructions.push_back(Call("", "0x80010344"));  // restore f31
        // The setup gives register n the values 0x100 + n and n * 0.5, so r30 is 0x11E and f31 is
        // 15.5. A slot swapped with its neighbour therefore shows as a wrong number.
        c.Check = "Memory::Read32(0x80080000u - 24) == 0x11Eu && Memory::Read32(0x80080000u - 20) == 0x11Fu && "
                  "Memory::Read64(0x80080000u - 80) == PpcBitCastToU64Inline(15.0) && "
                  "Memory::Read64(0x80080000u - 72) == PpcBitCastToU64Inline(15.5) && ctx->gpr[30] == 0x11Eu && "
                  "ctx->gpr[31] == 0x11Fu && ctx->fpr[31].d == 15.5 && ctx->fpr[30].d == 15.0";
        return c;
    };
    cases.push_back(thunks(false));
    cases.push_back(thunks(true));
    return cases;
}

// Here guest registers live in C++ locals during the body. The checks read ctx, so they pass only
// if the values are loaded at entry and written back at exit.
std::vector<RunCase> ResidentCases() {
    std::vector<RunCase> cases;
    // The compares come before XER is cleared, so both fields still take SO: 12 == 12 gives 2 + 1
    // = 3 in cr0, and 5 < 7 gives 8 + 1 = 9 in cr1. ctx->xer must nevertheless end as 0.
    RunCase arithmetic = Case("resident arithmetic and flags",
                       "ctx->gpr[4] = 5u; ctx->gpr[5] = 7u; ctx->ctr = 3u; ctx->xer = 0x80000000u; ctx->cr = 0u;",
                       "",
                       {Binary("r3", R("r4"), R("r5"), "add"), Binary("ctr_1", R("ctr"), C(1), "sub"),
                        SetCrField(0, R("r3"), C(12), false), SetCrField(1, R("r4"), R("r5"), true),
                        Assign("xer_1", C(0)), Store("r1", 8, R("r3"), 4), Load("r6", "r1", 8, 4)},
                       "ctx->gpr[3] == 12u && ctx->ctr == 2u && ctx->cr == 0x39000000u && ctx->xer == 0u && "
                       "ctx->gpr[6] == 12u");
    arithmetic.Resident = true;
    // These conditions have to see the new CTR and CR while they are still in locals. The results
    // go straight to ctx->gpr[20] and [21], which is sound because no instruction of the case uses
    // r20 or r21, so the write-back at exit does not overwrite them.
    arithmetic.More = [](std::string& out) {
        out += fmt::format("    if ({}) ctx->gpr[20] = 1u;\n", CxxRegisterAccess::ToCondition("bdnz", "ctr_1"));
        out += fmt::format("    if ({}) ctx->gpr[21] = 1u;\n",
                           CxxRegisterAccess::ToCondition("raw", "((true) && ((GetCRBit(ctx, 0, 2) == true)))"));
    };
    arithmetic.Check += " && ctx->gpr[20] == 1u && ctx->gpr[21] == 1u";
    cases.push_back(arithmetic);
    // The thunk entry 0x80010044 handles r31 alone, at r11 - 4 = r1 - 36. r31 is cleared between
    // the calls, so the 9 at the end must have come back from the stack and passed through the
    // local. 1.5 / 1.5 gives the 1.0 in f4.
    RunCase paired = Case("resident paired and thunk", "PpcSetPairedFprInline(ctx->fpr[2], PpcBitCastToDoubleInline(0x3FC0000040200000ull)); ctx->gpr[31] = 9u;", "",
                   {Assign("f3", R("f2")), Binary("f4", R("f3"), R("f3"), "fdiv"), Binary("r11", R("r1"), C(-32), "add"),
                    Call("", "0x80010044"), Assign("r31", C(0)), Call("", "0x80010144")},
                   "ctx->fpr[3].d == 1.5 && ctx->fpr[4].d == 1.0 && ctx->gpr[31] == 9u && "
                   "Memory::Read32(0x80080000u - 36) == 9u");
    paired.Resident = true;
    cases.push_back(paired);
    // Equality is 2, and cr6 is the second nibble from the right, hence 0x00000020. The integer
    // constant 3 has to be compared as 3.0.
    RunCase floatFlags = Case("resident float compare", "ctx->fpr[1].d = 3.0;", "", {SetCrField(6, R("f1"), C(3), false)},
                       "ctx->cr == 0x00000020u");
    floatFlags.Resident = true;
    floatFlags.Needs = {"SetCRFloatResident"};
    cases.push_back(floatFlags);
    return cases;
}

// Hostile guest names, sanitised, as a function and a label of the program.
std::string HostileNames(std::vector<std::string>& calls) {
    // Operators, quotes, a backslash, bytes outside ASCII, a leading digit and a line break: none
    // of these may stand in a C++ identifier or label as they are.
    const std::string names[] = {"operator<<(int)", "a\"b\\c", "\xC3\xA9t\xC3\xA9", "9lives", "0x8000ABCD",
                                 "line\nbreak", "std::vector<int>", "@@", ""};
    std::string text;
    std::set<std::string> seen;
    int k = 0;
    for (const std::string& name : names) {
        // The number keeps the function names distinct even when two guest names sanitise to the
        // same text. It advances for skipped names too.
        std::string identifier = CxxIdentifiers::SanitizeIdentifier(name) + fmt::format("_{}", k++);
        std::string label = CxxIdentifiers::SanitizeLabel(name);
        if (!seen.insert(label).second) continue;
        // The jump passes over n = 1, so a function returns 0 when its label works as a jump
        // target. main adds the results to its failure count.
        text += fmt::format("static int {}() {{\n    int n = 0;\n    goto {};\n    n = 1;\n{}:\n    return n;\n}}\n",
                            identifier, label, label);
        // Each emitted function has to be called from main: an unused static function is a
        // warning, and warnings are errors in this build.
        calls.push_back(identifier);
    }
    return text;
}

// What Generate hands to the test: the text to compile, and which cases it does and does not
// contain.
struct GeneratedProgram {
    std::string Source;
    // Each entry starts with the case's index in the full list and a space. The index also names
    // its functions and its line of output, so skipped cases leave gaps in the numbers.
    std::vector<std::string> Names;
    std::vector<std::string> Skipped;
};

// Emits each case as a setup function and a case function, then a main that runs them in order.
// Thunk calls are recognised through the current thunk table, so that table must be set before
// this is called.
GeneratedProgram Generate(const std::vector<RunCase>& cases) {
    GeneratedProgram program;
    // The cases declare these locals as double, and the emitter learns it here by name. Without
    // the entry it has no sign in the IR that a four-byte load into single is a float load.
    const RepresentationEnvironment representations({{"single", ValueRepresentation::Double},
                                                     {"half", ValueRepresentation::Double},
                                                     {"diff", ValueRepresentation::Double}});
    std::string& s = program.Source;
    // DeviceRead is the handler the device cases install. FifoIs compares the whole capture, so
    // extra bytes fail as well as missing ones. DumpState prints the nonzero registers of a failed
    // case.
    s += "#include <cstdint>\n#include <cstdio>\n#include <initializer_list>\n#include <vector>\n"
         "#include \"guest_abi/guest_abi.h\"\n\n"
         "static uint64_t DeviceRead(uint32_t address, uint32_t size) {\n"
         "    return size == 1 ? 1u : size == 2 ? (address & 0xFFFFu) : address;\n}\n"
         "static void DumpState(const CpuContext* ctx) {\n"
         "    for (int n = 0; n < 32; ++n) if (ctx->gpr[n] != 0) std::printf(\"  r%d=0x%08X\\n\", n, ctx->gpr[n]);\n"
         "    for (int n = 0; n < 32; ++n) if (ctx->fpr[n].raw != 0) std::printf(\"  f%d=0x%016llX\\n\", n, static_cast<unsigned long long>(ctx->fpr[n].raw));\n"
         "    std::printf(\"  cr=0x%08X ctr=0x%08X xer=0x%08X lr=0x%08X\\n\", ctx->cr, ctx->ctr, ctx->xer, ctx->lr);\n}\n"
         "static bool FifoIs(std::initializer_list<uint8_t> bytes) {\n"
         "    return Memory::CapturedGxFifo() == std::vector<uint8_t>(bytes);\n}\n\n";
    std::vector<std::string> hostile;
    s += HostileNames(hostile);
    // The trap gets a function of its own because it ends the program; main enters it only when
    // given an argument.
    s += "static void undefined_trap(CpuContext* ZRQ_RESTRICT ctx) {\n    (void)ctx;\n";
    InstructionEmitter::EmitUndefined(s, "    ", IrUndefined(0x80001234u, 0x7C0004ACu, "dcbz \"x\" \\ y",
                                                           std::string("reason \"quoted\"")));
    s += "}\n\n";

    for (size_t index = 0; index < cases.size(); ++index) {
        const RunCase& c = cases[index];
        // The check comes before any text is written for the case, so a skipped case leaves
        // nothing half emitted in the source.
        std::vector<std::string> missing;
        for (const std::string& need : c.Needs)
            if (!RuntimeDefines(need)) missing.push_back(need);
        if (!missing.empty()) {
            program.Skipped.push_back(fmt::format("{} (waits for {})", c.Name, fmt::join(missing, ", ")));
            continue;
        }
        // A case is treated as a function of one block. The label is the same string that the
        // burst plan and the instruction sites use below, and they have to match for the slots to
        // be found.
        IrFunction function = Function({IrBasicBlock("0x80000000", std::make_shared<const std::vector<IrInstructionPtr>>(
                                                                       c.Instructions))});
        // The analyses see the whole block before anything is emitted. They are how a store
        // through a local such as fifo can be known to go to 0xCC008000.
        KnownUIntConstants known = KnownUIntConstantBuilder::BuildKnownUIntConstants(function);
        StackAddressFacts stack = StackAddressFacts::Build(function);
        auto plan = GpuFifoStores::BuildGpuFifoBurstPlan(function, known, true);
        // The facts hold pointers to objects of this iteration and to ones the case refers to; all
        // of them have to outlive the emission below.
        FunctionEmissionFacts facts;
        facts.Representations = &representations;
        facts.KnownValues = &known;
        facts.StackFacts = &stack;
        facts.AbiProvider = c.AbiProvider;
        facts.GuestAbiContracts = c.Contracts;

        // The recorder notes which registers the emitted text uses and writes. It is installed for
        // resident cases only; in the others registers stay in ctx.
        RegisterResidency residency = RegisterResidency::CreateRecorder("0x80000000");
        EmissionSlots slots;
        if (c.Resident) slots.Residency = &residency;
        slots.HoistedGqrs = &c.HoistedGqrs;
        slots.EnablesClear = c.EnablesClear;
        std::string body;
        {
            // The slots are in force only inside this block. The case's own More text is written
            // within it too, so its conditions follow the same residency and the recorder sees
            // them.
            EmissionContextScope scope(slots);
            for (int32_t i = 0; i < static_cast<int32_t>(c.Instructions.size()); ++i) {
                InstructionSite site;
                site.BlockLabel = "0x80000000";
                // Asked for each call separately, because r11 may be redefined between two calls
                // of the same block.
                site.FrameBaseProven = c.Instructions[i]->Is<IrCall>() &&
                                       InlineGuestThunks::HasLocallyProvenStackFrameBase(c.Instructions, i, stack);
                {
                    // The slot belongs to a single instruction, so its scope closes before the
                    // burst write and the GQR reloads are added.
                    FifoSlotScope slot(plan->Slot("0x80000000", i));
                    InstructionEmitter::EmitInstruction(site, *c.Instructions[i], body, facts);
                }
                // At the last store of a run the buffer is full and is sent in one call. Sending
                // it earlier would write bytes that have not been stored yet.
                if (const GpuFifoBurstRun* run = plan->Completion("0x80000000", i))
                    body += fmt::format("    GX_HLE_FIFO_WriteBurst({}, {}u);\n", run->BufferName, run->TotalBytes);
                // An instruction that changes a hoisted GQR makes its local stale, so the reload
                // has to follow directly, before the next instruction reads it.
                HoistedGqrs::EmitHoistedGqrReloads(body, "    ", *c.Instructions[i], c.HoistedGqrs, c.GqrMasks);
            }
            if (c.More) c.More(body);
        }
        // Entry and exit are written after the body because the recorder knows the registers only
        // once everything has been emitted; they are joined in running order below.
        std::string entry, exit;
        for (const GpuFifoBurstRun& run : plan->Runs())
            entry += fmt::format("    uint8_t {}[{}];\n", run.BufferName, run.TotalBytes);
        if (c.Resident) {
            for (int32_t n : residency.UsedGprs()) entry += fmt::format("    uint32_t r{0} = ctx->gpr[{0}];\n", n);
            for (int32_t n : residency.UsedFprs()) entry += fmt::format("    PPC_FPR f{0} = ctx->fpr[{0}];\n", n);
            for (const char* whole : {"cr", "ctr", "xer"}) {
                // The second letter is enough to tell the three names apart: r in cr, t in ctr and
                // e in xer.
                bool used = whole[1] == 'r' ? residency.UsesCr() : whole[1] == 't' ? residency.UsesCtr() : residency.UsesXer();
                if (used) entry += fmt::format("    uint32_t {0} = ctx->{0};\n", whole);
            }
            // Registers that were only read are not written back. Writing back goes by what the
            // recorder saw, so a write it does not know of would be lost in the local.
            for (int32_t n : residency.WrittenGprs()) exit += fmt::format("    ctx->gpr[{0}] = r{0};\n", n);
            for (int32_t n : residency.WrittenFprs()) exit += fmt::format("    ctx->fpr[{0}] = f{0};\n", n);
            if (residency.WritesCr()) exit += "    ctx->cr = cr;\n";
            if (residency.WritesCtr()) exit += "    ctx->ctr = ctr;\n";
            if (residency.WritesXer()) exit += "    ctx->xer = xer;\n";
            // The resident locals also hold what was only read; keep -Wunused quiet for them.
            for (const std::string& name : residency.DeclaredLocalNames()) entry += fmt::format("    (void){};\n", name);
        }
        // Setup is a function of its own and runs first, so the register loads and GQR prologue at
        // the top of the case function see the prepared state.
        s += fmt::format("static void setup_{}(CpuContext* ctx) {{\n    (void)ctx;\n    {}\n}}\n", index, c.Setup);
        s += fmt::format("static bool case_{}(CpuContext* ZRQ_RESTRICT ctx) {{\n    (void)ctx;\n", index);
        // The attribute covers the first declaration in Locals. Further ones after a semicolon
        // have to be used by the case, or the build stops on a warning.
        if (!c.Locals.empty()) s += fmt::format("    [[maybe_unused]] {}\n", c.Locals);
        HoistedGqrs::EmitHoistedGqrPrologue(entry, c.HoistedGqrs);
        s += entry + body + exit;
        // The check is evaluated after the exit text, so ctx already holds the values of resident
        // registers. The locals are still in scope for it.
        s += fmt::format("    return {};\n}}\n\n", c.Check);
        program.Names.push_back(fmt::format("{} {}", index, c.Name));
    }

    s += "int main(int argc, char**) {\n"
         "    static CpuContext context;\n"
         "    CpuContext* ctx = &context;\n"
         "    SetCurrentCpuContext(ctx);\n"
         "    if (argc > 1) { undefined_trap(ctx); return 0; }\n"
         "    int failures = 0;\n";
    for (const std::string& identifier : hostile) s += fmt::format("    failures += {}();\n", identifier);
    for (size_t index = 0; index < cases.size(); ++index) {
        bool generated = false;
        // The space after the number is part of the match; without it, index 1 would also match
        // the entry of case 10.
        for (const std::string& name : program.Names)
            if (name.starts_with(fmt::format("{} ", index))) generated = true;
        if (!generated) continue;
        // Each case starts from the same state: zeroed registers, r1 at 0x80080000 in the middle
        // of the 0x100000 bytes of memory, no device handlers and an empty FIFO capture. The reset
        // has to come before the setup call, which may install a handler or fill memory.
        s += fmt::format(
            "    context = CpuContext{{}};\n    ctx->gpr[1] = 0x80080000u;\n    Memory::Initialize(0x80000000u, 0x100000u);\n"
            "    Memory::SetMmioHandlers(nullptr, nullptr);\n    Memory::ClearCapturedGxFifo();\n    setup_{0}(ctx);\n"
            "    if (case_{0}(ctx)) std::printf(\"ok {0}\\n\"); else {{ std::printf(\"FAIL {0}\\n\"); DumpState(ctx); ++failures; }}\n",
            index);
    }
    s += "    return failures;\n}\n";
    return program;
}

// The position in this list is the index used in the generated names and output, so adding or
// moving a group renumbers the cases after it.
std::vector<RunCase> AllCases() {
    std::vector<RunCase> all;
    for (auto part : {OperatorCases, DataAndFlagCases, MemoryCases, FifoAndThunkCases, ResidentCases, CallCases,
                      InlineHelperCases, QuantizedAccessCases})
        for (RunCase& c : part()) all.push_back(std::move(c));
    return all;
}

// The parameter is the compiler command, so the whole program is built and run once for each
// compiler.
class StatementExecution : public ::testing::TestWithParam<const char*> {};

TEST_P(StatementExecution, EveryStatementFormCompilesAndComputesItsResult) {
    // The thunk table is process-wide state. It is put back right after Generate, before the first
    // ASSERT, since a failing ASSERT returns from the test and would leave the test table in place
    // for others.
    GuestSaveRestoreThunks saved = GuestSaveRestoreThunks::Current();
    GuestSaveRestoreThunks::SetCurrent(TestThunkTable());
    // Cases may hold plain pointers to masks, providers and contracts, so whatever those point to
    // has to stay alive until Generate has used them.
    std::vector<RunCase> cases = AllCases();
    GeneratedProgram program = Generate(cases);
    GuestSaveRestoreThunks::SetCurrent(saved);
    // Skipped cases do not fail the test; they are printed so that they stay visible in its
    // output.
    for (const std::string& skipped : program.Skipped) std::printf("[ waiting ] %s\n", skipped.c_str());

    TempDir dir;
    std::string source = dir.Write("statements.cpp", program.Source);
    std::string executable = (dir.Path() / "statements").string();
    // All cases share one source file, so a single warning in any of them fails the build for all.
    // The paths are quoted for the shell.
    HostCommandResult build = RunHostCommand(fmt::format(
        "'{}' -std=c++17 -O1 -Wall -Wextra -Werror -I'{}' -o '{}' '{}'", GetParam(),
        (SourceDir() / "runtime" / "include").string(), executable, source));
    // Nothing below can run without the executable, hence ASSERT. The source is printed because
    // the temporary directory does not outlast the test.
    ASSERT_EQ(build.Status, 0) << build.Output << "\n" << program.Source;

    HostCommandResult run = RunHostCommand("'" + executable + "'");
    EXPECT_EQ(run.Status, 0) << run.Output;
    for (const std::string& name : program.Names) {
        std::string index = name.substr(0, name.find(' '));
        // The line break after the index keeps "ok 1" from being satisfied by "ok 10". Looking for
        // each line also catches a case that never ran, which the exit status alone would not
        // name.
        EXPECT_NE(run.Output.find("ok " + index + "\n"), std::string::npos) << "case " << name << "\n" << run.Output;
    }

    // The trap names the instruction, and its text survives the literal's escaping.
    HostCommandResult trap = RunHostCommand("'" + executable + "' trap");
    // main returns 0 if the trap comes back to it, so a nonzero status shows that the trap ended
    // the program itself.
    EXPECT_NE(trap.Status, 0);
    EXPECT_NE(trap.Output.find("undefined instruction at 0x80001234 (0x7C0004AC): dcbz \"x\" \\ y | reason \"quoted\""),
              std::string::npos)
        << trap.Output;
}

INSTANTIATE_TEST_SUITE_P(HostCompilers, StatementExecution, ::testing::Values(RECOMP_HOST_CXX, "clang++"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // The suffix comes from the position in the list because the
                             // parameter is a command, and characters such as the + in clang++ are
                             // not allowed in a test name.
                             return info.index == 0 ? std::string("Gxx") : std::string("Clang");
                         });

}  // namespace
}  // namespace recomp
