/*
 * Checks how a call of a guest register save or restore thunk becomes C++ text that does the work
 * in place. An address is looked up in a thunk table, giving a kind and a first register; the
 * emitter then writes one access per register from there up to 31, relative to r11. Whether r11 is
 * proven to be a stack address decides between plain accesses and accesses through one resolved
 * host range. The last two tests cover finding that proof in a block and the route through the
 * instruction emitter.
 */
#include <gtest/gtest.h>

#include "CodegenTestSupport.h"
#include "codegen/thunks/InlineGuestThunks.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {
namespace {

using namespace test;

// A refused address is reported as a test failure but does not stop the test; proven selects the
// resolved-range form.
std::string Expand(uint32_t address, bool proven, const GuestSaveRestoreThunks& table = TestThunkTable()) {
    std::string out;
    EXPECT_TRUE(InlineGuestThunks::TryEmitInlineGuestThunk(table, address, out, "    ", proven));
    return out;
}

// Each four-byte step into a thunk starts one register later, counting from 14: 0x3C / 4 = 15
// gives r29 and 0x40 / 4 = 16 gives f30.
TEST(InlineGuestThunks, RecognisesEntriesOnFourByteSteps) {
    GuestSaveRestoreThunks table = TestThunkTable();
    InlineGuestThunkSpec spec;
    EXPECT_TRUE(InlineGuestThunks::TryGetInlineGuestThunkSpec(table, kSaveGpr + 0x3C, spec));
    EXPECT_EQ(spec, (InlineGuestThunkSpec{InlineGuestThunkKind::SaveGpr, 29, kSaveGpr + 0x3C}));
    EXPECT_TRUE(InlineGuestThunks::TryGetInlineGuestThunkSpec(table, kRestFpr + 0x40, spec));
    EXPECT_EQ(spec, (InlineGuestThunkSpec{InlineGuestThunkKind::RestoreFpr, 30, kRestFpr + 0x40}));
    // The misses are an address between two steps, the one just past r31's entry (14 + 18 = 32)
    // and the one before the first. spec still holds the hit above when the loop begins, so
    // comparing it with an empty spec shows that a failed lookup clears it.
    for (uint32_t miss : {kSaveGpr + 2, kSaveGpr + 4 * 18, kSaveGpr - 4}) {
        EXPECT_FALSE(InlineGuestThunks::TryGetInlineGuestThunkSpec(table, miss, spec));
        EXPECT_EQ(spec, InlineGuestThunkSpec{});
        std::string out;
        EXPECT_FALSE(InlineGuestThunks::TryEmitInlineGuestThunk(table, miss, out, "    ", false));
        EXPECT_EQ(out, "");
    }
    std::string out;
    EXPECT_FALSE(InlineGuestThunks::TryEmitInlineGuestThunk(TestThunkTable(false), kSaveFpr, out, "    ", false));
}

// GPR n lies 4 * (32 - n) bytes below r11 and FPR n lies 8 * (32 - n) below it, so r29 is at -12
// and f30 at -16.
TEST(InlineGuestThunks, PlainExpansions) {
    EXPECT_EQ(Expand(kSaveGpr + 0x3C, false),
              "    FlatWrite32(guest_ram, (ctx->gpr[11] + -12), static_cast<uint32_t>(ctx->gpr[29]));\n"
              "    FlatWrite32(guest_ram, (ctx->gpr[11] + -8), static_cast<uint32_t>(ctx->gpr[30]));\n"
              "    FlatWrite32(guest_ram, (ctx->gpr[11] + -4), static_cast<uint32_t>(ctx->gpr[31]));\n");
    EXPECT_EQ(Expand(kRestGpr + 0x44, false),
              "    ctx->gpr[31] = FlatRead32(guest_ram, (ctx->gpr[11] + -4));\n");
    EXPECT_EQ(Expand(kSaveFpr + 0x40, false),
              "    FlatWriteFloat64(guest_ram, (ctx->gpr[11] + -16), ctx->fpr[30].d);\n"
              "    FlatWriteFloat64(guest_ram, (ctx->gpr[11] + -8), ctx->fpr[31].d);\n");
    EXPECT_EQ(Expand(kRestFpr + 0x40, false),
              "    ctx->fpr[30].d = FlatReadFloat64(guest_ram, (ctx->gpr[11] + -16));\n"
              "    ctx->fpr[31].d = FlatReadFloat64(guest_ram, (ctx->gpr[11] + -8));\n");
    // Entering at the start covers r14 to r31: 18 registers, one line each, which puts r14 at -4 *
    // 18 = -72.
    std::string full = Expand(kSaveGpr, false);
    EXPECT_EQ(std::count(full.begin(), full.end(), '\n'), 18);
    EXPECT_TRUE(full.starts_with("    FlatWrite32(guest_ram, (ctx->gpr[11] + -72), static_cast<uint32_t>(ctx->gpr[14]));\n"));
}

// The range starts at the lowest slot and is as long as the registers need: three GPRs give 12
// bytes from r11 - 12, with accesses at offsets 0, 4 and 8 that still carry their guest address.
// Saves end the resolve call in false, true and restores in true, false. The braces give the
// pointer a scope of its own, so expansions in one function can reuse its name.
TEST(InlineGuestThunks, ResolvedRangeExpansions) {
    EXPECT_EQ(Expand(kSaveGpr + 0x3C, true),
              "    {\n"
              "        uint8_t* const guest_thunk_stack = ResolveRangeHost(guest_ram, (ctx->gpr[11] + -12), 0, 12u, false, true);\n"
              "        WriteResolved32(guest_thunk_stack, 0u, (ctx->gpr[11] + -12), static_cast<uint32_t>(ctx->gpr[29]));\n"
              "        WriteResolved32(guest_thunk_stack, 4u, (ctx->gpr[11] + -8), static_cast<uint32_t>(ctx->gpr[30]));\n"
              "        WriteResolved32(guest_thunk_stack, 8u, (ctx->gpr[11] + -4), static_cast<uint32_t>(ctx->gpr[31]));\n"
              "    }\n");
    EXPECT_EQ(Expand(kRestFpr + 0x40, true),
              "    {\n"
              "        uint8_t* const guest_thunk_stack = ResolveRangeHost(guest_ram, (ctx->gpr[11] + -16), 0, 16u, true, false);\n"
              "        ctx->fpr[30].d = ReadResolvedFloat64(guest_thunk_stack, 0u, (ctx->gpr[11] + -16));\n"
              "        ctx->fpr[31].d = ReadResolvedFloat64(guest_thunk_stack, 8u, (ctx->gpr[11] + -8));\n"
              "    }\n");
    EXPECT_EQ(Expand(kSaveFpr + 0x44, true),
              "    {\n"
              "        uint8_t* const guest_thunk_stack = ResolveRangeHost(guest_ram, (ctx->gpr[11] + -8), 0, 8u, false, true);\n"
              "        WriteResolvedFloat64(guest_thunk_stack, 0u, (ctx->gpr[11] + -8), ctx->fpr[31].d);\n"
              "    }\n");
    EXPECT_EQ(Expand(kRestGpr + 0x40, true),
              "    {\n"
              "        uint8_t* const guest_thunk_stack = ResolveRangeHost(guest_ram, (ctx->gpr[11] + -8), 0, 8u, true, false);\n"
              "        ctx->gpr[30] = ReadResolved32(guest_thunk_stack, 0u, (ctx->gpr[11] + -8));\n"
              "        ctx->gpr[31] = ReadResolved32(guest_thunk_stack, 4u, (ctx->gpr[11] + -4));\n"
              "    }\n");
}

TEST(InlineGuestThunks, ResidentRegistersAreUsedAndRecorded) {
    // While this lives, registers are written as locals instead of ctx fields and their use is
    // noted; r31 counts as used as well as written.
    ResidentScope resident;
    EXPECT_EQ(Expand(kRestGpr + 0x44, false), "    r31 = FlatRead32(guest_ram, (r11 + -4));\n");
    EXPECT_EQ(resident.Residency().UsedGprs(), (std::set<int32_t>{11, 31}));
    EXPECT_EQ(resident.Residency().WrittenGprs(), (std::set<int32_t>{31}));
}

TEST(InlineGuestThunks, FrameBaseIsProvenByTheLastDefinitionOfR11InTheBlock) {
    // Of the versions of r11, r11_1 is r1 - 16, r11_2 comes from memory and r11_3 copies r11_1.
    // The cases rearrange these same instructions, so their names still match the facts.
    IrFunction function = Function({Block("0x80000000", {Binary("r11_1", R("r1_0"), C(-16), "add"),
                                                         Load("r11_2", "r3", 0, 4), Assign("r11_3", R("r11_1"))})});
    StackAddressFacts facts = StackAddressFacts::Build(function);
    auto call = Call("", "0x80010000");
    auto instructions = [&](std::initializer_list<IrInstructionPtr> list) { return std::vector<IrInstructionPtr>(list); };
    const IrInstructionPtr& fromStack = (*function.Blocks())[0].Instructions()->at(0);
    const IrInstructionPtr& fromMemory = (*function.Blocks())[0].Instructions()->at(1);
    const IrInstructionPtr& copy = (*function.Blocks())[0].Instructions()->at(2);
    struct Case {
        std::vector<IrInstructionPtr> Block;
        // Position of the call in Block; the search for a definition of r11 runs backwards from
        // it.
        int32_t Index;
        bool Proven;
    };
    const Case cases[] = {
        {instructions({fromStack, call}), 1, true},
        {instructions({fromStack, Assign("r12", C(0)), call}), 2, true},
        {instructions({fromMemory, call}), 1, false},
        {instructions({fromStack, fromMemory, call}), 2, false},  // only the later definition counts
        {instructions({fromMemory, fromStack, call}), 2, true},
        {instructions({fromStack, copy, call}), 2, true},
        // a load from a resolved range is a definition as the load it replaced was
        {instructions({fromStack, std::make_shared<IrResolvedLoad>("r11_4", "guest_range_0", IrAddress("r3", 0), 0, 4),
                       call}),
         2, false},
        {instructions({call, fromStack}), 0, false},              // nothing after the call is looked at
        {instructions({Store("r1", 8, R("r11_1"), 4), call}), 1, false},
    };
    // In the last case the block uses r11_1 but does not define it. The facts know r11_1 as a
    // stack address, yet the answer is false, because the definition has to stand in the block
    // itself.
    for (const Case& c : cases)
        EXPECT_EQ(InlineGuestThunks::HasLocallyProvenStackFrameBase(c.Block, c.Index, facts), c.Proven);
}

TEST(InlineGuestThunks, CallsOfThunkEntriesExpandInPlace) {
    // The current table is static state that the emitter consults for a call target, so the old
    // one is put back for later tests.
    GuestSaveRestoreThunks saved = GuestSaveRestoreThunks::Current();
    GuestSaveRestoreThunks::SetCurrent(TestThunkTable());
    EmitFixture fixture;
    std::string out;
    InstructionSite site;
    // Carries the proof to the emitter, which is why the range form is expected below.
    site.FrameBaseProven = true;
    std::set<uint32_t> calls;
    EmissionSlots slots;
    slots.DirectCallTargets = &calls;
    {
        EmissionContextScope scope(slots);
        // The target is 0x44 / 4 = 17 steps into the GPR save thunk, so r31 alone is stored.
        InstructionEmitter::EmitInstruction(site, *Call("", "0x80010044"), out, fixture.Facts());
    }
    GuestSaveRestoreThunks::SetCurrent(saved);
    EXPECT_EQ(out,
              "    {\n"
              "        uint8_t* const guest_thunk_stack = ResolveRangeHost(guest_ram, (ctx->gpr[11] + -4), 0, 4u, false, true);\n"
              "        WriteResolved32(guest_thunk_stack, 0u, (ctx->gpr[11] + -4), static_cast<uint32_t>(ctx->gpr[31]));\n"
              "    }\n");
    EXPECT_TRUE(calls.empty());  // an expanded thunk is no direct call
}

}  // namespace
}  // namespace recomp
