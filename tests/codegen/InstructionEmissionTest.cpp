/*
 * Checks the exact C++ text that single IR instructions turn into, and what the emitter records
 * while writing it. Tables pair an instruction with its expected text, first against the ctx
 * fields and then, inside a ResidentScope, against registers held in locals. The scope also
 * collects which registers were used and written, which the tests read back afterwards. The last
 * test emits on several threads at once to show that this state belongs to the thread that set it
 * up.
 */
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "CodegenTestSupport.h"
#include "core/TranslatorError.h"

namespace recomp {
namespace {

using namespace test;

IrInstructionPtr SetCrField(int32_t field, IrValue left, IrValue right, bool isUnsigned) {
    return std::make_shared<IrSetCrField>(field, std::move(left), std::move(right), isUnsigned);
}
// Address and instruction word are fixed so that the expected strings can spell them out; the
// reason, when given, follows the disassembly after a bar.
IrInstructionPtr Undefined(std::string disassembly, std::optional<std::string> reason) {
    return std::make_shared<IrUndefined>(0x80001234u, 0x7C0004ACu, std::move(disassembly), std::move(reason));
}

TEST(InstructionEmission, DataInstructions) {
    EmitFixture fixture;
    struct Case {
        IrInstructionPtr Instruction;
        const char* Expected;
    };
    // Guest registers such as r3_1 lose their version suffix and become ctx fields, while t_1 and
    // cr0_4 stay locals under their full names. The smallest int is written 0x80000000u for a GPR
    // but as a signed decimal for a temporary. Comment text is escaped onto one line, and text
    // ending in a backslash gains a full stop, since a // line that ends in a backslash would
    // swallow the next one. Phis, traces and control flow give no text here.
    const Case cases[] = {
        {Assign("r3_1", C(5)), "    ctx->gpr[3] = 5;\n"},
        {Assign("r3_1", C(-2147483648ll)), "    ctx->gpr[3] = 0x80000000u;\n"},
        {Assign("t_1", C(-2147483648ll)), "    t_1 = -2147483648;\n"},
        {Assign("ctr_2", R("r3_1")), "    ctx->ctr = ctx->gpr[3];\n"},
        {Assign("cr0_4", R("cr0_3")), "    cr0_4 = ((ctx->cr >> 28) & 0xF);\n"},
        {Assign("f1_1", R("f2_3")), "    ctx->fpr[1].d = ctx->fpr[2].d;\n"},
        {Binary("r3_2", R("r4"), C(-8), "add"), "    ctx->gpr[3] = (ctx->gpr[4] + -8);\n"},
        {Binary("r3_2", R("r4"), R("r5"), "mulhwu"),
         "    ctx->gpr[3] = (static_cast<uint32_t>((static_cast<uint64_t>(ctx->gpr[4]) * static_cast<uint64_t>(ctx->gpr[5])) "
         ">> 32));\n"},
        // An FPR destination takes ps0 of its operands. Its arithmetic is the runtime's
        // in-place form; the same words into a temporary stay operators.
        {Binary("f3_1", R("f2"), R("f4"), "fdiv"),
         "    ctx->fpr[3].d = PpcFdivInline(ctx->fpr[2].d, ctx->fpr[4].d);\n"},
        {Binary("f3_1", R("f2"), R("f4"), "add"), "    ctx->fpr[3].d = PpcFaddInline(ctx->fpr[2].d, ctx->fpr[4].d);\n"},
        {Binary("f3", R("f5"), R("f4"), "sub"), "    ctx->fpr[3].d = PpcFsubInline(ctx->fpr[5].d, ctx->fpr[4].d);\n"},
        {Binary("f3", R("f5"), R("f4"), "mul"), "    ctx->fpr[3].d = PpcFmulInline(ctx->fpr[5].d, ctx->fpr[4].d);\n"},
        {Binary("t", R("f5"), R("f4"), "mul"), "    t = (ctx->fpr[5].d * ctx->fpr[4].d);\n"},
        {Binary("t", R("f2"), R("f4"), "fcmp"), "    t = (ctx->fpr[2].d - ctx->fpr[4].d);\n"},
        // An enabled exception of frsp's rounding leaves its target whole, ps1 too.
        {Binary("f5", R("f2"), C(0), "frsp"), "    ctx->fpr[5].d = PpcFrspInline(ctx, ctx->fpr[2].d, ctx->fpr[5].d);\n"
         "    PpcFloatSetSingleHalvesInline(ctx, ctx->fpr[5]);\n"},
        {Comment("lwz r3, 0(r4) \"quoted\" \\"), "    // lwz r3, 0(r4) \\\"quoted\\\" \\\\.\n"},
        {Comment("two\nlines"), "    // two\\nlines\n"},
        {Undefined("mfsr r3, 0", std::nullopt), "    UNDEFINED(0x80001234u, 0x7C0004ACu, \"mfsr r3, 0\");\n"},
        {Undefined("dcbz \"x\"", std::string("no \\ lifter")),
         "    UNDEFINED(0x80001234u, 0x7C0004ACu, \"dcbz \\\"x\\\" | no \\\\ lifter\");\n"},
        {Undefined("", std::nullopt), "    UNDEFINED(0x80001234u, 0x7C0004ACu, \"\");\n"},
        {Phi("r3_9", {{"0x80000000", "r3_1"}}), ""},
        {std::make_shared<IrTracePpc>(0x80000000u, "li r3, 0", "0x38600000"), ""},
        {Branch("0x80000010", "0x80000004"), ""},
        {Jump("0x80000010"), ""},
        {Return(), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(fixture.Emit(c.Instruction), c.Expected) << c.Instruction->ToString();
    // The second argument is the indentation depth in steps of four spaces, so 3 gives twelve.
    EXPECT_EQ(fixture.Emit(Assign("r3", C(1)), 3), "            ctx->gpr[3] = 1;\n");
    // Where the enables are known clear nothing is suppressed: the rounding alone.
    EnablesClearScope clear;
    // The old value of f5, which the form in the table passes along so that it can be kept, is no
    // longer an operand here.
    EXPECT_EQ(fixture.Emit(Binary("f5", R("f2"), C(0), "frsp")),
              "    ctx->fpr[5].d = static_cast<double>(PpcForceSingleValueInline(ctx->fpr[2].d));\n"
              "    PpcSetPs1FromPs0Inline(ctx->fpr[5]);\n");
}

TEST(InstructionEmission, ConditionRegisterFieldSets) {
    EmitFixture fixture;
    // The type is recorded under the base name d and has to be found for d_2, whose comparison
    // then takes the float call. f1 takes it too, although its instruction is marked unsigned.
    fixture.Representations = RepresentationEnvironment({{"d", ValueRepresentation::Double}});
    struct Case {
        IrInstructionPtr Instruction;
        const char* Expected;
        const char* Resident;
    };
    const Case cases[] = {
        {SetCrField(0, R("r3"), C(0), false), "    SetCR(ctx, 0, static_cast<int32_t>(ctx->gpr[3]), 0);\n",
         "    SetCRResident(cr, xer, 0, static_cast<int32_t>(r3), 0);\n"},
        {SetCrField(7, R("r3"), R("r4"), true),
         "    SetCR(ctx, 7, static_cast<uint32_t>(ctx->gpr[3]), static_cast<uint32_t>(ctx->gpr[4]));\n",
         "    SetCRResident(cr, xer, 7, r3, r4);\n"},
        {SetCrField(1, R("f1"), C(0), true), "    SetCRFloat(ctx, 1, ctx->fpr[1].d, 0);\n",
         "    SetCRFloatResident(cr, ctx, 1, f1.d, 0);\n"},
        {SetCrField(1, R("d_2"), R("f2"), false), "    SetCRFloat(ctx, 1, d_2, ctx->fpr[2].d);\n",
         "    SetCRFloatResident(cr, ctx, 1, d_2, f2.d);\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(fixture.Emit(c.Instruction), c.Expected) << c.Instruction->ToString();
    ResidentScope resident;
    // The same instructions under residency: integer sets now take cr and xer, float sets take cr
    // and ctx. The unsigned casts go, the signed ones stay.
    for (const Case& c : cases) EXPECT_EQ(fixture.Emit(c.Instruction), c.Resident) << c.Instruction->ToString();
    // The flags sum up all four instructions. A PowerPC integer compare copies XER's SO bit into
    // the field, so xer is an input that must be available but is not changed.
    EXPECT_TRUE(resident.Residency().WritesCr());
    EXPECT_TRUE(resident.Residency().UsesXer());
    EXPECT_FALSE(resident.Residency().WritesXer());
}

TEST(InstructionEmission, ResidentDataInstructions) {
    EmitFixture fixture;
    ResidentScope resident;
    EXPECT_EQ(fixture.Emit(Binary("r3_2", R("r4"), R("ctr_1"), "sub")), "    r3 = (r4 - ctr);\n");
    EXPECT_EQ(fixture.Emit(Load("f1", "r4", 0, 8)), "    f1.d = FlatReadFloat64(guest_ram, r4);\n");
    // With r1 as the base, the store takes the Ram form of the write; the load through r4 above
    // takes the general one.
    EXPECT_EQ(fixture.Emit(Store("r1", -8, R("r3"), 4)), "    FlatWriteRam32(guest_ram, (r1 + -8), r3);\n");
    EXPECT_EQ(resident.Residency().WrittenGprs(), (std::set<int32_t>{3}));
    EXPECT_EQ(resident.Residency().UsedGprs(), (std::set<int32_t>{1, 3, 4}));
    // The subtraction reads ctr, and a read alone must not mark it as written.
    EXPECT_FALSE(resident.Residency().WritesCtr());
}

}  // namespace
}  // namespace recomp

namespace recomp {
namespace {

using namespace test;

// Slots are per thread: threads emitting at once each see only their own residency and
// recorders, and the same instructions give the same text on every thread.
TEST(InstructionEmission, ThreadsEmitAgainstTheirOwnSlots) {
    const std::vector<IrInstructionPtr> instructions = {Binary("r3_1", R("r4"), R("r5"), "add"),
                                                        SetCrField(0, R("r3_1"), C(0), false),
                                                        Store("r1", 8, R("r3_1"), 4)};
    constexpr int kThreads = 4;
    // Sized before the threads start: each thread assigns only its own element, so no lock is
    // needed.
    std::vector<std::string> texts(kThreads);
    std::vector<std::set<int32_t>> used(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            EmitFixture fixture;
            std::optional<ResidentScope> resident;
            // Odd threads emit with residency and even ones without, so both kinds overlap. The
            // scope is made inside the thread because its slots belong to the thread that creates
            // it.
            if (t % 2 == 1) resident.emplace();
            for (int round = 0; round < 200; ++round) {
                std::string text;
                for (const IrInstructionPtr& instruction : instructions) text += fixture.Emit(instruction);
                texts[t] = text;
            }
            if (resident) used[t] = resident->Residency().UsedGprs();
        });
    }
    // The results may be read only after the joins, and a std::thread destroyed while still
    // joinable would end the program.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        // Thread 2 is compared with thread 0 and thread 3 with thread 1. With residency the used
        // set holds the store's base r1, the result r3 and the operands r4 and r5.
        EXPECT_EQ(texts[t], texts[t % 2]) << t;
        EXPECT_EQ(used[t], t % 2 == 1 ? (std::set<int32_t>{1, 3, 4, 5}) : std::set<int32_t>{}) << t;
    }
    EXPECT_EQ(texts[1],
              "    r3 = (r4 + r5);\n"
              "    SetCRResident(cr, xer, 0, static_cast<int32_t>(r3), 0);\n"
              "    FlatWriteRam32(guest_ram, (r1 + 8), r3);\n");
    // The scopes on the other threads have left nothing behind on this one.
    EXPECT_EQ(EmissionContext::Residency(), nullptr);
}

}  // namespace
}  // namespace recomp
