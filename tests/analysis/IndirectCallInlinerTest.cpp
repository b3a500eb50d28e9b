/*
 * Checks how an indirect call through a table of function pointers is resolved and then replaced
 * by direct tests. The first half builds call sites whose target register is loaded in various
 * ways and asks which table entries the call can reach. The second half runs the whole
 * transformation with a fake provider of leaf bodies and inspects the resulting blocks one by one.
 * Both halves read the same fake memory through Tables() and end their site blocks with the same
 * instruction tail.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IrTestBuilder.h"
#include "analysis/IndirectCallInliner.h"
#include "ir/IrInstructions.h"

namespace recomp {
namespace {

using namespace test;

// A table of four functions at 0x80010000, a word that is no function after them and one
// more function; the global offset table's word at 0x80020000 holds the table's address.
constexpr uint32_t kTable = 0x80010000u;
constexpr uint32_t kGot = 0x80020000u;
// Address of the call instruction itself; the return address put in lr is four bytes further on.
constexpr uint32_t kSite = 0x80000100u;
uint32_t Leaf(uint32_t k) { return 0x80001000u + 0x10u * k; }

// Stands in for guest memory with two callbacks: one reads a word, giving nullopt for an address
// not in the map, and the other says whether an address is a function entry. Functions are the
// eight addresses Leaf(0) to Leaf(7), so 0x12345678 at kTable + 16 is readable but no function,
// which is what ends or thins out a table.
IndirectCallTables Tables() {
    static const std::map<uint32_t, uint32_t> words = {
        {kTable, Leaf(0)},       {kTable + 4, Leaf(1)},      {kTable + 8, Leaf(2)},
        {kTable + 12, Leaf(3)},  {kTable + 16, 0x12345678u}, {kTable + 20, Leaf(5)},
        {kGot, kTable},
    };
    // The lambda uses the map without capturing it, which works because the map is static; it also
    // outlives the returned callbacks.
    return {[](uint32_t address) -> std::optional<uint32_t> {
                auto found = words.find(address);
                if (found == words.end()) return std::nullopt;
                return found->second;
            },
            [](uint32_t address) { return address >= Leaf(0) && address <= Leaf(7) && address % 0x10u == 0; }};
}

IrInstructionPtr Trace(uint32_t address) {
    return std::make_shared<IrTracePpc>(address, "op", fmt::format("0x{:08X}", address));
}
IrInstructionPtr IndirectCall(std::string target = "ctr") {
    return std::make_shared<IrIndirectCall>("", R(std::move(target)), std::make_shared<const std::vector<IrValue>>());
}
// mtctr r11; the return address; bctrl; then the code after the call.
std::vector<IrInstructionPtr> CallTail() {
    return {Assign("ctr", R("r11")), Assign("lr", C(kSite + 4)), IndirectCall(), Trace(kSite),
            Binary("r3", R("r3"), C(1))};
}
// Appends the shared call tail to the instructions that compute r11, then an optional terminator.
// Without one the block falls through or ends the function. The loop moves out of the temporary
// returned by CallTail(), which lives until the loop is done.
IrBasicBlock SiteBlock(std::string label, std::vector<IrInstructionPtr> head, IrInstructionPtr end = nullptr) {
    for (IrInstructionPtr& instruction : CallTail()) head.push_back(std::move(instruction));
    if (end) head.push_back(std::move(end));
    return IrBasicBlock(std::move(label), std::make_shared<const std::vector<IrInstructionPtr>>(std::move(head)));
}
// Where the site is: the block holding the indirect call, and its index.
std::vector<uint32_t> TargetsOf(const IrFunction& function) {
    // Takes the first indirect call in block order, so a case function should hold just one.
    const std::vector<IrBasicBlock>& blocks = *function.Blocks();
    for (size_t b = 0; b < blocks.size(); ++b)
        for (size_t i = 0; i < blocks[b].Instructions()->size(); ++i)
            if ((*blocks[b].Instructions())[i]->Is<IrIndirectCall>())
                return IndirectCallInliner::TableTargets(function, b, i, Tables());
    return {};
}

// An empty expectation means the target can't be pinned to a table. That holds when r9 is kTable
// on one path and kTable + 4 on the other, when a call stands between setting r9 and loading
// through it, when r11 is a plain copy of r3, and when the call goes through a copy of lr, even
// though the word loaded there is Leaf(2).
TEST(IndirectCallInliner, ReadsTheTableTheTargetIsLoadedFrom) {
    // The cast makes the constant negative in 64 bits, while the lr constants in these cases stay
    // positive; both spellings denote 32-bit guest addresses.
    const IrInstructionPtr base = Assign("r9", C(static_cast<int32_t>(kTable)));
    struct Case {
        const char* what;
        IrFunction function;
        // Targets in table order, which is also the order in which the inliner asks for them.
        std::vector<uint32_t> expected;
    };
    // A mask fixes the offsets that are possible: 12 allows 0, 4, 8 and 12, the first four words,
    // while 0x14 allows 0, 4, 16 and 20, of which 16 holds no function and is dropped. A shift
    // sets no upper bound, so the scan starts at the base and stops at the word at 16, never
    // reaching Leaf(5) at 20. In the offset table case, r30 becomes 0x80000010 + (kGot -
    // 0x80000010) = kGot, and the load from there yields kTable.
    const Case cases[] = {
        {"index masked to four words",
         Function({SiteBlock("0x80000000", {base, Binary("r10", R("r8"), C(12), "and"), Binary("ea", R("r9"), R("r10")),
                                            Load("r11", "ea", 0)})}),
         {Leaf(0), Leaf(1), Leaf(2), Leaf(3)}},
        {"index masked to four scattered words, one of them no function",
         Function({SiteBlock("0x80000000", {base, Binary("r10", R("r8"), C(0x14), "and"), Binary("ea", R("r10"), R("r9")),
                                            Load("r11", "ea", 0)})}),
         {Leaf(0), Leaf(1), Leaf(5)}},
        {"unbounded index: the run of functions from the base",
         Function({SiteBlock("0x80000000", {base, Binary("r10", R("r8"), C(2), "shl"), Binary("ea", R("r9"), R("r10")),
                                            Load("r11", "ea", 0)})}),
         {Leaf(0), Leaf(1), Leaf(2), Leaf(3)}},
        {"a constant address", Function({SiteBlock("0x80000000", {base, Load("r11", "r9", 8)})}), {Leaf(2)}},
        {"the table's address from the global offset table, built from lr",
         Function({SiteBlock("0x80000000", {Assign("lr", C(0x80000010)), Assign("r30", R("lr")),
                                            Binary("r30", R("r30"), C(static_cast<int32_t>(kGot - 0x80000010u))),
                                            Load("r23", "r30", 0), Binary("r10", R("r8"), C(12), "and"),
                                            Binary("ea", R("r23"), R("r10")), Load("r11", "ea", 0)})}),
         {Leaf(0), Leaf(1), Leaf(2), Leaf(3)}},
        {"the base set before a loop that keeps it in a register calls preserve",
         Function({Block("0x80000000", {Assign("r26", C(static_cast<int32_t>(kTable))), Jump("0x80000040")}),
                   SiteBlock("0x80000040",
                             {Binary("r10", R("r8"), C(12), "and"), Binary("ea", R("r26"), R("r10")),
                              Load("r11", "ea", 0)},
                             Branch("0x80000040", "0x80000080")),
                   Block("0x80000080", {Return()})}),
         {Leaf(0), Leaf(1), Leaf(2), Leaf(3)}},
        {"the base differs on the paths into the site",
         Function({Block("0x80000000", {base, Branch("0x80000040", "0x80000020")}),
                   Block("0x80000020", {Binary("r9", R("r9"), C(4))}),
                   SiteBlock("0x80000040", {Binary("r10", R("r8"), C(12), "and"), Binary("ea", R("r9"), R("r10")),
                                            Load("r11", "ea", 0)})}),
         {}},
        {"a base that a call may change",
         Function({SiteBlock("0x80000000", {base, Call("", "0x80004000"), Load("r11", "r9", 8)})}), {}},
        {"a target that was not loaded", Function({SiteBlock("0x80000000", {Assign("r11", R("r3"))})}), {}},
        {"a call through lr",
         Function({Block("0x80000000",
                         {Assign("r9", C(static_cast<int32_t>(kTable))), Load("lr", "r9", 8),
                          Assign("addr_blrl_80000100_loc", R("lr")), Assign("lr", C(kSite + 4)),
                          IndirectCall("addr_blrl_80000100_loc"), Trace(kSite)})}),
         {}},
    };
    // The description is printed on failure, and the remaining cases still run.
    for (const Case& c : cases) EXPECT_EQ(TargetsOf(c.function), c.expected) << c.what;
}

// A straight-line leaf: r3 = r3 + k, its trace and no return.
LeafInlineCandidatePtr Candidate(uint32_t entry, int64_t k) {
    // The differing k values let a test tell which leaf's body ended up in a block.
    auto body = std::make_shared<const std::vector<IrInstructionPtr>>(
        std::vector<IrInstructionPtr>{Binary("r3", R("r3"), C(k)), Trace(entry)});
    return std::make_shared<const LeafInlineCandidate>(LeafInlineCandidate{entry, body, 1, nullptr, 2});
}

// Summarises how a block ends so that the control flow can be compared as text. The block must not
// be empty, since back() is called on its instructions; returns and fall-through both come out as
// "other".
std::string LastKind(const IrBasicBlock& block) {
    const IrInstruction& last = *block.Instructions()->back();
    if (const auto* branch = last.As<IrBranch>())
        return fmt::format("{} ? {} : {}", branch->ConditionRegister(), branch->TrueLabel(), branch->FalseLabel());
    if (const auto* jump = last.As<IrJump>()) return "goto " + jump->TargetLabel();
    return "other";
}

TEST(IndirectCallInliner, TestsTheTablesLeavesInOrderAndCallsAnyOtherTarget) {
    const IrFunction function = Function(
        {SiteBlock("0x80000000", {Assign("r9", C(static_cast<int32_t>(kTable))), Binary("r10", R("r8"), C(12), "and"),
                                  Binary("ea", R("r9"), R("r10")), Load("r11", "ea", 0)}),
         Block("0x80000200", {Return()})});
    // Leaves 0 and 2 can be spliced, 1 and 3 cannot.
    std::vector<uint32_t> asked;
    // A null candidate marks a leaf that can't be spliced. Such a target gets no test of its own
    // and reaches its function through the remaining indirect call.
    const LeafInlineCandidateProvider provider = [&](uint32_t target) {
        asked.push_back(target);
        return target == Leaf(0) ? Candidate(Leaf(0), 10) : target == Leaf(2) ? Candidate(Leaf(2), 20) : nullptr;
    };
    const LeafInliningResult result = IndirectCallInliner::Inline(function, LeafInliningPolicy{}, Tables(), provider);
    // Compared before the second Inline call below, which shares this provider and could add to
    // the list.
    EXPECT_EQ(asked, (std::vector<uint32_t>{Leaf(0), Leaf(1), Leaf(2), Leaf(3)}));
    // Counts call sites, not leaves: two bodies were spliced at one site.
    EXPECT_EQ(result.InlinedCallSites, 1);
    EXPECT_EQ(result.InlinedGuestInstructions, 2);
    const std::vector<IrBasicBlock>& blocks = *result.Function.Blocks();
    std::vector<std::string> shape;
    for (const IrBasicBlock& block : blocks) shape.push_back(block.Label() + ": " + LastKind(block));
    // The expected condition text comes from the inliner's own helper, so the shape below doesn't
    // depend on how the comparison is spelled.
    const std::string test0 = IndirectCallInliner::TargetTest(Leaf(0), "ctr");
    const std::string test2 = IndirectCallInliner::TargetTest(Leaf(2), "ctr");
    // Each failed test leads to the next, and the last one to the block that keeps the indirect
    // call. All three ways meet again in the continuation. The second number in a leaf label
    // counts spliced leaves, not table slots: Leaf(2) is at slot 2 but gets icall0_1.
    EXPECT_EQ(shape, (std::vector<std::string>{
                         "0x80000000: " + test0 + " ? icall0_0_0x80001000 : icall0_test1",
                         "icall0_test1: " + test2 + " ? icall0_1_0x80001020 : icall0_call",
                         "icall0_call: goto icall0_cont_80000100",
                         "icall0_0_0x80001000: goto icall0_cont_80000100",
                         "icall0_1_0x80001020: goto icall0_cont_80000100",
                         "icall0_cont_80000100: other",
                         "0x80000200: other",
                     }));
    // The site's block keeps the return address before its tests; the call keeps it too.
    const auto& site = *blocks[0].Instructions();
    // The branch is the last instruction, so the one before it is at size() - 2.
    EXPECT_TRUE(site[site.size() - 2]->Is<IrAssign>());
    const auto& call = *blocks[2].Instructions();
    ASSERT_EQ(call.size(), 3u);
    EXPECT_TRUE(call[0]->Is<IrAssign>());
    EXPECT_TRUE(call[1]->Is<IrIndirectCall>());
    // The leaf's body in its block; the call's trace and what follows after the join.
    const auto& leaf = *blocks[3].Instructions();
    ASSERT_EQ(leaf.size(), 5u);
    // An addend of 10 identifies the body of Leaf(0); Leaf(2) would add 20.
    EXPECT_TRUE(*leaf[1] == *Binary("r3", R("r3"), C(10)));
    const auto& joined = *blocks[5].Instructions();
    // The code after the call exists once, shared by the spliced leaves and the real call, so r3 +
    // 1 runs exactly once on each path.
    ASSERT_EQ(joined.size(), 2u);
    EXPECT_TRUE(joined[0]->Is<IrTracePpc>());
    EXPECT_TRUE(*joined[1] == *Binary("r3", R("r3"), C(1)));

    // No room in the caller's budget: the function as it was.
    LeafInliningPolicy tight;
    tight.MinCallerGrowthInstructions = 1;
    tight.MaxCallerGrowthPercent = 0;
    const LeafInliningResult none = IndirectCallInliner::Inline(function, tight, Tables(), provider);
    EXPECT_EQ(none.InlinedCallSites, 0);
    // Compares pointers, not contents: a refused site must hand back the very same block list, not
    // an equal copy.
    EXPECT_EQ(none.Function.Blocks(), function.Blocks());
}

}  // namespace
}  // namespace recomp
