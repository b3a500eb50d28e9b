/*
 * Checks how stores to the graphics FIFO port are recognised, grouped and written out. A store is
 * first classified from the known constant in its base register, then runs of classified stores
 * within a block get a plan that gives each one a byte offset in a local burst array. The last
 * tests compare the emitted C++ text, both for a store that goes straight to a FIFO call and for
 * one that fills a burst slot. The current slot is shared emission state, set for the lifetime of
 * a scope object.
 */
#include <gtest/gtest.h>

#include "CodegenTestSupport.h"
#include "codegen/memory/GpuFifoBurstPlan.h"

namespace recomp {
namespace {

using namespace test;

// Lookup goes by base register name. A name that is absent here, such as "unknown" below, has no
// proven address, so its store stays an ordinary one.
KnownUIntConstants FifoKnown() { return {{"fifo", 0xCC008000u}, {"other", 0x80001000u}}; }

TEST(GpuFifoStores, ClassifiesStoresToThePortOnly) {
    KnownUIntConstants known = FifoKnown();
    struct Case {
        IrInstructionPtr Instruction;
        bool IsFifo;
        GpuFifoStoreInfo Info;
    };
    // Displacement 0xFC still reaches the port, while 0x100 and -4 fall outside it. The value
    // register sets the float flag: f1_2 gives {true, 4}. An 8-byte store is refused for both
    // register kinds, and a load is refused even at the port address.
    const Case cases[] = {
        {Store("fifo", 0, R("r3"), 4), true, {false, 4}},
        {Store("fifo", 0, R("r3"), 2), true, {false, 2}},
        {Store("fifo", 0xFC, R("r3"), 1), true, {false, 1}},
        {Store("fifo", 0, R("f1_2"), 4), true, {true, 4}},
        {Store("fifo", 0x100, R("r3"), 4), false, {}},
        {Store("fifo", -4, R("r3"), 4), false, {}},
        {Store("fifo", 0, R("f1"), 8), false, {}},
        {Store("fifo", 0, R("r3"), 8), false, {}},
        {Store("other", 0, R("r3"), 4), false, {}},
        {Store("unknown", 0, R("r3"), 4), false, {}},
        {Load("r3", "fifo", 0, 4), false, {}},
    };
    for (const Case& c : cases) {
        // Starts with values that no case expects, so a rejected instruction must reset the result
        // and not just return false.
        GpuFifoStoreInfo info{true, 99};
        EXPECT_EQ(GpuFifoStores::TryClassifyKnownGpuFifoStore(*c.Instruction, known, info), c.IsFifo)
            << c.Instruction->ToString();
        EXPECT_EQ(info, c.Info) << c.Instruction->ToString();
    }
}

TEST(GpuFifoStores, RunsOfFourOrMoreStoresWithOnlyRegisterWorkBetween) {
    KnownUIntConstants known = FifoKnown();
    // The numbers beside the instructions are their positions in the block, which is how the plan
    // is queried. Comments and register work take a position too, so the fourth FIFO store sits at
    // 7, not 3.
    IrFunction function = Function({
        Block("0x80000000", {
                                Store("fifo", 0, R("r3"), 4),    // 0
                                Assign("r4", C(1)),              // 1
                                Store("fifo", 0, R("r4"), 4),    // 2
                                Comment("between"),              // 3
                                Store("fifo", 0, R("r5"), 2),    // 4
                                Binary("r6", R("r5"), C(1)),     // 5
                                SetCr(0, R("r6"), C(0)),         // 6
                                Store("fifo", 0, R("f1"), 4),    // 7
                                Store("fifo", 0, R("r7"), 1),    // 8
                                Load("r8", "r9", 0, 4),          // 9: ends the run
                                Store("fifo", 0, R("r3"), 4),    // 10
                                Store("fifo", 0, R("r3"), 4),    // 11
                                Store("fifo", 0, R("r3"), 4),    // 12: three: no run
                            }),
        Block("0x80000040", {
                                Store("fifo", 0, R("r3"), 4),
                                Store("fifo", 0, R("r3"), 4),
                                Store("other", 0, R("r3"), 4),  // another store ends a run too
                                Store("fifo", 0, R("r3"), 4),
                                Store("fifo", 0, R("r3"), 1),
                                Store("fifo", 0, R("r3"), 1),
                                Store("fifo", 0, R("r3"), 2),
                                Store("fifo", 0, R("r3"), 4),
                            }),
    });
    auto plan = GpuFifoStores::BuildGpuFifoBurstPlan(function, known, true);
    // The second field is the byte total of the run: 4 + 4 + 2 + 4 + 1 = 15 here, and 4 + 1 + 1 +
    // 2 + 4 = 12 for the next one. Names are numbered in program order across the blocks.
    GpuFifoBurstRun first{"zrq_fifo_burst_0", 15};
    GpuFifoBurstRun second{"zrq_fifo_burst_1", 12};
    EXPECT_EQ(plan->Runs(), (std::vector<GpuFifoBurstRun>{first, second}));
    const std::string a = "0x80000000", b = "0x80000040";
    EXPECT_EQ(*plan->Slot(a, 0), (GpuFifoBurstSlot{first, 0, {false, 4}}));
    EXPECT_EQ(*plan->Slot(a, 2), (GpuFifoBurstSlot{first, 4, {false, 4}}));
    EXPECT_EQ(*plan->Slot(a, 4), (GpuFifoBurstSlot{first, 8, {false, 2}}));
    // The offset is the sum of the sizes before it, 4 + 4 + 2 = 10, with no padding for alignment.
    EXPECT_EQ(*plan->Slot(a, 7), (GpuFifoBurstSlot{first, 10, {true, 4}}));
    EXPECT_EQ(*plan->Slot(a, 8), (GpuFifoBurstSlot{first, 14, {false, 1}}));
    for (int32_t index : {1, 3, 5, 9, 10, 11, 12}) EXPECT_EQ(plan->Slot(a, index), nullptr) << index;
    // The completion sits on the last store of the run, the first point where all 15 bytes have
    // been filled in.
    EXPECT_EQ(*plan->Completion(a, 8), first);
    EXPECT_EQ(plan->Completion(a, 7), nullptr);
    // A run does not cross blocks: the three stores that end the first block and the two that open
    // this one would make five, yet none of them gets a slot.
    EXPECT_EQ(plan->Slot(b, 0), nullptr);
    EXPECT_EQ(*plan->Slot(b, 3), (GpuFifoBurstSlot{second, 0, {false, 4}}));
    EXPECT_EQ(*plan->Slot(b, 7), (GpuFifoBurstSlot{second, 8, {false, 4}}));
    EXPECT_EQ(*plan->Completion(b, 7), second);

    // Turning the feature off gives the same empty plan as a function without a long enough run,
    // so callers need no separate case.
    EXPECT_EQ(GpuFifoStores::BuildGpuFifoBurstPlan(function, known, false), GpuFifoBurstPlan::Empty());
    IrFunction noRun = Function({Block("0x80000000", {Store("fifo", 0, R("r3"), 4), Store("fifo", 0, R("r3"), 4),
                                                      Store("fifo", 0, R("r3"), 4)})});
    EXPECT_EQ(GpuFifoStores::BuildGpuFifoBurstPlan(noRun, known, true), GpuFifoBurstPlan::Empty());
}

TEST(GpuFifoStores, SlotTextsWriteTheBytesMostSignificantFirst) {
    GpuFifoBurstRun run{"zrq_fifo_burst_0", 16};
    struct Case {
        GpuFifoBurstSlot Slot;
        const char* Expected;
    };
    // The high byte goes to the lowest index whatever the host byte order. Multi-byte values pass
    // through one local word, so the value expression is evaluated once. A float is narrowed first
    // and then copied bit by bit; a plain integer cast would convert its number instead.
    const Case cases[] = {
        {{run, 3, {false, 1}}, "    zrq_fifo_burst_0[3] = static_cast<uint8_t>(V);\n"},
        {{run, 6, {false, 2}},
         "    {\n"
         "        const uint32_t zrq_fifo_word = static_cast<uint32_t>(V);\n"
         "        zrq_fifo_burst_0[6] = static_cast<uint8_t>((zrq_fifo_word >> 8));\n"
         "        zrq_fifo_burst_0[7] = static_cast<uint8_t>(zrq_fifo_word);\n"
         "    }\n"},
        {{run, 8, {false, 4}},
         "    {\n"
         "        const uint32_t zrq_fifo_word = static_cast<uint32_t>(V);\n"
         "        zrq_fifo_burst_0[8] = static_cast<uint8_t>((zrq_fifo_word >> 24));\n"
         "        zrq_fifo_burst_0[9] = static_cast<uint8_t>((zrq_fifo_word >> 16));\n"
         "        zrq_fifo_burst_0[10] = static_cast<uint8_t>((zrq_fifo_word >> 8));\n"
         "        zrq_fifo_burst_0[11] = static_cast<uint8_t>(zrq_fifo_word);\n"
         "    }\n"},
        {{run, 12, {true, 4}},
         "    {\n"
         "        const uint32_t zrq_fifo_word = PpcBitCastToU32Inline(static_cast<float>(V));\n"
         "        zrq_fifo_burst_0[12] = static_cast<uint8_t>((zrq_fifo_word >> 24));\n"
         "        zrq_fifo_burst_0[13] = static_cast<uint8_t>((zrq_fifo_word >> 16));\n"
         "        zrq_fifo_burst_0[14] = static_cast<uint8_t>((zrq_fifo_word >> 8));\n"
         "        zrq_fifo_burst_0[15] = static_cast<uint8_t>(zrq_fifo_word);\n"
         "    }\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        GpuFifoStores::EmitGpuFifoBurstSlotStore(out, "    ", c.Slot, "V");
        EXPECT_EQ(out, c.Expected);
    }
}

TEST(GpuFifoStores, StoresEmitAsFifoCallsOrIntoTheCurrentSlot) {
    EmitFixture fixture;
    fixture.Known = FifoKnown();
    EXPECT_EQ(fixture.Emit(Store("fifo", 0, R("r3"), 1)), "    GX_HLE_FIFO_Write8(static_cast<uint8_t>(ctx->gpr[3]));\n");
    EXPECT_EQ(fixture.Emit(Store("fifo", 0, R("r3"), 2)), "    GX_HLE_FIFO_Write16(static_cast<uint16_t>(ctx->gpr[3]));\n");
    EXPECT_EQ(fixture.Emit(Store("fifo", 0, R("r3"), 4)), "    GX_HLE_FIFO_Write32(static_cast<uint32_t>(ctx->gpr[3]));\n");
    EXPECT_EQ(fixture.Emit(Store("fifo", 0, R("f1"), 4)), "    GX_HLE_FIFO_WriteFloat(static_cast<float>(ctx->fpr[1].d));\n");
    // An 8-byte float is not classified as a FIFO store, so even with a known port address it
    // takes the normal memory write.
    EXPECT_EQ(fixture.Emit(Store("fifo", 0, R("f1"), 8)), "    FlatWriteFloat64(guest_ram, fifo, ctx->fpr[1].d);\n");

    // Declared outside the inner block so that it outlives the scope, which is given its address.
    GpuFifoBurstSlot slot{{"zrq_fifo_burst_1", 4}, 2, {false, 1}};
    {
        // While this object lives, the same store that gave a Write8 call above goes into the
        // burst array. Its destructor clears the slot, as the check after the block confirms.
        FifoSlotScope scope(&slot);
        EXPECT_EQ(fixture.Emit(Store("fifo", 0, R("r3"), 1)), "    zrq_fifo_burst_1[2] = static_cast<uint8_t>(ctx->gpr[3]);\n");
    }
    EXPECT_EQ(EmissionContext::FifoSlot(), nullptr);
}

}  // namespace
}  // namespace recomp
