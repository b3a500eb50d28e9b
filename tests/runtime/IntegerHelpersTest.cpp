// The integer, XER and condition-register helpers against the real instructions: the
// reference program runs every instruction of guest/IntegerReferenceCases.h under
// qemu-ppc, and each instruction's host side composes the helpers exactly as the lifter's
// IR and the generator's text use them.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GuestReference.h"
#include "guest/IntegerReferenceCases.h"
#include "guest_abi/guest_abi.h"

namespace {

using Form = uint32_t (*)(CpuContext& c, uint32_t a, uint32_t b);

// One instruction and the ways the runtime can express it; every form must end with the
// guest's rD, XER and CR.
struct HostInstruction {
    // Compared with the first word of each reference line, so the spelling must match what the
    // guest program prints. Rows whose name carries an underscore after the mnemonic, such as
    // "addc_" or "addic__max", also write cr0.
    const char* name;
    // Forms share nothing: the test reloads XER and CR before each call, so one form's writes
    // cannot hide a mistake in the next.
    std::vector<Form> forms;
};

// The record forms' set_cr_field(0, rD, 0, signed).
uint32_t Record(CpuContext& c, uint32_t d) {
    // The int32_t casts select a signed comparison: 0x80000000 must give LT, while unsigned
    // operands would give GT. cr0 also copies SO from XER, so the operation has to run first;
    // nesting it as the argument, as in Record(c, PPC_Addo(a, b)), ensures that.
    SetCR(&c, 0, static_cast<int32_t>(d), static_cast<int32_t>(0));
    return d;
}
// The same through the resident form, as a function with cached registers writes it.
uint32_t RecordResident(CpuContext& c, uint32_t d) {
    // CR and XER are handed over as separate values instead of through the context, and the new
    // field is written straight into c.cr.
    SetCRResident(c.cr, c.xer, 0, static_cast<int32_t>(d), static_cast<int32_t>(0));
    return d;
}

// The carry-in arms: read CA, then rD = x + y + CA, then CA from the same three terms.
uint32_t AddExtended(CpuContext& c, uint32_t x, uint32_t y) {
    // PPC_GetCarry takes no context and reads the current one, so c must be the context installed
    // with SetCurrentCpuContext. The read also has to precede the XER write below, which replaces
    // CA.
    const uint32_t ca = PPC_GetCarry();
    const uint32_t d = x + y + ca;
    // All three terms are needed to find the carry. With x = y = 0xFFFFFFFF and CA = 1 the sum is
    // 0x1FFFFFFFF: d is 0xFFFFFFFF and CA is set, although d is not smaller than x, so a plain d <
    // x test would miss it.
    c.xer = PPC_UpdateCarryAdd(x, y, ca);
    return d;
}
// Computes ~a + CA, which carries out only when a is 0 and CA is 1: 0xFFFFFFFF + 1 wraps to 0 and
// sets CA. With CA clear the same a gives 0xFFFFFFFF and no carry. The carry travels as the second
// addend here, with 0 as the third, unlike in AddExtended.
uint32_t SubtractZeroExtended(CpuContext& c, uint32_t a) {
    const uint32_t complement = ~a;
    const uint32_t ca = PPC_GetCarry();
    const uint32_t d = complement + ca;
    c.xer = PPC_UpdateCarryAdd(complement, ca, 0);
    return d;
}
// CA is set when a negative value loses one-bits on the right: 0xFFFFFFFD (-3) shifted by 1 gives
// 0xFFFFFFFE and CA = 1, while 0xFFFFFFFC (-4) gives the same result with CA = 0. The sraw rows
// pass rB unmasked, so amounts of 32 and above are left to the helpers.
uint32_t ShiftRightAlgebraic(CpuContext& c, uint32_t a, uint32_t amount) {
    c.xer = PPC_UpdateCarryShiftRight(a, amount);
    return PPC_Sraw(a, amount);
}

// Row order is part of the contract: the test finds a row by its position within a case, so a row
// added, dropped or moved here needs the same change in the guest program. The lambdas capture
// nothing, which lets them convert to the plain function pointer Form, so everything a form uses
// must come in through c, a and b or the current context.
const std::vector<HostInstruction>& HostInstructions() {
    // The condition-register rows ignore both operands and work on the CR loaded by the test.
    // Their PPC_ forms change it through the current context, while the Resident forms take the CR
    // value and return the new one. The values 1 and 3 for crset_17, and 2 and 0 for crclr_9, pin
    // down that only the lowest bit of the value counts.
    static const std::vector<HostInstruction> table = {
        {"addc", {[](CpuContext& c, uint32_t a, uint32_t b) { c.xer = PPC_UpdateCarryAdd(a, b, 0); return a + b; }}},
        {"addc_", {[](CpuContext& c, uint32_t a, uint32_t b) { c.xer = PPC_UpdateCarryAdd(a, b, 0); return Record(c, a + b); }}},
        {"adde", {[](CpuContext& c, uint32_t a, uint32_t b) { return AddExtended(c, a, b); }}},
        {"adde_", {[](CpuContext& c, uint32_t a, uint32_t b) { return Record(c, AddExtended(c, a, b)); }}},
        {"addic_m1", {[](CpuContext& c, uint32_t a, uint32_t) { c.xer = PPC_UpdateCarryAdd(a, 0xFFFFFFFFu, 0); return a - 1; }}},
        {"addic__max", {[](CpuContext& c, uint32_t a, uint32_t) { c.xer = PPC_UpdateCarryAdd(a, 32767, 0); return Record(c, a + 32767); }}},
        {"addme", {[](CpuContext& c, uint32_t a, uint32_t) { return AddExtended(c, a, 0xFFFFFFFFu); }}},
        {"addme_", {[](CpuContext& c, uint32_t a, uint32_t) { return Record(c, AddExtended(c, a, 0xFFFFFFFFu)); }}},
        {"addze", {[](CpuContext& c, uint32_t a, uint32_t) { return AddExtended(c, a, 0); }}},
        {"addze_", {[](CpuContext& c, uint32_t a, uint32_t) { return RecordResident(c, AddExtended(c, a, 0)); }}},
        {"subfc", {[](CpuContext& c, uint32_t a, uint32_t b) { c.xer = PPC_UpdateCarrySub(b, a); return b - a; }}},
        {"subfc_", {[](CpuContext& c, uint32_t a, uint32_t b) { c.xer = PPC_UpdateCarrySub(b, a); return Record(c, b - a); }}},
        {"subfe", {[](CpuContext& c, uint32_t a, uint32_t b) { return AddExtended(c, ~a, b); }}},
        {"subfe_", {[](CpuContext& c, uint32_t a, uint32_t b) { return Record(c, AddExtended(c, ~a, b)); }}},
        {"subfic_0", {[](CpuContext& c, uint32_t a, uint32_t) { c.xer = PPC_UpdateCarrySub(0, a); return 0 - a; }}},
        {"subfic_min", {[](CpuContext& c, uint32_t a, uint32_t) { c.xer = PPC_UpdateCarrySub(0xFFFF8000u, a); return 0xFFFF8000u - a; }}},
        {"subfme", {[](CpuContext& c, uint32_t a, uint32_t) { return AddExtended(c, ~a, 0xFFFFFFFFu); }}},
        {"subfme_", {[](CpuContext& c, uint32_t a, uint32_t) { return Record(c, AddExtended(c, ~a, 0xFFFFFFFFu)); }}},
        {"subfze", {[](CpuContext& c, uint32_t a, uint32_t) { return SubtractZeroExtended(c, a); }}},
        {"subfze_", {[](CpuContext& c, uint32_t a, uint32_t) { return Record(c, SubtractZeroExtended(c, a)); }}},
        {"addo", {[](CpuContext&, uint32_t a, uint32_t b) { return PPC_Addo(a, b); }}},
        {"addo_", {[](CpuContext& c, uint32_t a, uint32_t b) { return Record(c, PPC_Addo(a, b)); }}},
        {"addco", {[](CpuContext&, uint32_t a, uint32_t b) { return PPC_Addco(a, b); }}},
        {"addeo", {[](CpuContext&, uint32_t a, uint32_t b) { return PPC_Addeo(a, b); }}},
        {"addeo_", {[](CpuContext& c, uint32_t a, uint32_t b) { return RecordResident(c, PPC_Addeo(a, b)); }}},
        {"addmeo", {[](CpuContext&, uint32_t a, uint32_t) { return PPC_Addmeo(a); }}},
        {"addzeo", {[](CpuContext&, uint32_t a, uint32_t) { return PPC_Addzeo(a); }}},
        {"subfo", {[](CpuContext&, uint32_t a, uint32_t b) { return PPC_Subfo(a, b); }}},
        {"subfco", {[](CpuContext&, uint32_t a, uint32_t b) { return PPC_Subfco(a, b); }}},
        {"subfco_", {[](CpuContext& c, uint32_t a, uint32_t b) { return Record(c, PPC_Subfco(a, b)); }}},
        {"subfeo", {[](CpuContext&, uint32_t a, uint32_t b) { return PPC_Subfeo(a, b); }}},
        {"subfmeo", {[](CpuContext&, uint32_t a, uint32_t) { return PPC_Subfmeo(a); }}},
        {"subfzeo", {[](CpuContext&, uint32_t a, uint32_t) { return PPC_Subfzeo(a); }}},
        {"nego", {[](CpuContext&, uint32_t a, uint32_t) { return PPC_Nego(a); }}},
        {"nego_", {[](CpuContext& c, uint32_t a, uint32_t) { return Record(c, PPC_Nego(a)); }}},
        {"mullwo", {[](CpuContext&, uint32_t a, uint32_t b) { return PPC_Mullwo(a, b); }}},
        {"mullwo_", {[](CpuContext& c, uint32_t a, uint32_t b) { return Record(c, PPC_Mullwo(a, b)); }}},
        {"divw", {[](CpuContext&, uint32_t a, uint32_t b) {
             // The casts keep the bit pattern, so a quotient of -1 is compared as 0xFFFFFFFF.
             return static_cast<uint32_t>(PPC_Divw(static_cast<int32_t>(a), static_cast<int32_t>(b)));
         }}},
        {"divw_", {[](CpuContext& c, uint32_t a, uint32_t b) {
             return Record(c, static_cast<uint32_t>(PPC_Divw(static_cast<int32_t>(a), static_cast<int32_t>(b))));
         }}},
        {"divwu", {[](CpuContext&, uint32_t a, uint32_t b) { return PPC_Divwu(a, b); }}},
        {"divwo", {[](CpuContext&, uint32_t a, uint32_t b) { return PPC_Divwo(a, b); }}},
        {"divwo_", {[](CpuContext& c, uint32_t a, uint32_t b) { return Record(c, PPC_Divwo(a, b)); }}},
        {"divwuo", {[](CpuContext&, uint32_t a, uint32_t b) { return PPC_Divwuo(a, b); }}},
        {"divwuo_", {[](CpuContext& c, uint32_t a, uint32_t b) { return Record(c, PPC_Divwuo(a, b)); }}},
        {"slw", {[](CpuContext&, uint32_t a, uint32_t b) { return PPC_Slw(a, b); }}},
        {"srw_", {[](CpuContext& c, uint32_t a, uint32_t b) { return Record(c, PPC_Srw(a, b)); }}},
        {"sraw", {[](CpuContext& c, uint32_t a, uint32_t b) { return ShiftRightAlgebraic(c, a, b); }}},
        {"sraw_", {[](CpuContext& c, uint32_t a, uint32_t b) { return Record(c, ShiftRightAlgebraic(c, a, b)); }}},
        {"srawi_0", {[](CpuContext& c, uint32_t a, uint32_t) { return ShiftRightAlgebraic(c, a, 0); }}},
        {"srawi_5", {[](CpuContext& c, uint32_t a, uint32_t) { return ShiftRightAlgebraic(c, a, 5); }}},
        {"srawi__31", {[](CpuContext& c, uint32_t a, uint32_t) { return Record(c, ShiftRightAlgebraic(c, a, 31)); }}},
        {"rlwnm", {[](CpuContext&, uint32_t a, uint32_t b) { return PpcRotl32Inline(a, b) & 0xFFFFFFFFu; }}},
        {"cntlzw", {[](CpuContext&, uint32_t a, uint32_t) { return PPC_Cntlzw(a); }}},
        {"cntlzw_", {[](CpuContext& c, uint32_t a, uint32_t) { return Record(c, PPC_CntlzwInline(a)); }}},
        {"cmpw",
         {[](CpuContext& c, uint32_t a, uint32_t b) {
              // Field 3 occupies the CR bits under 0x000F0000; the other fields must come through
              // unchanged, since the test compares the whole register.
              SetCR(&c, 3, static_cast<int32_t>(a), static_cast<int32_t>(b));
              // A compare has no rD, yet the test still compares this value with the rD column of
              // the reference line, so it has to be 0.
              return 0u;
          },
          [](CpuContext& c, uint32_t a, uint32_t b) {
              SetCRResident(c.cr, c.xer, 3, static_cast<int32_t>(a), static_cast<int32_t>(b));
              return 0u;
          }}},
        {"cmplw",
         {[](CpuContext& c, uint32_t a, uint32_t b) {
              // Unsigned operands make this a logical compare: 0x80000000 against 1 is GT here but
              // LT in the cmpw row.
              SetCR(&c, 5, a, b);
              return 0u;
          },
          [](CpuContext& c, uint32_t a, uint32_t b) {
              SetCRResident(c.cr, c.xer, 5, a, b);
              return 0u;
          },
          // "sub_u" followed by a signed compare with zero.
          [](CpuContext& c, uint32_t a, uint32_t b) {
              // CompareUnsigned turns the unsigned order into a signed value whose sign carries
              // the answer. A plain difference would not do: 0 - 0xFFFFFFFF wraps to 1 and would
              // read as GT, although 0 is the smaller operand.
              SetCR(&c, 5, CompareUnsigned(a, b), static_cast<int32_t>(0));
              return 0u;
          }}},
#define CR_LOGICAL(spelling, op, d, a, b)                                                       \
    {spelling,                                                                                  \
     {[](CpuContext& c, uint32_t, uint32_t) {                                                   \
          const uint32_t returned = PPC_CrLogical(op, d, a, b);                                 \
          EXPECT_EQ(returned, c.cr);                                                            \
          return 0u;                                                                            \
      },                                                                                        \
      [](CpuContext& c, uint32_t, uint32_t) {                                                   \
          c.cr = PpcCrLogicalResident(c.cr, op, d, a, b);                                       \
          return 0u;                                                                            \
      }}}
        CR_LOGICAL("crnor", 0, 1, 4, 7),
        CR_LOGICAL("crandc", 1, 5, 10, 31),
        CR_LOGICAL("crxor", 2, 31, 0, 15),
        CR_LOGICAL("crnand", 3, 12, 12, 13),
        CR_LOGICAL("crand", 4, 5, 10, 31),
        CR_LOGICAL("creqv", 5, 2, 19, 26),
        CR_LOGICAL("crorc", 6, 30, 1, 2),
        CR_LOGICAL("cror", 7, 8, 22, 23),
#undef CR_LOGICAL
        {"crset_17",
         {[](CpuContext&, uint32_t, uint32_t) { PPC_CrSetBit(17, 1); return 0u; },
          [](CpuContext& c, uint32_t, uint32_t) { c.cr = PpcCrSetBitResident(c.cr, 17, 3); return 0u; }}},
        {"crclr_9",
         {[](CpuContext&, uint32_t, uint32_t) { PPC_CrSetBit(9, 2); return 0u; },
          [](CpuContext& c, uint32_t, uint32_t) { c.cr = PpcCrSetBitResident(c.cr, 9, 0); return 0u; }}},
        {"mcrf_3_6",
         {[](CpuContext&, uint32_t, uint32_t) { PPC_Mcrf(3, 6); return 0u; },
          [](CpuContext& c, uint32_t, uint32_t) { c.cr = PpcMcrfResident(c.cr, 3, 6); return 0u; }}},
        {"mcrf_0_7", {[](CpuContext&, uint32_t, uint32_t) { PPC_Mcrf(0, 7); return 0u; }}},
        {"mcrxr_2", {[](CpuContext&, uint32_t, uint32_t) { PPC_Mcrxr(2); return 0u; }}},
    };
    return table;
}

// The architecture leaves these quotients undefined; the 750's own results are checked
// by hand below instead of against the emulator, which returns rA.
bool UndefinedQuotient(const std::string& name, uint32_t a, uint32_t b) {
    // rfind with position 0 is a prefix test, so it also covers the "o" and "_" spellings. The
    // unsigned check has to come first because "divwuo" starts with "divw" too; under the signed
    // rule 0x80000000 / 0xFFFFFFFF would be excused, although its unsigned quotient is a
    // well-defined 0.
    if (name.rfind("divwu", 0) == 0) return b == 0;
    if (name.rfind("divw", 0) == 0) return b == 0 || (a == 0x80000000u && b == 0xFFFFFFFFu);
    return false;
}

// One line of the reference program's output: the instruction's name and the three registers as it
// left them.
struct GuestResult {
    std::string name;
    uint32_t d = 0, xer = 0, cr = 0;
};

// One unreadable line discards the whole result. Keeping the rest would shift every later line
// against the host table, whereas an empty vector stops the test at its size check.
std::vector<GuestResult> ParseResults(const std::vector<std::string>& lines) {
    std::vector<GuestResult> results;
    results.reserve(lines.size());
    for (const std::string& line : lines) {
        // 31 characters plus the terminator, matching the %31s below.
        char name[32] = {};
        GuestResult r;
        // The count of conversions must be 4, so a line cut short is rejected instead of leaving
        // registers at 0.
        if (std::sscanf(line.c_str(), "%31s %x %x %x", name, &r.d, &r.xer, &r.cr) != 4) {
            ADD_FAILURE() << "unreadable reference line: " << line;
            return {};
        }
        r.name = name;
        results.push_back(std::move(r));
    }
    return results;
}

TEST(IntegerHelpers, AgreeWithTheRealInstructionsOnEveryCase) {
#ifndef RECOMP_HAVE_GUEST_REFERENCE
    // GTEST_SKIP returns from the test, so the code below still has to compile in such a build but
    // does not run.
    GTEST_SKIP() << "built without the guest reference programs";
#endif
    const std::vector<GuestResult> guest = ParseResults(runtime_test::RunGuestReference("runtime_integer_reference"));
    const auto& host = HostInstructions();
    // Guards the index arithmetic in the loop: with exactly one line for each case and row, line /
    // host.size() stays below INTEGER_CASE_COUNT.
    ASSERT_EQ(guest.size(), INTEGER_CASE_COUNT * host.size());

    // One context serves both access paths: the forms receive it as c, and the PPC_ helpers
    // without a context parameter reach it as the current one.
    CpuContext ctx{};
    SetCurrentCpuContext(&ctx);
    int reported = 0;
    for (size_t line = 0; line < guest.size(); ++line) {
        const GuestResult& expected = guest[line];
        // The program prints all instructions for case 0, then all for case 1. With N rows, line N
        // + 2 is therefore case 1 and row 2, "adde".
        const HostInstruction& instruction = host[line % host.size()];
        ASSERT_EQ(expected.name, instruction.name) << "the program and the host table list different instructions";
        const IntegerCase in = IntegerCaseAt(static_cast<unsigned>(line / host.size()));
        const bool undefined = UndefinedQuotient(expected.name, in.a, in.b);
        for (size_t form = 0; form < instruction.forms.size(); ++form) {
            // Both registers are inputs as well as outputs: CA feeds the extended forms, SO goes
            // into compared fields, and untouched CR fields must survive.
            ctx.xer = in.xer;
            ctx.cr = in.cr;
            const uint32_t d = instruction.forms[form](ctx, in.a, in.b);
            // rD and the record form's cr0 follow from an undefined quotient; XER does not.
            const bool dMatches = undefined || d == expected.d;
            // The mask drops cr0 alone, so even with an undefined quotient the other seven fields
            // have to match.
            const bool crMatches = ctx.cr == expected.cr || (undefined && (ctx.cr & 0x0FFFFFFFu) == (expected.cr & 0x0FFFFFFFu));
            // Short-circuiting lets the counter grow only on a mismatch. It keeps counting past
            // 20, where messages stop, so the final check still sees the total.
            if ((!dMatches || ctx.xer != expected.xer || !crMatches) && reported++ < 20) {
                ADD_FAILURE() << std::hex << instruction.name << " form " << form << " rA=" << in.a << " rB=" << in.b
                              << " XER=" << in.xer << " CR=" << in.cr << ": rD " << d << " XER " << ctx.xer << " CR "
                              << ctx.cr << ", the 750 gives rD " << expected.d << " XER " << expected.xer << " CR "
                              << expected.cr;
            }
            // Every bit of the resulting CR reads back through both bit readers.
            for (int bit = 0; bit < 32 && !undefined; ++bit) {
                // PowerPC numbers CR bits from the most significant end. Bit 17 is shift 14 here,
                // and bit 1 of field 4 for the readers below.
                const bool set = ((expected.cr >> (31 - bit)) & 1u) != 0;
                if ((GetCRBit(&ctx, bit / 4, bit % 4) != set || GetCRBitResident(ctx.cr, bit / 4, bit % 4) != set) &&
                    reported++ < 20)
                    ADD_FAILURE() << instruction.name << " CR bit " << bit << " reads back wrong";
            }
        }
    }
    EXPECT_EQ(reported, 0) << "mismatches in total";
    SetCurrentCpuContext(nullptr);
}

// Zero divisors and 0x80000000 / -1: the 750 writes 0xFFFFFFFF when the signed dividend
// is negative and 0 otherwise, and 0 for any unsigned division by zero; the overflow
// forms set OV and SO, and a record form's cr0 follows the written value.
TEST(IntegerHelpers, UndefinedQuotientsFollowThe750) {
    // The quotients expected from the plain forms; the overflow forms must write the same values.
    struct Case {
        uint32_t a, b;
        uint32_t divw, divwu;
    };
    const Case cases[] = {
        // 5 / 0: dividend non-negative -> 0; unsigned / 0 -> 0.
        {5, 0, 0, 0},
        // 0 / 0: dividend non-negative -> 0.
        {0, 0, 0, 0},
        // -16 / 0: dividend negative -> 0xFFFFFFFF; unsigned 0xFFFFFFF0 / 0 -> 0.
        {0xFFFFFFF0u, 0, 0xFFFFFFFFu, 0},
        // INT_MIN / 0: negative -> 0xFFFFFFFF.
        {0x80000000u, 0, 0xFFFFFFFFu, 0},
        // INT_MIN / -1 overflows signed: negative -> 0xFFFFFFFF; unsigned it is the
        // ordinary 0x80000000 / 0xFFFFFFFF = 0.
        {0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0},
    };
    CpuContext ctx{};
    SetCurrentCpuContext(&ctx);
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<uint32_t>(PPC_Divw(static_cast<int32_t>(c.a), static_cast<int32_t>(c.b))), c.divw);
        EXPECT_EQ(PPC_Divwu(c.a, c.b), c.divwu);

        // Starting with CA alone shows two things at once: SO and OV get set, and CA is not
        // disturbed.
        ctx.xer = kPpcXerCa;
        EXPECT_EQ(PPC_Divwo(c.a, c.b), c.divw);
        EXPECT_EQ(ctx.xer, kPpcXerSo | kPpcXerOv | kPpcXerCa) << "OV and SO set, CA kept";
        // Relies on the SO that PPC_Divwo has just left in XER, so it must run before XER is
        // cleared below.
        SetCR(&ctx, 0, static_cast<int32_t>(c.divw), static_cast<int32_t>(0));
        // The shift isolates cr0. 0xFFFFFFFF is negative and gives 8 | 1 = 9; a quotient of 0
        // gives 2 | 1 = 3.
        EXPECT_EQ(ctx.cr >> 28, (c.divw != 0 ? 0x8u : 0x2u) | 1u) << "LT or EQ, with SO copied";

        // SO is sticky, so without this reset the signed division's overflow would still show in
        // the unsigned check.
        ctx.xer = 0;
        EXPECT_EQ(PPC_Divwuo(c.a, c.b), c.divwu);
        // The last case divides by 0xFFFFFFFF and must leave XER at 0.
        EXPECT_EQ(ctx.xer, c.b == 0 ? kPpcXerSo | kPpcXerOv : 0u) << "an unsigned quotient overflows only on zero";
    }
    // ctx ends with this function, so the current-context pointer must not keep its address.
    SetCurrentCpuContext(nullptr);
}

}  // namespace
