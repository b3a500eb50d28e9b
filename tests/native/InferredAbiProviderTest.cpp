// The inferred provider over real functions assembled with GNU as: the facts it infers,
// its memo, recursion cuts and the two-phase prewarm.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "AbiTestSupport.h"
#include "analysis/GuestSaveRestoreThunks.h"
#include "native/InferredGuestFunctionAbiProvider.h"

namespace recomp {
namespace {

using namespace test;
using Names = std::set<std::string>;
using Provider = InferredGuestFunctionAbiProvider;

// Memo contents as comparable text: a null entry (failed analysis) prints as "unknown".
std::map<uint32_t, std::string> MemoText(const Provider& provider) {
    std::map<uint32_t, std::string> text;
    for (const auto& [address, abi] : provider.MemoContents()) text[address] = abi ? ToString(*abi) : "unknown";
    return text;
}

struct Facts {
    Names Arguments;
    Names ScalarFloats;
    bool ReturnsFloat = false;
    bool ReturnsPaired = false;
    bool operator==(const Facts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Facts& facts) {
    return out << fmt::format("args {} scalar {} float {} paired {}", fmt::join(facts.Arguments, ","),
                              fmt::join(facts.ScalarFloats, ","), facts.ReturnsFloat, facts.ReturnsPaired);
}

std::optional<Facts> Ask(const Provider& provider, uint32_t address) {
    SharedGuestFunctionAbi abi;
    if (!provider.TryGetGuestFunctionAbi(fmt::format("0x{:08X}", address), abi)) return std::nullopt;
    return Facts{Sorted(abi->ArgumentRegisters()), Sorted(abi->ScalarFloatArgumentRegisters()), abi->ReturnsFloat(),
                 abi->ReturnsPairedScalarFloat()};
}

// Register save/restore runs as the compiler's support library lays them out: one entry
// per register from r28 (save, restore) and f30, each falling through to the next.
constexpr const char* kThunks = R"(
save_gpr_28: stw r28, -16(r11)
save_gpr_29: stw r29, -12(r11)
save_gpr_30: stw r30, -8(r11)
save_gpr_31: stw r31, -4(r11)
    blr
rest_gpr_28: lwz r28, -16(r11)
rest_gpr_29: lwz r29, -12(r11)
rest_gpr_30: lwz r30, -8(r11)
rest_gpr_31: lwz r31, -4(r11)
    blr
)";

GuestSaveRestoreThunks ThunksOf(const AssembledImage& code, int32_t lastRestored) {
    return GuestSaveRestoreThunks({GuestSaveRestoreThunkRange{code["save_gpr_28"], 28, 31},
                                   GuestSaveRestoreThunkRange{code["rest_gpr_28"], 28, lastRestored}, std::nullopt,
                                   std::nullopt});
}

class ThunkTableScope {
public:
    explicit ThunkTableScope(const GuestSaveRestoreThunks& table) : previous_(GuestSaveRestoreThunks::Current()) {
        GuestSaveRestoreThunks::SetCurrent(table);
    }
    ~ThunkTableScope() { GuestSaveRestoreThunks::SetCurrent(previous_); }

private:
    GuestSaveRestoreThunks previous_;
};

TEST(InferredAbiProvider, FactsOfAssembledFunctions) {
    auto code = AssembleImage(std::string(kThunks) + R"(
reads_r3:      add r5, r3, r3
               li r4, 1
               add r3, r4, r5
               blr
plain_save:    stw r31, -4(r1)
               mr r31, r3
               addi r3, r31, 1
               lwz r31, -4(r1)
               blr
thunk_save:    bl save_gpr_31
               mr r31, r3
               blr
thunk_restore: bl rest_gpr_28
               add r3, r28, r27
               blr
int_leaf:      addi r3, r3, 1
               blr
after_call:    bl int_leaf
               add r3, r3, r5
               add r4, r4, r4
               fadd f2, f1, f1
               blr
float_leaf:    fadd f1, f1, f2
               blr
after_float:   bl float_leaf
               fmul f0, f1, f1
               blr
no_args_leaf:  blr
keeps_all:     bl no_args_leaf
               blr
copied_store:  fmr f5, f3
               stfd f5, 8(r1)
               blr
single_store:  stfs f4, 8(r1)
               blr
paired_every:  cmpwi r3, 0
               beq 1f
               ps_add f1, f1, f2
               blr
1:             ps_mul f1, f1, f2
               blr
paired_once:   cmpwi r3, 0
               beq 1f
               ps_add f1, f1, f2
               blr
1:             lfd f1, 0(r4)
               blr
cond_return:   cmpwi r3, 0
               beqlr
               addi r3, r3, 1
               blr
)");
    if (!code) GTEST_SKIP() << "no PowerPC cross toolchain";
    ThunkTableScope thunks(ThunksOf(*code, 31));
    struct Case {
        const char* Symbol;
        Facts Expected;
    };
    const Names allArguments = {"r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "f1", "f2", "f3", "f4",
                                "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12", "f13"};
    std::vector<Case> cases = {
        {"reads_r3", {{"r3"}, {}, false, false}},
        // A plain save reads r31 (and the stack pointer); the thunk's stores are no reads.
        {"plain_save", {{"r1", "r3", "r31"}, {}, false, false}},
        {"thunk_save", {{"r3"}, {}, false, false}},
        // The restore entry of r28 reloads r28..r31; the thunk reads only r11, so the call
        // reads none of the caller's argument registers.
        {"thunk_restore", {{"r27"}, {}, false, false}},
        // After the call r3, r4 and f1 are the callee's; r5 still the caller's. f1 keeps its
        // alias across a callee that returns no float, so the fadd consumes it. The fadd
        // also reads its target f2, which an enabled exception would leave as it was.
        {"after_call", {{"f2", "r3", "r5"}, {"f1", "f2"}, false, false}},
        {"float_leaf", {{"f1", "f2"}, {"f1", "f2"}, true, false}},
        // The callee's float result is no definition of f1 in the caller's own IR. f0 is the
        // fmul's target as it was.
        {"after_float", {{"f0", "f1", "f2"}, {"f1", "f2"}, false, false}},
        {"keeps_all", {allArguments, {}, false, false}},
        {"copied_store", {{"f3", "r1"}, {"f3"}, false, false}},
        {"single_store", {{"f4", "r1"}, {"f4"}, false, false}},
        // A paired result in f1 is a float return like any other: ps0 is its double.
        {"paired_every", {{"f1", "f2", "r3"}, {}, true, false}},
        {"paired_once", {{"f1", "f2", "r3", "r4"}, {}, true, false}},
        {"cond_return", {{"r3"}, {}, false, false}},
    };
    Provider provider(code->Image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Symbol);
        std::optional<Facts> facts = Ask(provider, (*code)[c.Symbol]);
        ASSERT_TRUE(facts);
        EXPECT_EQ(*facts, c.Expected);
    }

    // The conditional return branches to "return", which the linear IR holds as a block.
    IrFunction linear = provider.BuildLinearIr((*code)["cond_return"]);
    bool hasReturnBlock = false;
    for (const IrBasicBlock& block : *linear.Blocks()) hasReturnBlock |= block.Label() == "return";
    EXPECT_TRUE(hasReturnBlock);
    EXPECT_EQ(linear.Name(), fmt::format("func_{:08X}", (*code)["cond_return"]));
    EXPECT_EQ(linear.EntryLabel(), fmt::format("0x{:08X}", (*code)["cond_return"]));
}

TEST(InferredAbiProvider, RestoreEntryPastTheRunIsAnOrdinaryCall) {
    auto code = AssembleImage(std::string(kThunks) + R"(
thunk_restore: bl rest_gpr_28
               add r3, r28, r27
               blr
)");
    if (!code) GTEST_SKIP() << "no PowerPC cross toolchain";
    // A run that ends at r27 does not hold the entry of r28.
    ThunkTableScope thunks(ThunksOf(*code, 27));
    Provider provider(code->Image);
    EXPECT_EQ(Ask(provider, (*code)["thunk_restore"])->Arguments, (Names{"r27", "r28"}));
}

TEST(InferredAbiProvider, TargetsResolveOnceAndShareOneMemoEntry) {
    auto code = AssembleImage(R"(
leaf: addi r3, r3, 1
      blr
)");
    if (!code) GTEST_SKIP() << "no PowerPC cross toolchain";
    Provider provider(code->Image);
    uint32_t leaf = (*code)["leaf"];
    SharedGuestFunctionAbi first, second;
    ASSERT_TRUE(provider.TryGetGuestFunctionAbi(fmt::format("0x{:08X}", leaf), first));
    ASSERT_TRUE(provider.TryGetGuestFunctionAbi(fmt::format("FUNC_{:08x}", leaf), second));
    EXPECT_EQ(first.get(), second.get());  // one analysis, one memo entry
    EXPECT_EQ(provider.MemoContents().size(), 1u);

    // Outside the loaded executable (inside the RAM window), not an address, or a helper:
    // never analysed.
    for (std::string target : {fmt::format("0x{:08X}", kCodeBase + 0x10000), std::string("0x7FFFFFF0"),
                               std::string("PPC_Fadds"), std::string("")}) {
        SharedGuestFunctionAbi abi;
        EXPECT_FALSE(provider.TryGetGuestFunctionAbi(target, abi)) << target;
        EXPECT_EQ(abi.get(), GuestFunctionAbi::Empty().get());
    }
    EXPECT_EQ(provider.MemoContents().size(), 1u);
}

TEST(InferredAbiProvider, StoredCanonicalIrIsUsedAndBrokenSsaKeepsArgumentFacts) {
    auto code = AssembleImage(R"(
valid:  blr
broken: blr
)");
    if (!code) GTEST_SKIP() << "no PowerPC cross toolchain";
    // The store's functions, not the code, are analysed. The broken one reads a temporary
    // that nothing defines past its entry block, so its SSA fails validation.
    IrFunction valid = Function({{"b0", {Jump("b1")}}, {"b1", {Binary("f1_1", R("f3_0"), R("f4_0")), Return()}}});
    IrFunction broken = Function({{"b0", {Jump("b1")}}, {"b1", {Binary("f1_1", R("f3_0"), R("tmp_5")), Return()}}});
    auto store = std::make_shared<FixedCanonicalIr>(
        std::map<uint32_t, IrFunction>{{(*code)["valid"], valid}, {(*code)["broken"], broken}});
    Provider provider(code->Image, store);
    EXPECT_EQ(*Ask(provider, (*code)["valid"]), (Facts{{"f3", "f4"}, {"f3", "f4"}, true, false}));
    EXPECT_EQ(*Ask(provider, (*code)["broken"]), (Facts{{"f3"}, {"f3"}, false, false}));

    // Functions already decoded come first; an address they lack still comes from the store.
    const std::map<uint32_t, IrFunction> decoded{
        {(*code)["valid"], Function({{"b0", {Binary("f1_1", R("f5_0"), R("f5_0")), Return()}}})}};
    Provider preferring(code->Image, store);
    preferring.UseDecodedFunctions(&decoded);
    EXPECT_EQ(*Ask(preferring, (*code)["valid"]), (Facts{{"f5"}, {"f5"}, true, false}));
    EXPECT_EQ(*Ask(preferring, (*code)["broken"]), (Facts{{"f3"}, {"f3"}, false, false}));
    preferring.UseDecodedFunctions(nullptr);
}

// A callee whose analysis fails is unknown to every caller, whichever asks first and on
// however many threads: each caller then loses f1's alias across the call alike.
TEST(InferredAbiProvider, FailedAnalysisIsUnknownToEveryCaller) {
    // 8200 instructions: past the decoding budget of one callee.
    auto code = AssembleImage(R"(
caller_a: bl too_long
          fadd f2, f1, f1
          blr
caller_b: bl too_long
          fadd f2, f1, f1
          blr
too_long: .rept 8200
          nop
          .endr
          blr
)");
    if (!code) GTEST_SKIP() << "no PowerPC cross toolchain";
    // f2, the fadd's target as it was, is the caller's own scalar read; f1 is the callee's.
    const Facts expected{{"f1", "f10", "f11", "f12", "f13", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "r10",
                          "r3", "r4", "r5", "r6", "r7", "r8", "r9"},
                         {"f2"},
                         false,
                         false};
    uint32_t a = (*code)["caller_a"], b = (*code)["caller_b"], callee = (*code)["too_long"];

    // One thread, callers asked one after the other: the second meets the memoised failure.
    Provider sequential(code->Image);
    EXPECT_EQ(Ask(sequential, a), expected);
    EXPECT_EQ(Ask(sequential, b), expected);
    EXPECT_FALSE(Ask(sequential, callee));
    EXPECT_FALSE(Ask(sequential, callee));  // the same answer every time
    EXPECT_EQ(sequential.MemoContents().at(callee), nullptr);
    // The budget is the project's: raised, the same callee is analysed.
    Provider raised(code->Image, nullptr, 9000, 0x10000);
    EXPECT_TRUE(Ask(raised, callee));

    for (int32_t degree : {1, 8}) {
        SCOPED_TRACE(degree);
        Provider prewarmed(code->Image);
        GuestAbiPrewarmReport report = prewarmed.Prewarm({callee, b, a, b}, degree);
        EXPECT_EQ(report.AddressCount, 3);
        EXPECT_EQ(Ask(prewarmed, a), expected);
        EXPECT_EQ(Ask(prewarmed, b), expected);
        EXPECT_FALSE(Ask(prewarmed, callee));
        EXPECT_EQ(MemoText(prewarmed), MemoText(sequential));
    }
}

TEST(InferredAbiProvider, PrewarmCutsRecursionAndDefersItToTheSequentialPhase) {
    auto code = AssembleImage(R"(
enters:    bl cycle_b
           blr
cycle_a:   bl cycle_b
           blr
cycle_b:   addi r3, r5, 1
           bl cycle_a
           blr
mutual_a:  bl mutual_b
           add r3, r3, r4
           blr
mutual_b:  cmpwi r5, 0
           beqlr
           bl mutual_a
           blr
self:      cmpwi r3, 0
           beqlr
           addi r3, r3, -1
           bl self
           blr
ring_1:    bl ring_2
           blr
ring_2:    fadd f1, f1, f3
           bl ring_3
           blr
ring_3:    cmpwi r6, 0
           beqlr
           bl ring_1
           blr
reaches:   bl ring_2
           fmul f0, f1, f1
           blr
leaf:      addi r3, r3, 1
           blr
)");
    if (!code) GTEST_SKIP() << "no PowerPC cross toolchain";
    std::vector<uint32_t> all;
    for (const char* name : {"mutual_a", "mutual_b", "self", "ring_1", "ring_2", "ring_3", "reaches", "leaf"})
        all.push_back((*code)[name]);

    // Phase B counts the addresses still missing when it reaches them; an analysis there
    // memoises the callees it asks on the way.
    struct Run {
        std::vector<const char*> Names;
        int32_t ComputedAtOne;
        int32_t ComputedAtMany;
    };
    for (const Run& run : std::vector<Run>{// Neither is memoised in phase A; phase B's first pulls in the other.
                                           {{"mutual_a", "mutual_b"}, 1, 1},
                                           // A self-call fails without tainting: memoised in phase A.
                                           {{"self", "leaf"}, 2, 0},
                                           // The ring and the function that reaches it wait for
                                           // phase B; only the leaf is done in phase A.
                                           {{"ring_1", "ring_2", "ring_3", "reaches", "leaf"}, 3, 2},
                                           // The walk meets the cycle from outside, at its later member.
                                           {{"enters", "cycle_a", "cycle_b"}, 1, 1}}) {
        std::vector<uint32_t> addresses;
        for (const char* name : run.Names) addresses.push_back((*code)[name]);
        SCOPED_TRACE(run.Names.front());
        Provider single(code->Image), many(code->Image);
        GuestAbiPrewarmReport singleReport = single.Prewarm(addresses, 1);
        GuestAbiPrewarmReport manyReport = many.Prewarm(addresses, 8);
        EXPECT_EQ(singleReport.PhaseBComputedCount, run.ComputedAtOne);
        EXPECT_EQ(manyReport.PhaseBComputedCount, run.ComputedAtMany);
        EXPECT_EQ(manyReport.AddressCount, static_cast<int32_t>(addresses.size()));
        EXPECT_EQ(MemoText(many), MemoText(single));
        for (uint32_t address : addresses) EXPECT_TRUE(Ask(many, address)) << fmt::format("0x{:08X}", address);
    }

    // Cut inside the cycle: mutual_b answers its call to mutual_a as unknown (all of its
    // arguments stay uses), and mutual_a is then computed over mutual_b's facts.
    Provider provider(code->Image);
    provider.Prewarm({(*code)["mutual_a"], (*code)["mutual_b"]}, 8);
    EXPECT_EQ(Ask(provider, (*code)["mutual_b"])->Arguments.size(), 21u);
    EXPECT_TRUE(Ask(provider, (*code)["self"]));

    // The walk enters the cycle where `enters` calls it, at cycle_b: cycle_a is cut at its
    // call back and keeps every argument, cycle_b reads cycle_a's facts and defines r3
    // before its call. Entered at cycle_a, the lower address, cycle_a would have cycle_b's
    // facts without r3.
    Provider entered(code->Image);
    entered.Prewarm({(*code)["enters"], (*code)["cycle_a"], (*code)["cycle_b"]}, 8);
    EXPECT_EQ(Ask(entered, (*code)["cycle_a"])->Arguments.size(), 21u);
    EXPECT_EQ(Ask(entered, (*code)["cycle_b"])->Arguments.size(), 20u);
    EXPECT_FALSE(Ask(entered, (*code)["cycle_b"])->Arguments.contains("r3"));
    EXPECT_EQ(Ask(entered, (*code)["enters"])->Arguments, Ask(entered, (*code)["cycle_b"])->Arguments);
}

TEST(InferredAbiProvider, PrewarmEdgeCases) {
    auto code = AssembleImage(R"(
leaf: blr
)");
    if (!code) GTEST_SKIP() << "no PowerPC cross toolchain";
    Provider provider(code->Image);
    EXPECT_EQ(provider.Prewarm({}, 8), GuestAbiPrewarmReport{});
    EXPECT_TRUE(provider.MemoContents().empty());
    // One address: no parallel phase whatever the degree.
    GuestAbiPrewarmReport one = provider.Prewarm({(*code)["leaf"]}, 8);
    EXPECT_EQ(one.AddressCount, 1);
    EXPECT_EQ(one.PhaseBComputedCount, 1);
    // Already memoised, and an address outside the executable: nothing left to compute
    // that could succeed, but the outside one is asked (and refused) in phase B.
    GuestAbiPrewarmReport again = provider.Prewarm({(*code)["leaf"], 0x80000000}, 1);
    EXPECT_EQ(again.AddressCount, 2);
    EXPECT_EQ(again.PhaseBComputedCount, 1);
    EXPECT_EQ(provider.MemoContents().size(), 1u);
}

}  // namespace
}  // namespace recomp
