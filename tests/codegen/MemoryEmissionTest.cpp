/*
 * Checks the C++ text emitted for guest memory instructions, row by row against an exact expected
 * string, covering flat loads and stores, accesses through a resolved range, quantized paired
 * accesses and merged pairs. The tests build rows of instruction and text, and a shared fixture
 * runs them through its emitter. The helper that appears in the text depends on the kind of
 * register, the access width and what is known about the address, so neighbouring rows tend to
 * differ in one of these. Chain loads and single-word stores also need state set up before
 * anything is emitted. The closing test calls the helper-name and RAM-proof functions directly,
 * with boundary addresses and odd widths.
 */
#include <gtest/gtest.h>

#include "CodegenTestSupport.h"
#include "codegen/memory/GuestMemoryHelpers.h"
#include "codegen/memory/PointerChainLoads.h"
#include "codegen/memory/SingleWordStores.h"
#include "core/TranslatorError.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {
namespace {

using namespace test;

// One row of a table test, pairing an instruction with the complete text it must produce.
struct TextCase {
    IrInstructionPtr Instruction;
    // Includes the four-space indent and the final newline, so a change in layout fails a row just
    // as a wrong helper does. The rows pass string literals, whose storage outlives the list.
    const char* Expected;
};

// Googletest builds a new instance for each test, so the chained names one test stores in the
// fixture do not reach the next.
class MemoryEmission : public ::testing::Test {
protected:
    void SetUp() override {
        // Gives the name fl a double representation. Its versions then become C++ locals that keep
        // their suffix, as fl_2 does in the load rows, while r3_1 and f1_1 lose theirs and map to
        // ctx->gpr[3] and ctx->fpr[1].
        fixture.Representations = RepresentationEnvironment({{"fl", ValueRepresentation::Double}});
    }
    void ExpectAll(std::initializer_list<TextCase> cases) {
        for (const TextCase& c : cases) {
            // A mismatch is not fatal, so the remaining rows still run. The instruction's own text
            // is added to the message because the rows share this one line and could not be told
            // apart by location.
            EXPECT_EQ(fixture.Emit(c.Instruction), c.Expected) << c.Instruction->ToString();
        }
    }
    EmitFixture fixture;
};

TEST_F(MemoryEmission, Loads) {
    // A zero offset leaves the bare base and any other is added in parentheses, a negative one as
    // "+ -4". A word loaded into f1 is passed on as raw bits to PpcSetSingleWordInline, whereas
    // fl_2 takes a converted float. The edge row shows that the offset and the base are judged
    // together: four bytes from edge + 2 need the checked reader.
    ExpectAll({
        {Load("r3_1", "r4", 0, 1), "    ctx->gpr[3] = FlatRead8(guest_ram, ctx->gpr[4]);\n"},
        {Load("r3_1", "r4", 2, 2), "    ctx->gpr[3] = FlatRead16(guest_ram, (ctx->gpr[4] + 2));\n"},
        {Load("r3_1", "r4", -4, 4), "    ctx->gpr[3] = FlatRead32(guest_ram, (ctx->gpr[4] + -4));\n"},
        {Load("t", "r4", 0, 8), "    t = FlatRead64(guest_ram, ctx->gpr[4]);\n"},
        {Load("f1_1", "r4", 0, 4), "    PpcSetSingleWordInline(ctx->fpr[1], FlatRead32(guest_ram, ctx->gpr[4]));\n"},
        {Load("f1_1", "r4", 0, 8), "    ctx->fpr[1].d = FlatReadFloat64(guest_ram, ctx->gpr[4]);\n"},
        {Load("fl_2", "r4", 0, 4), "    fl_2 = FlatReadFloat32(guest_ram, ctx->gpr[4]);\n"},
        // Known hardware-register addresses read through the checked MMIO helpers.
        {Load("r3", "hw", 0, 1), "    ctx->gpr[3] = Memory::Read8(guest_ram, hw);\n"},
        {Load("r3", "hw", 2, 2), "    ctx->gpr[3] = Memory::Read16(guest_ram, (hw + 2));\n"},
        {Load("r3", "hw", 4, 4), "    ctx->gpr[3] = Memory::Read32(guest_ram, (hw + 4));\n"},
        {Load("r3", "hw", 8, 8), "    ctx->gpr[3] = Memory::Read64(guest_ram, (hw + 8));\n"},
        {Load("r3", "ram", 0, 2), "    ctx->gpr[3] = FlatRead16(guest_ram, ram);\n"},
        {Load("r3", "edge", 2, 4), "    ctx->gpr[3] = Memory::Read32(guest_ram, (edge + 2));\n"},
        // Stack slots never go through the MMIO readers; their doublewords are read as two
        // words, as the int-to-double idiom writes them.
        {Load("r3", "r1_2", 8, 2), "    ctx->gpr[3] = FlatRead16(guest_ram, (ctx->gpr[1] + 8));\n"},
        {Load("f1", "sp8", 4, 4), "    PpcSetSingleWordInline(ctx->fpr[1], FlatRead32(guest_ram, (sp8 + 4)));\n"},
        {Load("f1", "frame", 0, 8), "    ctx->fpr[1].d = FlatReadWordsFloat64(guest_ram, frame);\n"},
        {Load("t", "frame", 8, 8), "    t = FlatReadWords64(guest_ram, (frame + 8));\n"},
        {Load("f1", "frame", 0, 2), "    ctx->fpr[1].d = FlatRead16(guest_ram, frame);\n"},
    });
}

// Only word loads based on a name of a pointer chain (a cycle of loads, copies and phis
// holding a load) read through the chain form; an array walk, a pointer loaded once, a
// cycle of copies alone, the back chain of the stack and narrower loads keep the offset form.
TEST_F(MemoryEmission, WordLoadsAlongAPointerChainFindTheirByteFromTheAddress) {
    // Each cycle isolates one rule. p loads through itself, q and a load through each other, n and
    // m close over a load and a copy, and s_2 and s_3 close over a phi and a load. The rest are
    // near misses: arr advances by addition, v is loaded from list but never feeds back, c and d
    // only copy each other, r1 is the stack pointer, and h loads two bytes. The set must be stored
    // in the fixture before the rows below are emitted.
    fixture.Chained = PointerChainLoads::CollectChainedNames(Function({
        Block("0x80000000", {Load("p", "p", 0), Load("q", "a", 0), Load("a", "q", 0), Load("n", "m", 0),
                             Assign("m", R("n")), Load("w", "arr", 4), Binary("arr", R("arr"), C(4), "add"),
                             Load("v", "list", 0), Load("x", "v", 0), Assign("c", R("d")), Assign("d", R("c")),
                             Load("y", "c", 0), Load("r1", "r1", 0), Load("h", "h", 0, 2)}),
        Block("0x80000040", {Phi("s_2", {{"0x80000000", "s_1"}, {"0x80000040", "s_3"}}), Load("s_3", "s_2", 0)}),
    }));
    // s_1 is absent although the phi reads it: it only enters the loop from outside and is not
    // part of the cycle. w, x and y are absent too, since they receive loaded values that lead
    // nowhere.
    EXPECT_EQ(fixture.Chained, (IgnoreCaseSet{"p", "a", "q", "m", "n", "s_2", "s_3"}));
    // S_2 is found although the set holds s_2, because the names compare without regard to case,
    // and the emitted text keeps the spelling of the instruction. The last row shows that a
    // chained base is not enough by itself: a word going into a floating-point register still uses
    // FlatRead32.
    ExpectAll({
        {Load("r3", "p", 4, 4), "    ctx->gpr[3] = FlatReadChain32(guest_ram, (p + 4));\n"},
        {Load("r3", "S_2", 0, 4), "    ctx->gpr[3] = FlatReadChain32(guest_ram, S_2);\n"},
        {Load("r3", "arr", 0, 4), "    ctx->gpr[3] = FlatRead32(guest_ram, arr);\n"},
        {Load("r3", "v", 0, 4), "    ctx->gpr[3] = FlatRead32(guest_ram, v);\n"},
        {Load("r3", "p", 4, 2), "    ctx->gpr[3] = FlatRead16(guest_ram, (p + 4));\n"},
        {Load("r3", "p", 8, 8), "    ctx->gpr[3] = FlatRead64(guest_ram, (p + 8));\n"},
        {Load("f1", "p", 0, 4), "    PpcSetSingleWordInline(ctx->fpr[1], FlatRead32(guest_ram, p));\n"},
    });
}

TEST_F(MemoryEmission, Stores) {
    // Byte, halfword and doubleword values are cast to the width written, while a word register or
    // a constant is passed as it stands. The two edge rows share an address and differ only in
    // width: two bytes end before the hardware window and get the RAM-only writer, four bytes
    // reach into it and keep the general one.
    ExpectAll({
        {Store("r4", 0, R("r3"), 1), "    FlatWrite8(guest_ram, ctx->gpr[4], static_cast<uint8_t>(ctx->gpr[3]));\n"},
        {Store("r4", 2, R("r3"), 2),
         "    FlatWrite16(guest_ram, (ctx->gpr[4] + 2), static_cast<uint16_t>(ctx->gpr[3]));\n"},
        {Store("r4", 4, R("r3"), 4), "    FlatWrite32(guest_ram, (ctx->gpr[4] + 4), ctx->gpr[3]);\n"},
        {Store("r4", 0, R("t"), 8), "    FlatWrite64(guest_ram, ctx->gpr[4], static_cast<uint64_t>(t));\n"},
        {Store("r4", 0, C(-1), 4), "    FlatWrite32(guest_ram, ctx->gpr[4], -1);\n"},
        {Store("r4", 0, R("f1"), 4), "    FlatWriteFloat32(guest_ram, ctx->gpr[4], ctx->fpr[1].d);\n"},
        {Store("r4", 0, R("f1"), 8), "    FlatWriteFloat64(guest_ram, ctx->gpr[4], ctx->fpr[1].d);\n"},
        // Proven RAM addresses use the RAM-only writers; the hardware window does not.
        {Store("ram", 4, R("r3"), 1), "    FlatWriteRam8(guest_ram, (ram + 4), static_cast<uint8_t>(ctx->gpr[3]));\n"},
        {Store("ram", 0, R("r3"), 8), "    FlatWriteRam64(guest_ram, ram, static_cast<uint64_t>(ctx->gpr[3]));\n"},
        {Store("ram", 0, R("f1"), 4), "    FlatWriteRamFloat32(guest_ram, ram, ctx->fpr[1].d);\n"},
        {Store("hw", 0, R("r3"), 4), "    FlatWrite32(guest_ram, hw, ctx->gpr[3]);\n"},
        {Store("edge", 0, R("r3"), 4), "    FlatWrite32(guest_ram, edge, ctx->gpr[3]);\n"},
        {Store("edge", 0, R("r3"), 2), "    FlatWriteRam16(guest_ram, edge, static_cast<uint16_t>(ctx->gpr[3]));\n"},
        // Stack slots.
        {Store("r1", 8, R("r3"), 1),
         "    FlatWriteRam8(guest_ram, (ctx->gpr[1] + 8), static_cast<uint8_t>(ctx->gpr[3]));\n"},
        {Store("sp8", 0, R("r3"), 4), "    FlatWriteRam32(guest_ram, sp8, ctx->gpr[3]);\n"},
        {Store("frame", 0, R("f1"), 8), "    FlatWriteRamFloat64(guest_ram, frame, ctx->fpr[1].d);\n"},
        {Store("frame", 0, R("r3"), 8), "    FlatWriteRam64(guest_ram, frame, static_cast<uint64_t>(ctx->gpr[3]));\n"},
    });
}

// stfs of the name an lfs of the same block defined stores the word lfs left beside the
// double; another write of the register in between (under another name, or by a call that
// may write it through the context) keeps the narrowing store.
TEST_F(MemoryEmission, AStoreOfWhatLfsLoadedInTheBlockStoresTheWord) {
    // Builds a four-byte store to r4 of the named value. The exact version matters, since the
    // cases tell f1_1 from f1_2 although both live in the same register.
    const auto stfs = [](const char* name) { return Store("r4", 0, R(name), 4); };
    struct Case {
        // Printed when an expectation fails, to tell which sequence was being checked.
        const char* why;
        std::vector<IrInstructionPtr> instructions;
        // Must be as long as instructions, since both are read with the same index. The last entry
        // also decides whether the emitted text is checked, so the store of interest has to come
        // last.
        std::vector<bool> takesWord;  // for each instruction, whether it is a store of the word
    };
    // The second case stores the registers in the opposite order to their loads, which shows that
    // each is tracked separately and that integer work disturbs neither. In the move case the
    // stored name is still f1_1, yet the register already holds f1_2, so matching the name alone
    // would pick up the wrong word. The double cases show that both the load and the store have to
    // be four bytes wide.
    const std::vector<Case> cases = {
        {"lfs then stfs", {Load("f1_1", "r3", 0), stfs("f1_1")}, {false, true}},
        {"two registers, integer work between",
         {Load("f1_1", "r3", 0), Load("f2_1", "r3", 4), Binary("r5_1", R("r5"), C(4)), stfs("f2_1"), stfs("f1_1")},
         {false, false, false, true, true}},
        {"a double operation wrote the register", {Load("f1_1", "r3", 0), Binary("f1_2", R("f1_1"), R("f1_1"), "fadd"),
                                                   stfs("f1_2")},
         {false, false, false}},
        {"a move wrote the register", {Load("f1_1", "r3", 0), Assign("f1_2", R("f2_1")), stfs("f1_1")}, {false, false, false}},
        {"a call may write it", {Load("f1_1", "r3", 0), Call("", "func_80001000"), stfs("f1_1")}, {false, false, false}},
        {"a double load", {Load("f1_1", "r3", 0, 8), stfs("f1_1")}, {false, false}},
        {"a double store", {Load("f1_1", "r3", 0), Store("r4", 0, R("f1_1"), 8)}, {false, false}},
        {"a word into an integer register", {Load("r5_1", "r3", 0), Store("r4", 0, R("r5_1"), 4)}, {false, false}},
    };
    for (const Case& c : cases) {
        // The block receives its own copy of the vector, but the copied pointers still refer to
        // the same instruction objects that are passed to the queries below.
        const IrBasicBlock block("b", std::make_shared<const std::vector<IrInstructionPtr>>(c.instructions));
        // Has to run before any query or emission for this block. The result is held by
        // SingleWordStores itself rather than by the fixture, which is why the Emit call below
        // picks it up without being given the block.
        SingleWordStores::BeginBlock(block);
        for (size_t i = 0; i < c.instructions.size(); ++i)
            EXPECT_EQ(SingleWordStores::StoresLoadedWord(*c.instructions[i]), c.takesWord[i]) << c.why << " " << i;
        // The marked store writes the word with the integer writer, the others narrow.
        if (c.takesWord.back()) {
            // The expected text reads ps0Single and writes it with the integer writer, so the
            // value does not pass through the double. Without the mark the same instruction would
            // give FlatWriteFloat32 on ctx->fpr[1].d, as in the store table.
            EXPECT_EQ(fixture.Emit(c.instructions.back()), "    FlatWrite32(guest_ram, ctx->gpr[4], ctx->fpr[1].ps0Single);\n")
                << c.why;
        }
        // Drops the marks, so that nothing carries over into the next case. The checks above are
        // non-fatal expectations, so a mismatch does not skip this call.
        SingleWordStores::EndBlock();
        // The same store that may have been marked a moment ago must now answer false, which shows
        // that the answer holds only between BeginBlock and EndBlock.
        EXPECT_FALSE(SingleWordStores::StoresLoadedWord(*c.instructions.back())) << c.why;
    }
}

TEST_F(MemoryEmission, ResolvedRangesLoadsAndStores) {
    // An access carries its offset within the range as well as its full guest address, and the two
    // have to agree. guest_range_0 starts at r4 - 8 and spans 24 bytes, so a load at r4 + 0 has
    // offset 8 and one at r4 + 2 has offset 10. The two flags of the range are passed through in
    // order: the range used by the loads has true, false and the one used by the stores has false,
    // true.
    ExpectAll({
        {std::make_shared<IrResolveGuestMemoryRange>("guest_range_0", R("r4_1"), -8, 24, true, false),
         "    guest_range_0 = ResolveRangeHost(guest_ram, (ctx->gpr[4] + -8), 0, 24u, true, false);\n"},
        {std::make_shared<IrResolveGuestMemoryRange>("guest_range_1", R("ea"), 0, 4, false, true),
         "    guest_range_1 = ResolveRangeHost(guest_ram, ea, 0, 4u, false, true);\n"},
        {std::make_shared<IrResolvedLoad>("r3_1", "guest_range_0", IrAddress("r4_1", 0), 8, 1),
         "    ctx->gpr[3] = ReadResolved8(guest_range_0, 8u, ctx->gpr[4]);\n"},
        {std::make_shared<IrResolvedLoad>("r3_1", "guest_range_0", IrAddress("r4_1", 2), 10, 2),
         "    ctx->gpr[3] = ReadResolved16(guest_range_0, 10u, (ctx->gpr[4] + 2));\n"},
        {std::make_shared<IrResolvedLoad>("t", "guest_range_0", IrAddress("r4_1", 0), 8, 8),
         "    t = ReadResolved64(guest_range_0, 8u, ctx->gpr[4]);\n"},
        {std::make_shared<IrResolvedLoad>("f1", "guest_range_0", IrAddress("r4_1", 0), 8, 4),
         "    PpcSetSingleWordInline(ctx->fpr[1], ReadResolved32(guest_range_0, 8u, ctx->gpr[4]));\n"},
        {std::make_shared<IrResolvedLoad>("fl", "guest_range_0", IrAddress("r4_1", 0), 8, 2),
         "    fl = ReadResolvedFloat16(guest_range_0, 8u, ctx->gpr[4]);\n"},
        {std::make_shared<IrResolvedStore>("guest_range_1", IrAddress("ea", 0), 0, R("r3"), 1),
         "    WriteResolved8(guest_range_1, 0u, ea, static_cast<uint8_t>(ctx->gpr[3]));\n"},
        {std::make_shared<IrResolvedStore>("guest_range_1", IrAddress("ea", 0), 0, R("r3"), 4),
         "    WriteResolved32(guest_range_1, 0u, ea, ctx->gpr[3]);\n"},
        {std::make_shared<IrResolvedStore>("guest_range_1", IrAddress("ea", 0), 0, R("t"), 8),
         "    WriteResolved64(guest_range_1, 0u, ea, static_cast<uint64_t>(t));\n"},
        {std::make_shared<IrResolvedStore>("guest_range_1", IrAddress("ea", 0), 0, R("f2"), 4),
         "    WriteResolvedFloat32(guest_range_1, 0u, ea, ctx->fpr[2].d);\n"},
        {std::make_shared<IrResolvedStore>("guest_range_1", IrAddress("ea", 0), 0, R("f1"), 8),
         "    WriteResolvedFloat64(guest_range_1, 0u, ea, ctx->fpr[1].d);\n"},
    });
}

TEST_F(MemoryEmission, QuantizedPairedAccesses) {
    // The fifth and sixth constructor arguments become the first two template arguments. A known
    // value selects the Known form and is added as a third. If the guard flag is set as well, both
    // forms are emitted under a runtime test of a variable named from the sixth argument and the
    // value in eight hex digits, such as gqr_entry_3_00040004, with the general form in the else
    // branch.
    ExpectAll({
        {std::make_shared<IrResolvedPsqLoad>("f1_2", "guest_range_0", R("r4"), 8, 0, 2, std::nullopt, false),
         "    PpcSetPairedFprInline(ctx->fpr[1], PPC_PsqLResolvedInline<0u, 2u>(ctx, guest_range_0, 8u, ctx->gpr[4]));\n"},
        {std::make_shared<IrResolvedPsqLoad>("f1_2", "guest_range_0", R("r4"), 8, 1, 3, 0x00040004u, false),
         "    PpcSetPairedFprInline(ctx->fpr[1], PPC_PsqLKnownResolvedInline<1u, 3u, 0x00040004u>(ctx, guest_range_0, 8u, "
         "ctx->gpr[4]));\n"},
        {std::make_shared<IrResolvedPsqLoad>("f1_2", "guest_range_0", R("r4"), 8, 0, 3, 0x00040004u, true),
         "    if (gqr_entry_3_00040004) {\n"
         "        PpcSetPairedFprInline(ctx->fpr[1], PPC_PsqLKnownResolvedInline<0u, 3u, 0x00040004u>(ctx, guest_range_0, "
         "8u, ctx->gpr[4]));\n"
         "    } else {\n"
         "        PpcSetPairedFprInline(ctx->fpr[1], PPC_PsqLResolvedInline<0u, 3u>(ctx, guest_range_0, 8u, ctx->gpr[4]));\n"
         "    }\n"},
        // The guard flag without a known value is the plain form.
        {std::make_shared<IrResolvedPsqLoad>("f1_2", "guest_range_0", R("r4"), 8, 0, 2, std::nullopt, true),
         "    PpcSetPairedFprInline(ctx->fpr[1], PPC_PsqLResolvedInline<0u, 2u>(ctx, guest_range_0, 8u, ctx->gpr[4]));\n"},
        {std::make_shared<IrResolvedPsqStore>("guest_range_0", R("r4"), 0, R("f2"), 0, 1, std::nullopt, false),
         "    PPC_PsqStResolvedInline<0u, 1u>(ctx, guest_range_0, 0u, ctx->gpr[4], PPC_PsForStoreInline(ctx->fpr[2]));\n"},
        {std::make_shared<IrResolvedPsqStore>("guest_range_0", R("r4"), 0, R("f3"), 1, 1, std::nullopt, false),
         "    PPC_PsqStResolvedInline<1u, 1u>(ctx, guest_range_0, 0u, ctx->gpr[4], PPC_PsForStoreInline(ctx->fpr[3]));\n"},
        {std::make_shared<IrResolvedPsqStore>("guest_range_0", R("r4"), 0, R("f2"), 0, 5, 0x00070007u, false),
         "    PPC_PsqStKnownResolvedInline<0u, 5u, 0x00070007u>(ctx, guest_range_0, 0u, ctx->gpr[4], PPC_PsForStoreInline(ctx->fpr[2]));\n"},
        {std::make_shared<IrResolvedPsqStore>("guest_range_0", R("r4"), 0, R("f2"), 0, 5, 0x00070007u, true),
         "    if (gqr_entry_5_00070007) {\n"
         "        PPC_PsqStKnownResolvedInline<0u, 5u, 0x00070007u>(ctx, guest_range_0, 0u, ctx->gpr[4], PPC_PsForStoreInline(ctx->fpr[2]));\n"
         "    } else {\n"
         "        PPC_PsqStResolvedInline<0u, 5u>(ctx, guest_range_0, 0u, ctx->gpr[4], PPC_PsForStoreInline(ctx->fpr[2]));\n"
         "    }\n"},
    });
}

TEST_F(MemoryEmission, PairedResolvedLoadsAndStores) {
    // The halves of a pair follow address order, not instruction order. In the second row f1 reads
    // r5 + 6 and r4 reads r5 + 4, so f1 takes the second half and r4 the first, while the fallback
    // reads keep instruction order. Stores put the lower address in the high half: r3 = 0x1234 and
    // r4 = 0x5678 merge to 0x12345678. The narrowing casts keep upper register bits out of the
    // other half, and word pairs widen to 64 bits before the shift by 32. A false result from the
    // pair writer leads to two single writes.
    ExpectAll({
        {std::make_shared<IrResolvedLoadPair>("r3_1", "r4_1", "guest_range_0", IrAddress("r5", 0), IrAddress("r5", 4), 0,
                                              4, false),
         "    {\n"
         "        const auto resolved_pair = ReadResolvedPair32(guest_range_0, 0u);\n"
         "        if (resolved_pair.valid) {\n"
         "            ctx->gpr[3] = resolved_pair.first;\n"
         "            ctx->gpr[4] = resolved_pair.second;\n"
         "        } else {\n"
         "            ctx->gpr[3] = ReadResolved32(guest_range_0, 0u, ctx->gpr[5]);\n"
         "            ctx->gpr[4] = ReadResolved32(guest_range_0, 4u, (ctx->gpr[5] + 4));\n"
         "        }\n"
         "    }\n"},
        {std::make_shared<IrResolvedLoadPair>("f1", "r4", "guest_range_0", IrAddress("r5", 6), IrAddress("r5", 4), 4, 2,
                                              true),
         "    {\n"
         "        const auto resolved_pair = ReadResolvedPair16(guest_range_0, 4u);\n"
         "        if (resolved_pair.valid) {\n"
         "            ctx->fpr[1].d = PpcBitCastToDoubleInline(PpcConvertToDoubleBitsInline(resolved_pair.second));\n"
         "            ctx->gpr[4] = resolved_pair.first;\n"
         "        } else {\n"
         "            ctx->fpr[1].d = ReadResolvedFloat16(guest_range_0, 6u, (ctx->gpr[5] + 6));\n"
         "            ctx->gpr[4] = ReadResolved16(guest_range_0, 4u, (ctx->gpr[5] + 4));\n"
         "        }\n"
         "    }\n"},
        // Two lfs: each register's halves from its own word.
        {std::make_shared<IrResolvedLoadPair>("f1", "f2", "guest_range_0", IrAddress("r5", 0), IrAddress("r5", 4), 0, 4,
                                              false),
         "    {\n"
         "        const auto resolved_pair = ReadResolvedPair32(guest_range_0, 0u);\n"
         "        if (resolved_pair.valid) {\n"
         "            PpcSetSingleWordInline(ctx->fpr[1], resolved_pair.first);\n"
         "            PpcSetSingleWordInline(ctx->fpr[2], resolved_pair.second);\n"
         "        } else {\n"
         "            PpcSetSingleWordInline(ctx->fpr[1], ReadResolved32(guest_range_0, 0u, ctx->gpr[5]));\n"
         "            PpcSetSingleWordInline(ctx->fpr[2], ReadResolved32(guest_range_0, 4u, (ctx->gpr[5] + 4)));\n"
         "        }\n"
         "    }\n"},
        {std::make_shared<IrResolvedStorePair>("guest_range_0", IrAddress("r5", 0), IrAddress("r5", 2), 0, R("r3"), R("r4"),
                                               2, false),
         "    if (!WriteResolvedPair16(guest_range_0, 0u, ((static_cast<uint32_t>(static_cast<uint16_t>("
         "ctx->gpr[3])) << 16) | static_cast<uint16_t>(ctx->gpr[4])))) {\n"
         "        WriteResolved16(guest_range_0, 0u, ctx->gpr[5], ctx->gpr[3]);\n"
         "        WriteResolved16(guest_range_0, 2u, (ctx->gpr[5] + 2), ctx->gpr[4]);\n"
         "    }\n"},
        {std::make_shared<IrResolvedStorePair>("guest_range_0", IrAddress("r5", 4), IrAddress("r5", 0), 0, R("f2"), R("r4"),
                                               4, true),
         "    if (!WriteResolvedPair32(guest_range_0, 0u, ((static_cast<uint64_t>(static_cast<uint32_t>("
         "ctx->gpr[4])) << 32) | PpcBitCastToU32Inline(static_cast<float>(ctx->fpr[2].d))))) {\n"
         "        WriteResolvedFloat32(guest_range_0, 4u, (ctx->gpr[5] + 4), ctx->fpr[2].d);\n"
         "        WriteResolved32(guest_range_0, 0u, ctx->gpr[5], ctx->gpr[4]);\n"
         "    }\n"},
    });
}

TEST(GuestMemoryHelpers, FlatHelperTableAndRamProof) {
    EXPECT_EQ(GuestMemoryHelpers::FlatHelper(FlatMemoryHelperFamily::WriteRam, 32, true), "FlatWriteRamFloat32");
    // Widths are given in bits here. 24 has no helper of its own and falls back to the word form.
    EXPECT_EQ(GuestMemoryHelpers::FlatHelper(FlatMemoryHelperFamily::Read, 24, false), "FlatRead32");
    EXPECT_EQ(GuestMemoryHelpers::FlatHelper(FlatMemoryHelperFamily::Write, 16, true), "FlatWriteFloat16");
    EXPECT_EQ(GuestMemoryHelpers::FlatHelperIndex(8), 0);
    EXPECT_EQ(GuestMemoryHelpers::FlatHelperIndex(64), 3);
    // Zero also lands on index 2, the word slot, so an unexpected width still yields a usable
    // index instead of running off the table.
    EXPECT_EQ(GuestMemoryHelpers::FlatHelperIndex(0), 2);
    try {
        // The cast produces a value outside the named families. It must be rejected with an error
        // rather than used to look up a name.
        GuestMemoryHelpers::FlatHelper(static_cast<FlatMemoryHelperFamily>(3), 32, false);
        // Reached only if the call above returns, which would otherwise let the test pass without
        // checking the error.
        ADD_FAILURE();
    } catch (const TranslatorError& e) {
        EXPECT_TRUE(e.Is(ErrorKind::ArgumentOutOfRange));
        // The subject is the name of the offending parameter, not its value.
        EXPECT_EQ(e.Subject(), "family");
    }

    // The width is in bytes from here on. Four bytes from 0xCBFFFFFE run through 0xCC000001 and so
    // touch the window, while the two bytes of the next check stop at 0xCBFFFFFF.
    EXPECT_FALSE(GuestMemoryHelpers::IsProvenRamStore(0xCBFFFFFEu, 4));  // last byte in the window
    EXPECT_TRUE(GuestMemoryHelpers::IsProvenRamStore(0xCBFFFFFEu, 2));
    EXPECT_TRUE(GuestMemoryHelpers::IsProvenRamStore(0xCE000000u, 4));  // right after the window
    // The last address of the window, so even a single byte is refused; together with the check
    // above it fixes the upper bound exactly.
    EXPECT_FALSE(GuestMemoryHelpers::IsProvenRamStore(0xCDFFFFFFu, 1));
    // The fourth byte would lie at 0x00000001 after 32-bit wraparound, so comparing a wrapped end
    // address with the window would give a meaningless answer.
    EXPECT_FALSE(GuestMemoryHelpers::IsProvenRamStore(0xFFFFFFFEu, 4));  // wraps
    // The last byte is exactly 0xFFFFFFFF, so nothing wraps, although start plus width is
    // 0x100000000 and no longer fits in 32 bits. A check on that sum in 32 bits would refuse this
    // store by mistake.
    EXPECT_TRUE(GuestMemoryHelpers::IsProvenRamStore(0xFFFFFFF8u, 8));
    // The address itself is fine, as neither bound is near. It is the width that is refused, zero
    // here and nine below, while eight is accepted above.
    EXPECT_FALSE(GuestMemoryHelpers::IsProvenRamStore(0x80000000u, 0));
    EXPECT_FALSE(GuestMemoryHelpers::IsProvenRamStore(0x80000000u, 9));
    // A width without a checked reader of its own falls back to the word reader, in line with the
    // flat helpers.
    EXPECT_EQ(GuestMemoryHelpers::CheckedMmioLoadHelper(3), "Memory::Read32");
}

}  // namespace
}  // namespace recomp
