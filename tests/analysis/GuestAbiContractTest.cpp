/*
 * Checks the value types that describe which guest registers a function reads and writes, and the
 * name predicates for float helper calls. The mask tests treat a GuestStateMask as a set of
 * registers; the contract tests cover comparison, hashing and the views that turn a contract into
 * such masks. The expected texts fix the field order and number format of the ToString overloads,
 * so adding or moving a field means changing these literals too.
 */
#include <gtest/gtest.h>

#include "analysis/GuestAbiContract.h"
#include "analysis/PpcFloatCallSemantics.h"

namespace recomp {
namespace {

TEST(GuestStateMask, SetOperations) {
    // The braces rely on the member order Gpr, Fpr, Cr, Xer, Ctr, Lr, Fpscr, Gqr, Hid; reordering
    // the struct would shift the meaning of these values.
    GuestStateMask a{0x18, 0x2, 0x81, true, false, true, false, 0x3, 0x1};
    GuestStateMask b{0x08, 0x6, 0x01, true, true, false, false, 0x1, 0x0};
    EXPECT_TRUE(GuestStateMask::Except(a, a).IsEmpty());
    // Except keeps what is in a and not in b: 0x18 less 0x08 leaves 0x10, Xer, set in both, drops
    // out, and Lr, set only in a, stays.
    EXPECT_EQ(GuestStateMask::Except(a, b), (GuestStateMask{0x10, 0x0, 0x80, false, false, true, false, 0x2, 0x1}));
    EXPECT_EQ(GuestStateMask::Union(a, b), (GuestStateMask{0x18, 0x6, 0x81, true, true, true, false, 0x3, 0x1}));
    EXPECT_EQ(GuestStateMask::Intersect(a, b), (GuestStateMask{0x08, 0x2, 0x01, true, false, false, false, 0x1, 0x0}));
    EXPECT_FALSE((GuestStateMask{0, 0, 0, false, false, false, false, 0, 0x80}).IsEmpty());
    EXPECT_TRUE(GuestStateMask{}.IsEmpty());
    GuestStateMask full = GuestStateMask::FullState();
    EXPECT_EQ(full.Hid, 0xFF);
    EXPECT_EQ(full.Gqr, 0xFF);
    EXPECT_TRUE(GuestStateMask::Except(full, full).IsEmpty());
    EXPECT_EQ(std::hash<GuestStateMask>{}(a), std::hash<GuestStateMask>{}(GuestStateMask(a)));
}

TEST(GuestAbiContract, FenceAndTargetIdentity) {
    GuestAbiContract fenced;
    // 15 is all four named flags (1 + 2 + 4 + 8); 14 below lacks RequiresCompleteContext, and a
    // partial set is no full fence.
    fenced.BoundaryFlags = static_cast<GuestCallBoundaryFlags>(15);
    EXPECT_TRUE(fenced.HasFullSynchronizationFence());
    fenced.BoundaryFlags = static_cast<GuestCallBoundaryFlags>(14);
    EXPECT_FALSE(fenced.HasFullSynchronizationFence());

    // Without targets both carry the shared empty list and compare by their fields.
    GuestAbiContract a;
    a.GprReadBeforeWriteMask = 0x8;
    GuestAbiContract b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.DirectCallTargets, GuestAbiContract::EmptyTargets());
    EXPECT_EQ(std::hash<GuestAbiContract>{}(a), std::hash<GuestAbiContract>{}(b));

    // Equal but separately made target lists make the contracts unequal.
    a.DirectCallTargets = std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t>{0x80003100});
    b.DirectCallTargets = std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t>{0x80003100});
    EXPECT_NE(a, b);
    // Copying shares the list pointer, so the copy equals a until one of its fields changes, and
    // equals it again once that field is put back.
    GuestAbiContract copy = a;
    EXPECT_EQ(copy, a);
    copy.MayWriteLr = true;
    EXPECT_NE(copy, a);
    copy.MayWriteLr = false;
    EXPECT_EQ(copy, a);
}

TEST(GuestAbiContract, MaskViews) {
    // The three Gpr masks use different bits (1, 2 and 4), so a view that took a possible write
    // for a read, or for a definite write, would show the wrong number.
    GuestAbiContract c;
    c.GprReadBeforeWriteMask = 1;
    c.GprPossibleWriteMask = 2;
    c.GprDefiniteWriteMask = 4;
    c.ReadsFpscrBeforeWrite = true;
    c.MayWriteCtr = true;
    c.DefinitelyWritesLr = true;
    c.HidReadBeforeWriteMask = 7;
    c.GqrPossibleWriteMask = 0x80;
    c.CrDefiniteWriteMask = 0x40;
    EXPECT_EQ(FromContractReads(c), (GuestStateMask{1, 0, 0, false, false, false, true, 0, 7}));
    EXPECT_EQ(FromContractWrites(c), (GuestStateMask{2, 0, 0, false, true, false, false, 0x80, 0}));
    EXPECT_EQ(FromContractDefiniteWrites(c), (GuestStateMask{4, 0, 0x40, false, false, true, false, 0, 0}));
}

TEST(GuestAbiContract, FlagValuesAndTextForms) {
    static_assert(static_cast<uint32_t>(GuestCallBoundaryFlags::RequiresCompleteContext) == 1);
    static_assert(static_cast<uint32_t>(GuestCallBoundaryFlags::CanSuspend) == 2);
    static_assert(static_cast<uint32_t>(GuestCallBoundaryFlags::CanSwitchThreads) == 4);
    static_assert(static_cast<uint32_t>(GuestCallBoundaryFlags::InvokesGuestCode) == 8);
    EXPECT_EQ(ToString(kNoBoundaryFlags), "0");
    EXPECT_EQ(ToString(GuestCallBoundaryFlags::CanSuspend | GuestCallBoundaryFlags::InvokesGuestCode),
              "CanSuspend, InvokesGuestCode");
    // 0x11 holds the named bit 1 and the unnamed bit 0x10. One unknown bit makes the whole value
    // print as a decimal number, 16 + 1 = 17, instead of a list with the known name in it.
    EXPECT_EQ(ToString(static_cast<GuestCallBoundaryFlags>(0x11)), "17");

    EXPECT_EQ(ToString(GuestStateMask{0x18, 0x2, 0x81, true, false, true, false, 0x3, 0x80}),
              "GuestStateMask { Gpr = 24, Fpr = 2, Cr = 129, Xer = True, Ctr = False, Lr = True, Fpscr = False, "
              "Gqr = 3, Hid = 128, IsEmpty = False }");

    GuestAbiContract c;
    c.GprReadBeforeWriteMask = 0x18;
    c.BoundaryFlags = GuestCallBoundaryFlags::RequiresCompleteContext;
    c.HidDefiniteWriteMask = 7;
    std::string text = ToString(c);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // check.
    EXPECT_EQ(text.rfind("GuestAbiContract { GprReadBeforeWriteMask = 24, GprPossibleWriteMask = 0, GprReturnMask = 0, ", 0), 0u)
        << text;
    // Fields print in declaration order: the boundary flags and targets sit between the
    // LR fields and the FPSCR fields, the definite writes come last.
    EXPECT_NE(text.find("MayWriteLr = False, BoundaryFlags = RequiresCompleteContext, DirectCallTargets = "), std::string::npos)
        << text;
    EXPECT_NE(text.find(", ReadsFpscrBeforeWrite = False, MayWriteFpscr = False, GqrReadBeforeWriteMask = 0"), std::string::npos);
    EXPECT_NE(text.find("GqrDefiniteWriteMask = 0, HidDefiniteWriteMask = 7"), std::string::npos) << text;
}

TEST(PpcFloatCallSemantics, HelperTable) {
    struct Case {
        const char* name;
        bool producer, consumer, single, scalar;
    } cases[] = {
        {"PPC_PsAdd", true, true, false, false},        {"ppc_psadd", true, true, false, false},
        {"PPC_PsqL", true, false, false, false},
        {"PPC_PsqSt", true, true, false, false},        {"PPC_Fres", false, false, false, true},
        {"PPC_Frsqrte", false, false, false, true},     {"PPC_Fmadds", false, false, true, true},
        {"PPC_Fmadd", false, false, false, true},
        {"PPC_Ps", true, true, false, false},           {"PPC_P", false, false, false, false},
        {"PPC_LoadPairedSingle", true, true, false, false}, {"PPC_StorePairedSingle", false, false, false, false},
        {"PPC_Fcmp", false, false, false, true},
    };
    // Lower-case names match like mixed-case ones, and the bare prefix PPC_Ps already counts as
    // paired while PPC_P does not. PPC_PsqL produces a pair but consumes none. Single and scalar
    // are separate answers: PPC_Fmadds gives both, PPC_Fmadd and PPC_Fres only scalar.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PpcFloatCallSemantics::IsPairedProducerTarget(c.name), c.producer);
        EXPECT_EQ(PpcFloatCallSemantics::IsPairedConsumerTarget(c.name), c.consumer);
        EXPECT_EQ(PpcFloatCallSemantics::IsSinglePrecisionConsumerTarget(c.name), c.single);
        EXPECT_EQ(PpcFloatCallSemantics::IsScalarFloatConsumerTarget(c.name), c.scalar);
    }
}

}  // namespace
}  // namespace recomp
