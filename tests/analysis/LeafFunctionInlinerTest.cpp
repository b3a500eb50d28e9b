/*
 * A small guest function is first turned into a candidate or refused with a reason, and accepted
 * candidates are then spliced into a caller where a provider returns one for the call target.
 * Straight-line callees travel as one flat instruction list, branching ones as blocks that get new
 * labels at each site. The tests build the IR by hand, with trace instructions marking guest
 * addresses, and compare counts, labels and full dumps. A growth budget limits how much a caller
 * may gain.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "IrTestBuilder.h"
#include "analysis/LeafFunctionInliner.h"
#include "core/TranslatorError.h"
#include "ir/IrInstructions.h"

namespace recomp {
namespace {

using namespace test;

constexpr uint32_t kCallee = 0x80001000;

// A trace ties the IR in front of it to one guest address. The guest instruction counts expected
// below equal the number of traces, and the addresses must run on from the entry in steps of 4, so
// a callee built with wrong traces is refused.
IrInstructionPtr Trace(uint32_t address) {
    return std::make_shared<IrTracePpc>(address, "op", fmt::format("0x{:08X}", address));
}

// The builder's function is rewrapped under the name that goes with kCallee; its entry label and
// block list are carried over unchanged.
IrFunction Callee(std::vector<IrBasicBlock> blocks) {
    IrFunction function = Function(std::move(blocks));
    return IrFunction("func_80001000", function.EntryLabel(), function.Blocks());
}

// `rejection` is written by the call on success as well as on refusal, so the tests preset it to a
// value they do not expect.
LeafInlineCandidatePtr Candidate(const IrFunction& callee, LeafInlineRejection& rejection,
                                 LeafInliningPolicy policy = {}) {
    return LeafFunctionInliner::TryCreateCandidate(kCallee, callee, nullptr, policy, rejection);
}

std::vector<std::string> Labels(const IrFunction& function) {
    std::vector<std::string> labels;
    for (const IrBasicBlock& block : *function.Blocks()) labels.push_back(block.Label());
    return labels;
}

TEST(LeafFunctionInliner, StraightLineCandidateDropsTheFinalReturn) {
    LeafInlineRejection rejection = LeafInlineRejection::Cycle;
    // Two blocks, the first falling into the second without a branch, and a read of r1.
    IrFunction callee = Callee({Block("0x80001000", {Load("r3", "r1", 8), Trace(0x80001000)}),
                                Block("0x80001004", {Binary("r3", R("r3"), C(1)), Trace(0x80001004), Return()})});
    LeafInlineCandidatePtr candidate = Candidate(callee, rejection);
    ASSERT_TRUE(candidate);
    EXPECT_EQ(rejection, LeafInlineRejection::Accepted);
    EXPECT_EQ(candidate->EntryPoint, kCallee);
    EXPECT_EQ(candidate->GuestInstructionCount, 2);
    // Load, trace, add, trace: the final return is not counted, since execution simply goes on in
    // the caller.
    EXPECT_EQ(candidate->SplicedInstructionCount, 4);
    // With no branch inside, the two blocks join into one body and no block list is kept.
    EXPECT_FALSE(candidate->Blocks);
    ASSERT_EQ(candidate->Body->size(), 4u);
    EXPECT_TRUE(candidate->Body->back()->Is<IrTracePpc>());
}

TEST(LeafFunctionInliner, RejectionsName) {
    auto straight = [](std::initializer_list<IrInstructionPtr> body) { return Callee({Block("0x80001000", body)}); };
    struct Case {
        const char* what;
        IrFunction callee;
        LeafInlineRejection expected;
    };
    // The skipped word leaves a gap at 0x80001004, and in the repeated address case two blocks
    // both claim that word. For lr a read is already enough to refuse, while r1 may be read but
    // not written: the accepted callee in the test above loads through it.
    const Case cases[] = {
        {"skipped word", straight({Trace(0x80001000), Trace(0x80001008), Return()}),
         LeafInlineRejection::IrregularControlFlow},
        {"starts away from the entry", straight({Trace(0x80001004), Return()}), LeafInlineRejection::IrregularControlFlow},
        {"writes r1", straight({Binary("r1", R("r1"), C(-16)), Trace(0x80001000), Return()}),
         LeafInlineRejection::StackPointerWrite},
        {"reads lr", straight({Assign("r0", R("lr")), Trace(0x80001000), Return()}), LeafInlineRejection::LinkRegister},
        {"guest call", straight({Call("", "0x80002000"), Trace(0x80001000), Return()}), LeafInlineRejection::ContainsCall},
        {"unknown helper", straight({Call("", "PPC_SomethingUnknown"), Trace(0x80001000), Return()}),
         LeafInlineRejection::BoundaryHelper},
        {"no return", straight({Trace(0x80001000)}), LeafInlineRejection::MissingReturn},
        {"no blocks", Callee({}), LeafInlineRejection::UnsupportedShape},
        {"loop",
         Callee({Block("0x80001000", {SetCr(0, R("r3"), C(0)), Trace(0x80001000), Branch("0x80001000", "0x80001004")}),
                 Block("0x80001004", {Trace(0x80001004), Return()})}),
         LeafInlineRejection::Cycle},
        {"last block falls through",
         Callee({Block("0x80001000", {SetCr(0, R("r3"), C(0)), Trace(0x80001000), Branch("0x80001004", "0x80001008")}),
                 Block("0x80001004", {Trace(0x80001004), Return()}),
                 Block("0x80001008", {Trace(0x80001008)})}),
         LeafInlineRejection::MissingReturn},
        {"repeated address",
         Callee({Block("0x80001000", {SetCr(0, R("r3"), C(0)), Trace(0x80001000), Branch("0x80001004", "0x80001008")}),
                 Block("0x80001004", {Trace(0x80001004), Return()}),
                 Block("0x80001008", {Trace(0x80001004), Return()})}),
         LeafInlineRejection::IrregularControlFlow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LeafInlineRejection rejection = LeafInlineRejection::Accepted;
        EXPECT_FALSE(Candidate(c.callee, rejection));
        // The names are compared instead of the enum values, so that a failure prints readable
        // reasons.
        EXPECT_EQ(ToString(rejection), ToString(c.expected));
    }

    IrFunction small = straight({Trace(0x80001000), Trace(0x80001004), Return()});
    LeafInlineRejection rejection = LeafInlineRejection::Accepted;
    LeafInliningPolicy policy;
    // The callee has two traced instructions, one more than this limit.
    policy.MaxCalleeGuestInstructions = 1;
    EXPECT_FALSE(Candidate(small, rejection, policy));
    EXPECT_EQ(rejection, LeafInlineRejection::TooManyInstructions);
    // The size limit goes back to its default, so that the blocked address is what decides the
    // next refusal.
    policy = {};
    policy.BlockedTargets = std::make_shared<const std::unordered_set<uint32_t>>(std::unordered_set<uint32_t>{kCallee});
    EXPECT_FALSE(Candidate(small, rejection, policy));
    EXPECT_EQ(rejection, LeafInlineRejection::Blocked);
}

// cmpwi r3, 0; beq 1f; li r3, 1; 1: blr
IrFunction EarlyReturnCallee() {
    // Branch names the taken target first and the other one second. The middle block ends without
    // a terminator, which matters once blocks are moved: falling through works only while the next
    // block stays next.
    return Callee({Block("0x80001000", {SetCr(0, R("r3"), C(0)), Trace(0x80001000), Branch("0x80001008", "0x80001004")}),
                   Block("0x80001004", {Assign("r3", C(1)), Trace(0x80001004)}),
                   Block("0x80001008", {Trace(0x80001008), Return()})});
}

// A linking call at `site` to the callee, as the linear IR has it.
std::vector<IrInstructionPtr> LinkingCall(uint32_t site, uint32_t returnAddress) {
    // The call itself carries no address; its trace, placed after it, does. That trace gives the
    // site against which the value put in lr is compared.
    return {Assign("lr", C(returnAddress)), Call("", "0x80001000"), Trace(site)};
}

// Joins the pieces into one block, then adds filler comments and a closing return. The block holds
// the pieces' instructions + padding + 1, a sum the growth test relies on.
IrFunction Caller(std::vector<std::vector<IrInstructionPtr>> pieces, size_t padding = 0) {
    std::vector<IrInstructionPtr> body;
    for (auto& piece : pieces) body.insert(body.end(), piece.begin(), piece.end());
    for (size_t i = 0; i < padding; ++i) body.push_back(Comment("pad"));
    body.push_back(Return());
    return IrFunction("func_80000000", "0x80000000",
                      std::make_shared<const std::vector<IrBasicBlock>>(std::vector<IrBasicBlock>{
                          IrBasicBlock("0x80000000", std::make_shared<const std::vector<IrInstructionPtr>>(body))}));
}

// Two sites receive the same branching candidate, so label renaming and the split of the caller's
// block both happen twice.
TEST(LeafFunctionInliner, AcyclicCalleeSplicesRelabelledBlocks) {
    LeafInlineRejection rejection = LeafInlineRejection::Cycle;
    LeafInlineCandidatePtr candidate = Candidate(EarlyReturnCallee(), rejection);
    ASSERT_TRUE(candidate);
    ASSERT_TRUE(candidate->Blocks);
    // A branching callee is held in Blocks and leaves Body empty; the straight-line form is the
    // other way round.
    EXPECT_TRUE(candidate->Body->empty());
    EXPECT_EQ(candidate->GuestInstructionCount, 3);
    // The fall-through block got an explicit jump.
    EXPECT_EQ(candidate->SplicedInstructionCount, 3 + 3 + 2);

    // After the first splice the second call sits in the continuation block, so the inliner must
    // keep looking there. lr gets 0x80000004 and then 0x80000008, which the dump prints in
    // decimal.
    IrFunction caller = Caller({LinkingCall(0x80000000, 0x80000004), LinkingCall(0x80000004, 0x80000008)});
    LeafInliningResult result = LeafFunctionInliner::Inline(caller, {}, [&](uint32_t) { return candidate; });
    EXPECT_EQ(result.InlinedCallSites, 2);
    // Two copies of 3 guest instructions each.
    EXPECT_EQ(result.InlinedGuestInstructions, 6);
    // The site number in the prefix keeps the labels of the two copies apart; without it both
    // would define the same block names. What follows a call in the caller moves to that site's
    // cont block.
    EXPECT_EQ(Labels(result.Function),
              (std::vector<std::string>{"0x80000000", "inl0_0x80001000", "inl0_0x80001004", "inl0_0x80001008",
                                        "inl0_cont_80001000", "inl1_0x80001000", "inl1_0x80001004",
                                        "inl1_0x80001008", "inl1_cont_80001000"}));
    // Each linking call keeps its return address in lr, as the processor leaves it.
    EXPECT_EQ(DumpFunction(result.Function), R"(function func_80000000 entry 0x80000000
0x80000000:
    lr = 2147483652
    // inline leaf 0x80001000 (3 guest instruction(s))
    jump inl0_0x80001000
inl0_0x80001000:
    cr0 = cmp r3, 0
    trace 0x80001000 op
    branch beq cr0 ? inl0_0x80001008 : inl0_0x80001004
inl0_0x80001004:
    r3 = 1
    trace 0x80001004 op
    jump inl0_0x80001008
inl0_0x80001008:
    trace 0x80001008 op
    jump inl0_cont_80001000
inl0_cont_80001000:
    // end of inlined leaf 0x80001000
    trace 0x80000000 op
    lr = 2147483656
    // inline leaf 0x80001000 (3 guest instruction(s))
    jump inl1_0x80001000
inl1_0x80001000:
    cr0 = cmp r3, 0
    trace 0x80001000 op
    branch beq cr0 ? inl1_0x80001008 : inl1_0x80001004
inl1_0x80001004:
    r3 = 1
    trace 0x80001004 op
    jump inl1_0x80001008
inl1_0x80001008:
    trace 0x80001008 op
    jump inl1_cont_80001000
inl1_cont_80001000:
    // end of inlined leaf 0x80001000
    trace 0x80000004 op
    return
)");
}

TEST(LeafFunctionInliner, CallSitesAndTheirForms) {
    IrFunction callee = Callee({Block("0x80001000", {Binary("r3", R("r3"), C(1)), Trace(0x80001000), Return()})});
    LeafInlineRejection rejection = LeafInlineRejection::Cycle;
    LeafInlineCandidatePtr candidate = Candidate(callee, rejection);
    ASSERT_TRUE(candidate);
    auto provider = [&](uint32_t) { return candidate; };

    // A return address other than the call's own + 4 is no linking call.
    IrFunction wrong = Caller({LinkingCall(0x80000000, 0x80000010)});
    LeafInliningResult result = LeafFunctionInliner::Inline(wrong, {}, provider);
    EXPECT_EQ(result.InlinedCallSites, 0);
    // Nothing was inlined, so the result shares the caller's block list instead of holding a
    // rebuilt one.
    EXPECT_EQ(result.Function.Blocks(), wrong.Blocks());

    // A tail call keeps its trace and return after the body.
    IrFunction tail = Caller({{Call("", "0x80001000"), Trace(0x80000000)}});
    result = LeafFunctionInliner::Inline(tail, {}, provider);
    EXPECT_EQ(result.InlinedCallSites, 1);
    // A flat body goes in place: the caller keeps its single block and needs no new labels or
    // jumps.
    EXPECT_EQ(DumpFunction(result.Function), R"(function func_80000000 entry 0x80000000
0x80000000:
    // inline leaf 0x80001000 (1 guest instruction(s))
    r3 = add r3, 1
    trace 0x80001000 op
    // end of inlined leaf 0x80001000
    trace 0x80000000 op
    return
)");

    // The provider is required; a null one raises an error even for a caller that could be inlined
    // into.
    EXPECT_THROW(LeafFunctionInliner::Inline(tail, {}, nullptr), TranslatorError);
}

TEST(LeafFunctionInliner, GrowthBudget) {
    // Builds a candidate from filler comments, so its spliced size can be set exactly without a
    // matching guest function. The null block list marks the flat form, and the reported size
    // equals the length of the body.
    auto sized = [](int32_t spliced) {
        std::vector<IrInstructionPtr> body(static_cast<size_t>(spliced), Comment("x"));
        return std::make_shared<const LeafInlineCandidate>(LeafInlineCandidate{
            kCallee, std::make_shared<const std::vector<IrInstructionPtr>>(body), 1, nullptr, spliced});
    };
    // `spliced` sits either at the limit or one past it, so both sides of each bound are hit. For
    // a caller of 60, 50 % is 30, which the minimum raises to 48.
    struct Case {
        size_t callerSize;
        int32_t spliced;
        int32_t sites;
    };
    // 100 instructions at 50 % may grow by 50; 60 may still grow by the minimum of 48.
    for (Case c : {Case{100, 50, 1}, Case{100, 51, 0}, Case{60, 48, 1}, Case{60, 49, 0}}) {
        SCOPED_TRACE(fmt::format("{} + {}", c.callerSize, c.spliced));
        // The linking call's three instructions and the return make 4, so the padding fills the
        // caller up to callerSize.
        IrFunction caller = Caller({LinkingCall(0x80000000, 0x80000004)}, c.callerSize - 4);
        auto candidate = sized(c.spliced);
        EXPECT_EQ(LeafFunctionInliner::Inline(caller, {}, [&](uint32_t) { return candidate; }).InlinedCallSites,
                  c.sites);
    }
    // A site too large for what is left is skipped; a later, smaller one still fits.
    auto large = sized(60);
    auto small = sized(10);
    // This caller has 3 + 3 + 1 = 7 instructions, so the minimum of 48 applies: 60 is refused at
    // the first site, and 10 fits at the second.
    IrFunction caller = Caller({LinkingCall(0x80000000, 0x80000004),
                                {Assign("lr", C(0x80000008)), Call("", "0x80001100"), Trace(0x80000004)}});
    LeafInliningResult result = LeafFunctionInliner::Inline(
        caller, {}, [&](uint32_t target) { return target == kCallee ? large : small; });
    EXPECT_EQ(result.InlinedCallSites, 1);
}

}  // namespace
}  // namespace recomp
