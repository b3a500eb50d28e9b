// The three inference analyses over hand-built IR, with a fixed table of callee answers.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AbiTestSupport.h"
#include "analysis/GuestSaveRestoreThunks.h"
#include "analysis/IrCfg.h"
#include "native/GuestFunctionAbiInference.h"
#include "native/InferredGuestFunctionAbiProvider.h"

namespace recomp {
namespace {

using namespace test;
using Inference = GuestFunctionAbiInference;
using Names = std::set<std::string>;

// Must be spelled exactly like the first key in Callees, because TableProvider compares targets as
// plain text.
constexpr const char* kCallee = "0x80005000";

// Callee answers shared by the tables: r3-only, no arguments, float return, scalar f2.
TableProvider Callees() {
    // 0x80005100 is known but lists no arguments, which is not the same as an unknown callee.
    // 0x80005300 takes f1 and f2, but only f2 is marked scalar, so the two can be told apart in
    // the results.
    return TableProvider({{"0x80005000", AbiOf({"r3"})},
                          {"0x80005100", AbiOf({})},
                          {"0x80005200", AbiOf({"f1"}, {}, true)},
                          {"0x80005300", AbiOf({"f1", "f2"}, {"f2"})}});
}

// A broad argument list, so that any narrowing by the callee's ABI shows up. The constant among
// the registers must never appear in a result.
std::vector<IrValue> GuestArguments() { return {R("r3"), R("r4"), R("r5"), C(0), R("f1"), R("f2")}; }

// Expected holds plain register names, without the SSA suffix: a read of r3_0 is listed as r3.
struct AnalysisCase {
    const char* Name;
    IrFunction Function;
    Names Expected;
};

using Analysis = IgnoreCaseSet (*)(const IrFunction&, const IrCfg&, const IGuestFunctionAbiProvider&);

// Both analyses have the same signature, so one loop serves their tables. The case name is put on
// the trace, since a failed set comparison alone would not tell which function caused it.
void ExpectEach(const std::vector<AnalysisCase>& cases, Analysis analysis, const IGuestFunctionAbiProvider& callees) {
    for (const AnalysisCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto graph = IrCfg::Build(c.Function);
        EXPECT_EQ(Sorted(analysis(c.Function, *graph, callees)), c.Expected);
    }
}

// A register is an argument if some path from the entry reads it before writing it. In the
// one-path case b1 writes r9, but the edge from b0 straight to b2 reaches the read without a
// write, so r9 counts. In the loop case r3 is set before the loop is entered, which leaves only
// r4. Special registers are read too, such as ctr by the indirect call and cr0 by branches, but
// the result lists only general and float registers.
TEST(GuestFunctionAbiInference, ArgumentRegistersAreLiveAtEntry) {
    std::vector<AnalysisCase> cases = {
        {"read before any write; r4 written first",
         Function({{"b0", {Assign("r4", C(1)), Binary("r5", R("r3"), R("r4")), Return()}}}), {"r3"}},
        {"SSA names reduce to their registers, block-local temporaries do not count",
         Function({{"b0", {Binary("addr_lwz_1_loc", R("r3_0"), C(4)), Load("f1_1", "addr_lwz_1_loc"), Return()}}}),
         {"r3"}},
        {"loads and stores read their base; a stored register is read",
         Function({{"b0", {Store("r1", R("r31"), 4), Load("r31", "r1", 4), Return()}}}), {"r1", "r31"}},
        {"a callee taking r3 narrows the call to r3",
         Function({{"b0", {Call("", kCallee, GuestArguments()), Return()}}}), {"r3"}},
        {"a callee with no known argument keeps every argument",
         Function({{"b0", {Call("", "0x80005100", GuestArguments()), Return()}}}), {"r3", "r4", "r5", "f1", "f2"}},
        {"an unknown callee keeps every argument",
         Function({{"b0", {Call("", "func_80007000", {R("r6"), R("f3")}), Return()}}}), {"r6", "f3"}},
        {"after a guest call r3, r4 and f1 hold its results; r5 is still the caller's",
         Function({{"b0", {Call("", kCallee, GuestArguments()), Binary("r6", R("r4"), R("r5")),
                           Binary("f6", R("f1"), R("f1")), Return()}}}),
         {"r3", "r5"}},
        {"a runtime helper defines only its destination",
         Function({{"b0", {Call("xer", "PPC_UpdateCarryAdd", {R("r6")}), Binary("r7", R("r3"), R("xer")), Return()}}}),
         {"r6", "r3"}},
        {"an indirect call reads its target and arguments and defines r3, r4, f1",
         Function({{"b0", {IndirectCall("", R("ctr"), {R("r9")}), Binary("r6", R("r3"), R("f1")), Return()}}}),
         {"r9"}},
        {"branch conditions, jump-table selectors and phi sources are read",
         Function({{"b0", {Branch("b1", "b2", "r8")}},
                   {"b1", {JumpTable("r12", {"b2"})}},
                   {"b2", {Phi("r10_1", {{"b0", "r10_0"}, {"b1", "r10_0"}}), Return()}}}),
         {"r8", "r12", "r10"}},
        {"a value defined on one path only stays live from the other",
         Function({{"b0", {Branch("b1", "b2")}},
                   {"b1", {Assign("r9", C(1)), Jump("b2")}},
                   {"b2", {Binary("r3", R("r9"), R("r11")), Return()}}}),
         {"r9", "r11"}},
        {"a loop reaches its reads from the back edge",
         Function({{"b0", {Assign("r3", C(0)), Jump("loop")}},
                   {"loop", {Binary("r3", R("r3"), R("r4")), Branch("loop", "out")}},
                   {"out", {Return()}}}),
         {"r4"}},
        {"an entry label that names no block gives nothing",
         Function({{"b0", {Binary("r3", R("r3"), R("r4")), Return()}}}, "elsewhere"), {}},
    };
    ExpectEach(cases, &Inference::InferArgumentRegisters, Callees());
}

TEST(GuestFunctionAbiInference, SaveAndRestoreThunks) {
    // Save GPR entries from r14 at 0x80006000, restore from r14 at 0x80006100.
    GuestSaveRestoreThunks previous = GuestSaveRestoreThunks::Current();
    // The thunk table is shared state outside this test, so the previous one is put back at the
    // end. Each run has one four-byte entry per register: the entry of r31 is 0x80006000 + (31 -
    // 14) * 4 = 0x80006044, and the restore entry of r28 is 0x80006100 + 14 * 4 = 0x80006138. The
    // other two ranges stay unset.
    GuestSaveRestoreThunks::SetCurrent(GuestSaveRestoreThunks({GuestSaveRestoreThunkRange{0x80006000, 14, 31},
                                                               GuestSaveRestoreThunkRange{0x80006100, 14, 31},
                                                               std::nullopt, std::nullopt}));
    // Builds one block that calls the target with r3 and r31, then runs the given instructions.
    // What those read afterwards shows which registers the call is taken to define.
    auto callThen = [](const char* target, std::vector<IrInstructionPtr> after) {
        std::vector<IrInstructionPtr> instructions{Call("", target, {R("r3"), R("r31")})};
        instructions.insert(instructions.end(), after.begin(), after.end());
        instructions.push_back(Return());
        return Function({{"b0", instructions}});
    };
    // In the restore case r31 is expected because the call itself lists it; its later read sees
    // the reloaded value and adds nothing. The run ends with r31 at 0x80006144, so 0x80006148 is
    // one entry too far. An address inside an entry, such as 0x8000613A, is no entry either. Both
    // then leave r28 as the caller's.
    std::vector<AnalysisCase> cases = {
        // The save thunk's stores keep the caller's registers; they are no argument reads.
        {"save entry of r31", callThen("0x80006044", {}), {}},
        {"a plain store of r31 is a read", Function({{"b0", {Store("r1", R("r31"), 4), Return()}}}), {"r1", "r31"}},
        // The restore entry of r28 reloads r28..r31; r27 stays the caller's.
        {"restore entry of r28", callThen("0x80006138", {Binary("r6", R("r28"), R("r27")), Binary("r7", R("r31"), R("r29"))}),
         {"r3", "r31", "r27"}},
        {"past the run's end is an ordinary call",
         callThen("0x80006148", {Binary("r6", R("r28"), R("r27"))}), {"r3", "r31", "r28", "r27"}},
        {"off the four-byte grid is an ordinary call",
         callThen("0x8000613A", {Binary("r6", R("r28"), R("r27"))}), {"r3", "r31", "r28", "r27"}},
    };
    // With no callee known, the differences between the cases can come only from the thunk table.
    ExpectEach(cases, &Inference::InferArgumentRegisters, TableProvider({}));
    // Later tests would otherwise treat calls into these addresses as thunks.
    GuestSaveRestoreThunks::SetCurrent(previous);
}

// Each float register is followed by the incoming arguments it may still hold, and a consuming use
// reports those arguments and not the register used. After f5 = f2, an 8-byte store of f5 reports
// f2. Where paths meet the sets are joined, so f20 holds both f1 and f2 in b3. In the loop case
// f21 holds no argument on the first pass and gets f3 only over the back edge, so one pass through
// the blocks would miss it.
TEST(GuestFunctionAbiInference, ScalarFloatArgumentsFollowAliases) {
    std::vector<AnalysisCase> cases = {
        {"f1 as a binary operand", Function({{"b0", {Binary("f0", R("f1"), R("f1"), "mul"), Return()}}}), {"f1"}},
        {"f2 copied into f5 and stored as 8 bytes",
         Function({{"b0", {Assign("f5", R("f2")), Store("r1", R("f5"), 8), Return()}}}), {"f2"}},
        {"a 4-byte store consumes; a 2-byte one does not",
         Function({{"b0", {Store("r1", R("f3"), 2), Store("r1", R("f4"), 4), Return()}}}), {"f4"}},
        {"a loaded register holds no argument",
         Function({{"b0", {Load("f1", "r3"), Binary("f0", R("f1"), R("f1")), Return()}}}), {}},
        {"a copy of a non-argument clears the alias",
         Function({{"b0", {Assign("f2", R("f20")), Binary("f0", R("f2"), R("f2")), Return()}}}), {}},
        {"compares consume both sides", Function({{"b0", {Compare(R("f8"), R("f9_0")), Return()}}}), {"f8", "f9"}},
        {"f1 kept across a callee that returns no float",
         Function({{"b0", {Call("", kCallee, GuestArguments()), Binary("f0", R("f1"), R("f1")), Return()}}}), {"f1"}},
        {"f1 replaced by a callee's float result",
         Function({{"b0", {Call("", "0x80005200", GuestArguments()), Binary("f0", R("f1"), R("f1")), Return()}}}), {}},
        {"f1 lost across an unknown callee",
         Function({{"b0", {Call("", "0x80007000", GuestArguments()), Binary("f0", R("f1"), R("f1")), Return()}}}), {}},
        {"a callee's scalar arguments are consumed at the call",
         Function({{"b0", {Call("", "0x80005300", GuestArguments()), Return()}}}), {"f2"}},
        {"the callee's scalar f2 fed from f7", Function({{"b0", {Assign("f2", R("f7")), Call("", "0x80005300", GuestArguments()), Return()}}}),
         {"f7"}},
        {"scalar helpers consume their operands, paired ones do not",
         Function({{"b0", {Call("f0", "PPC_Fsqrt", {R("f4")}), Call("f0", "ppc_fres", {R("f6")}),
                           Call("f0", "PPC_PsAdd", {R("f10"), R("f11")}), Return()}}}),
         {"f4", "f6"}},
        {"a helper leaves f1's alias", Function({{"b0", {Call("f0", "PPC_PsMerge00", {R("f2")}), Binary("f0", R("f1"), C(0)), Return()}}}),
         {"f1"}},
        {"an indirect call consumes its arguments and replaces f1",
         Function({{"b0", {IndirectCall("", R("ctr"), {R("f7")}), Binary("f0", R("f1"), R("f1")), Return()}}}), {"f7"}},
        {"paths merge their aliases",
         Function({{"b0", {Branch("b1", "b2")}},
                   {"b1", {Assign("f20", R("f1")), Jump("b3")}},
                   {"b2", {Assign("f20", R("f2")), Jump("b3")}},
                   {"b3", {Binary("f0", R("f20"), C(0)), Return()}}}),
         {"f1", "f2"}},
        {"a loop carries an alias round its back edge",
         Function({{"b0", {Jump("loop")}},
                   {"loop", {Binary("f0", R("f21"), C(0)), Assign("f21", R("f3")), Branch("loop", "out")}},
                   {"out", {Return()}}}),
         {"f3"}},
    };
    // This analysis depends on the callee answers twice: the scalar list says what a call
    // consumes, and the float-return flag says whether f1 still holds the caller's argument
    // afterwards. An unknown callee has to be assumed to replace f1.
    ExpectEach(cases, &Inference::InferScalarFloatArguments, Callees());
}

TEST(GuestFunctionAbiInference, RegisterPredicates) {
    struct PredicateCase {
        const char* Name;
        // In the rows below a float register is also a GPR-or-FPR register, and each of those is a
        // guest register name. The special registers satisfy only the last test.
        bool GprOrFpr, Float, GuestRegister;
    };
    // Numbers are range-checked: r31 and cr7 are the last valid ones, r32 and cr8 are rejected.
    // Letter case is handled unevenly: CR3 and Ctr are accepted, but F1 is not. Callers must
    // therefore pass general and float names in lower case.
    for (PredicateCase c : std::vector<PredicateCase>{{"r0", true, false, true},
                                                      {"r31", true, false, true},
                                                      {"r32", false, false, false},
                                                      {"f31", true, true, true},
                                                      {"f9", true, true, true},
                                                      {"F1", false, false, false},
                                                      {"cr7", false, false, true},
                                                      {"CR3", false, false, true},
                                                      {"cr8", false, false, false},
                                                      {"Ctr", false, false, true},
                                                      {"fpscr", false, false, true},
                                                      {"addr_lwz_1_loc", false, false, false},
                                                      {"", false, false, false}}) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Inference::IsGprOrFprRegister(c.Name), c.GprOrFpr);
        EXPECT_EQ(Inference::IsFloatRegister(c.Name), c.Float);
        EXPECT_EQ(Inference::IsGuestRegisterName(c.Name), c.GuestRegister);
    }
    // Only the prefix is tested, after leading blanks and without regard to case. " 0Xzz" passes
    // although it holds no hex digits, so a true result does not promise that an address can be
    // parsed.
    for (const char* target : {"0x80001000", "func_80001000", "FUNC_8000", " 0Xzz"})
        EXPECT_TRUE(Inference::IsGuestCallTarget(target)) << target;
    for (const char* target : {"PPC_Fadds", "", "  ", "loc_80001000"})
        EXPECT_FALSE(Inference::IsGuestCallTarget(target)) << target;
    // Scalar float helpers are matched without regard to case. Paired-single and integer helpers
    // are not consumers, so their operands say nothing about scalar arguments.
    EXPECT_TRUE(Inference::IsScalarHelperConsumer("PPC_Fmadds"));
    EXPECT_TRUE(Inference::IsScalarHelperConsumer("PPC_FRSQRTE"));
    EXPECT_FALSE(Inference::IsScalarHelperConsumer("PPC_PsAdd"));
    EXPECT_FALSE(Inference::IsScalarHelperConsumer("PPC_UpdateCarryAdd"));
}

TEST(GuestFunctionAbiInference, MissingReferencedBlocksAreMade) {
    // The blocks are copied out of the function so that the list can grow. Of the labels
    // referenced, 0x80001000 and 0x80001004 already exist. 0X80002000 and 0x80002000 differ only
    // in case, as do return and RETURN, so each pair may add one block at most.
    std::vector<IrBasicBlock> blocks = *Function({{"0x80001000", {Branch("return", "0x80001004")}},
                                                  {"0x80001004", {Branch("0x80001000", "0X80002000")}},
                                                  {"0x80001008", {JumpTable("r3", {"0x80002000", "0x80003000"}), Jump("RETURN")}}})
                                           .Blocks();
    InferredGuestFunctionAbiProvider::AddMissingReferencedBlocks(blocks);
    // Three given blocks plus return, 0X80002000 and 0x80003000 make six. This has to stop the
    // test on failure, because the lines below index up to 5.
    ASSERT_EQ(blocks.size(), 6u);
    EXPECT_EQ(blocks[3].Label(), "return");
    ASSERT_EQ(blocks[3].Instructions()->size(), 1u);
    // The return label gets a real return without a value, so branches to it leave the function
    // properly.
    const auto* ret = blocks[3].Instructions()->front()->As<IrReturn>();
    ASSERT_NE(ret, nullptr);
    EXPECT_FALSE(ret->Value());
    // Referenced labels keep their first spelling and order: branches, then jumps, then tables.
    EXPECT_EQ(blocks[4].Label(), "0X80002000");
    EXPECT_EQ(blocks[5].Label(), "0x80003000");
    // The other added blocks hold only a comment: they give the edges a place to end without
    // inventing any register reads or writes.
    for (size_t i : {4u, 5u}) {
        const auto* comment = blocks[i].Instructions()->front()->As<IrComment>();
        ASSERT_NE(comment, nullptr);
        EXPECT_EQ(comment->Text(), "synthetic missing target");
    }
}

}  // namespace
}  // namespace recomp
