// The whole-program choices about state-free interfaces: which components are closed, the
// refinement order and its convergence limit, the narrowed contracts, and the grouping of
// call sites into specialisations.

#include <gtest/gtest.h>

#include <map>

#include "core/TranslatorError.h"
#include "driver/StateFreePlanning.h"

namespace recomp {
namespace {

GuestAbiContract Gprs(uint32_t in, uint32_t out) {
    GuestAbiContract c;
    c.GprReadBeforeWriteMask = in;
    c.GprPossibleWriteMask = out;
    return c;
}

TEST(StateFreePlanning, ValueCountsAndTheCompactLimit) {
    GuestAbiContract mixed = Gprs(0x8, 0x8);
    mixed.FprPossibleWriteMask = 0x2;  // written FPR: an input and an output
    mixed.CrReadBeforeWriteMask = 0x3;
    mixed.MayWriteLr = true;
    EXPECT_EQ(StateFreePlanning::StateFreeInputValueCount(mixed), 4);
    EXPECT_EQ(StateFreePlanning::StateFreeOutputValueCount(mixed), 3);
    EXPECT_FALSE(StateFreePlanning::IsCompact(mixed));
    EXPECT_TRUE(StateFreePlanning::IsCompact(Gprs(0xF, 0x3)));
    EXPECT_FALSE(StateFreePlanning::IsCompact(Gprs(0x1F, 0x3)));
    EXPECT_FALSE(StateFreePlanning::IsCompact(Gprs(0xF, 0x7)));
}

TEST(StateFreePlanning, SymbolStemsAndSortKeys) {
    EXPECT_EQ(StateFreePlanning::CxxSymbolStem("0x80001234"), "func_80001234");
    EXPECT_EQ(StateFreePlanning::StateFreeSymbol("func_80001234"), "func_80001234_statefree");
    EXPECT_EQ(StateFreePlanning::CxxSymbolStem("a-b.c"), "a_b_c");
    EXPECT_EQ(StateFreePlanning::CxxSymbolStem(""), "func_");
    EXPECT_EQ(StateFreePlanning::CxxSymbolStem("9lives"), "func_9lives");
    GuestStateMask m;
    m.Gpr = 0x8;
    m.Fpr = 0x2;
    m.Cr = 0x80;
    m.Lr = true;
    m.Gqr = 0x20;
    EXPECT_EQ(StateFreePlanning::StateMaskSortKey(m), "00000008:00000002:80:0:0:1:0:20:00");
}

TEST(StateFreePlanning, ClosedComponentsAndRefinementOrder) {
    // 0: {A} calls 1; 1: {B, C} call each other and 2; 2: {D} leaf; 3: {E} calls native-only X;
    // 4: {F} calls 3; 5: {G} is not eligible; 6: {H} calls 5.
    const std::map<uint32_t, std::vector<uint32_t>> calls{
        {0xA, {0xB}}, {0xB, {0xC, 0xD}}, {0xC, {0xB}}, {0xD, {}}, {0xE, {0xEE}}, {0xF, {0xE}}, {0x10, {}}, {0x11, {0x10}}};
    static const std::vector<uint32_t> none;
    StateFreePlanning::CallGraph graph{{{0xA}, {0xB, 0xC}, {0xD}, {0xE}, {0xF}, {0x10}, {0x11}},
                                       [&](uint32_t a) -> const std::vector<uint32_t>& {
                                           auto found = calls.find(a);
                                           return found == calls.end() ? none : found->second;
                                       },
                                       [&](uint32_t a) { return calls.contains(a); }};
    const std::set<int32_t> closed =
        StateFreePlanning::SelectClosedComponents(graph, [](uint32_t a) { return a != 0x10; });
    EXPECT_EQ(closed, (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(StateFreePlanning::RefinementOrder(graph, closed), (std::vector<int32_t>{2, 1, 0}));
    // Two closed components calling each other cannot be ordered.
    StateFreePlanning::CallGraph cyclic{{{0xA}, {0xB}}, graph.DirectCallTargets, graph.IsCommitted};
    const std::map<uint32_t, std::vector<uint32_t>> loop{{0xA, {0xB}}, {0xB, {0xA}}};
    cyclic.DirectCallTargets = [&](uint32_t a) -> const std::vector<uint32_t>& { return loop.at(a); };
    try {
        StateFreePlanning::RefinementOrder(cyclic, {0, 1});
        ADD_FAILURE() << "no error";
    } catch (const TranslatorError& error) {
        EXPECT_STREQ(error.what(), "State-free component graph was not acyclic after SCC condensation.");
    }
}

TEST(StateFreePlanning, RefinementPassesSeeEarlierResultsAndStopAtSixtyFour) {
    std::map<uint32_t, GuestAbiContract> contracts{{1, Gprs(0xFF, 0)}, {2, Gprs(0xFF, 0)}};
    int calls = 0;
    // Member 2 narrows to what member 1 already holds in the same pass.
    StateFreePlanning::ConvergeComponent(7, {1, 2}, [&](uint32_t a) {
        ++calls;
        return a == 1 ? Gprs(0x8, 0) : contracts.at(1);
    }, contracts);
    EXPECT_EQ(contracts.at(2), Gprs(0x8, 0));
    EXPECT_EQ(calls, 4);  // one changing pass, one quiet pass
    uint32_t counter = 0;
    try {
        StateFreePlanning::ConvergeComponent(7, {1}, [&](uint32_t) { return Gprs(++counter, 0); }, contracts);
        ADD_FAILURE() << "no error";
    } catch (const TranslatorError& error) {
        EXPECT_STREQ(error.what(), "State-free ABI signatures did not converge for component 7.");
    }
    EXPECT_EQ(counter, 64u);
}

TEST(StateFreePlanning, CallSiteMasksByUseThenKeyAtMostFour) {
    auto site = [](uint32_t gpr) {
        GuestCallSiteStateContract s;
        s.Outputs.Gpr = gpr;
        return s;
    };
    // 0x10 used three times; 0x8 and 0x4 twice (0x4 sorts first); 0x2 and 0x1 once.
    const std::vector<GuestCallSiteStateContract> sites{site(0x8), site(0x10), site(0x1), site(0x4), site(0x10),
                                                        site(0x8), site(0x4), site(0x10), site(0x2)};
    std::vector<uint32_t> ranked;
    for (const GuestStateMask& mask : StateFreePlanning::RankCallSiteMasks(sites)) ranked.push_back(mask.Gpr);
    EXPECT_EQ(ranked, (std::vector<uint32_t>{0x10, 0x4, 0x8, 0x1}));
}

TEST(StateFreePlanning, NarrowedContracts) {
    GuestAbiContract own = Gprs(0x18, 0x18);
    own.FprPossibleWriteMask = 0x6;
    own.MayWriteXer = own.MayWriteLr = true;
    GuestStateMask callers;  // callers read r3 and f1 only
    callers.Gpr = 0x8;
    callers.Fpr = 0x2;
    const GuestAbiContract planned = StateFreePlanning::PlannedStateFreeContract(own, callers);
    EXPECT_EQ(planned.GprPossibleWriteMask, 0x8u);
    EXPECT_EQ(planned.FprPossibleWriteMask, 0x2u);
    EXPECT_FALSE(planned.MayWriteXer || planned.MayWriteLr);

    GuestStateMask liveIn;
    liveIn.Gpr = 0x10;
    liveIn.Gqr = 0x1;
    GuestAbiContract stateFree = planned;
    stateFree.GqrReadBeforeWriteMask = 0x4;
    const GuestAbiContract derived = StateFreePlanning::DeriveCallSiteContract(own, stateFree, liveIn, callers, true);
    EXPECT_EQ(derived.GprReadBeforeWriteMask, 0x10u);
    EXPECT_EQ(derived.GqrReadBeforeWriteMask, 0x5u);
    EXPECT_TRUE(derived.ReadsLrBeforeWrite);  // a call without a destination reads LR
    EXPECT_EQ(derived.GprPossibleWriteMask, 0x8u);
    // r4, f1 (written), LR and two GQRs: five inputs, too many.
    EXPECT_FALSE(StateFreePlanning::AcceptsSpecialisation(derived, stateFree, 10));
    stateFree.GqrReadBeforeWriteMask = 0;
    const GuestAbiContract four = StateFreePlanning::DeriveCallSiteContract(own, stateFree, liveIn, callers, true);
    EXPECT_TRUE(StateFreePlanning::AcceptsSpecialisation(four, stateFree, 96));
    EXPECT_FALSE(StateFreePlanning::AcceptsSpecialisation(four, stateFree, 97));
    EXPECT_FALSE(StateFreePlanning::AcceptsSpecialisation(stateFree, stateFree, 10));
}

}  // namespace
}  // namespace recomp
