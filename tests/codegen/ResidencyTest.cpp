/*
 * Checks how guest registers held in C++ locals are kept in step with the context. A recorder
 * first walks the blocks, noting accesses, flushes and edges but writing no text; Snapshot then
 * solves which registers may be dirty on entry to each block. The resulting real pass starts each
 * block from that state, adds to it on writes and emits stores for the dirty registers at a flush.
 * A ResidencyBoundarySync says which registers a call or exit flushes and which it reloads, and
 * the last tests check how it is derived from helper effects and callee contracts.
 */
#include <gtest/gtest.h>

#include "CodegenTestSupport.h"
#include "codegen/context/EmissionContext.h"
#include "codegen/registers/RegisterResidency.h"
#include "codegen/registers/ResidencyBoundarySync.h"
#include "core/TranslatorError.h"

namespace recomp {
namespace {

// A diamond: entry writes nothing, "then" writes r3, both join at "exit", which returns.
// Another block "cold" returns reached only from "else".
struct Diamond {
    RegisterResidency Recorder = RegisterResidency::CreateRecorder("entry");

    // Accesses belong to the block begun last, and each edge is recorded after its block's
    // accesses so that it carries them. The write of r3 in "then" can reach "exit" but not "cold",
    // and r4 is only read, so it never becomes dirty.
    Diamond() {
        Recorder.BeginBlock("entry");
        Recorder.Gpr(3, false);
        Edge("then");
        Edge("else");
        Recorder.BeginBlock("then");
        Recorder.Gpr(3, true);
        Edge("exit");
        Recorder.BeginBlock("else");
        Recorder.Gpr(4, false);
        Edge("exit");
        Edge("cold");
        Recorder.BeginBlock("exit");
        Recorder.AppendFlush(Sink, "", ResidencyBoundarySync::Full, true);
        Recorder.BeginBlock("cold");
        Recorder.AppendFlush(Sink, "", ResidencyBoundarySync::Full, true);
    }
    // Nothing happens between begin and end, so the target receives the block's state unchanged.
    // Accesses made in between would belong to the edge alone.
    void Edge(const char* target) {
        Recorder.BeginEdge(target);
        Recorder.EndEdge();
    }
    std::string Sink;
};

// BeginBlock resets the dirty set to the block's entry state, so with no writes before the flush
// the returned text shows exactly what was dirty on entry. The helper can be called for several
// blocks in turn.
std::string ExitFlushOf(RegisterResidency& real, const char* block) {
    real.BeginBlock(block);
    std::string out;
    real.AppendFlush(out, "    ", ResidencyBoundarySync::Full, true);
    return out;
}

TEST(RegisterResidency, DirtyStateFollowsEdgesIntoJoinsAndNotIntoOtherArms) {
    Diamond d;
    EXPECT_TRUE(d.Sink.empty()) << "a recorder writes no text";
    RegisterResidency real = d.Recorder.Snapshot();
    ASSERT_TRUE(real.SolvedEntryStates().has_value());
    // One bit per register, and labels are looked up without regard to case. The join is a union:
    // r3 is dirty on the path through "then" only, but leaving it out would lose that write.
    EXPECT_EQ(real.SolvedEntryStates()->at("EXIT").Gprs, 1u << 3);
    EXPECT_EQ(real.SolvedEntryStates()->at("cold").Gprs, 0u);
    EXPECT_EQ(ExitFlushOf(real, "exit"), "    ZrqSyncGpr(ctx->gpr[3], r3);\n");
    EXPECT_EQ(ExitFlushOf(real, "cold"), "");
    // r4 is never written but still needs its local and its entry load, because reads use the
    // local too.
    EXPECT_EQ(real.DeclaredLocalNames(), (std::vector<std::string>{"r3", "r4"}));
    std::string loads;
    real.AppendEntryLoads(loads);
    EXPECT_EQ(loads, "    uint32_t r3 = ctx->gpr[3];\n    uint32_t r4 = ctx->gpr[4];\n");
}

// Without a known predecessor nothing can be assumed clean, so the entry state is the whole set
// written anywhere in the body, here r5 and cr.
TEST(RegisterResidency, BlocksThatNoEdgeReachesStartWithEveryWrittenRegisterDirty) {
    RegisterResidency recorder = RegisterResidency::CreateRecorder("entry");
    recorder.BeginBlock("entry");
    recorder.Gpr(5, true);
    recorder.Cr(true);
    recorder.BeginBlock("orphan");
    RegisterResidency real = recorder.Snapshot();
    EXPECT_EQ(ExitFlushOf(real, "orphan"), "    ZrqSyncGpr(ctx->gpr[5], r5);\n    ctx->cr = cr;\n");
    // A label that was never recorded starts from the written set as well.
    EXPECT_EQ(ExitFlushOf(real, "unknown"), "    ZrqSyncGpr(ctx->gpr[5], r5);\n    ctx->cr = cr;\n");
}

TEST(RegisterResidency, FlushesBeforeCallsCleanTheirRegistersUntilTheNextWrite) {
    RegisterResidency recorder = RegisterResidency::CreateRecorder("b");
    recorder.BeginBlock("b");
    recorder.Gpr(3, true);
    recorder.Gpr(5, true);
    recorder.Ctr(true);
    RegisterResidency real = recorder.Snapshot();
    real.BeginBlock("b");
    // The writes are repeated because dirty state belongs to the current pass; the snapshot
    // carries over which registers have locals and the solved entry states, not the recorder's
    // position.
    real.Gpr(3, true);
    real.Gpr(5, true);
    real.Ctr(true);
    std::string out;
    // The final false marks a flush before a call, after which execution goes on in this body, so
    // the stored registers become clean.
    real.AppendFlush(out, "  ", ResidencyBoundarySync::Full, false);
    EXPECT_EQ(out, "  ZrqSyncGpr(ctx->gpr[3], r3);\n  ZrqSyncGpr(ctx->gpr[5], r5);\n  ctx->ctr = ctr;\n");
    out.clear();
    real.AppendFlush(out, "  ", ResidencyBoundarySync::Full, false);
    EXPECT_EQ(out, "") << "nothing was written since the first flush";
    // Only r3 is dirty again; r5 and ctr still match the context and are not stored a second time.
    real.Gpr(3, true);
    out.clear();
    real.AppendFlush(out, "  ", ResidencyBoundarySync::Full, false);
    EXPECT_EQ(out, "  ZrqSyncGpr(ctx->gpr[3], r3);\n");
}

TEST(RegisterResidency, ExitFlushLeavesTheStateAndReloadsDirtyTheVolatilesTheyDoNotRead) {
    RegisterResidency recorder = RegisterResidency::CreateRecorder("b");
    recorder.BeginBlock("b");
    recorder.Gpr(5, true);
    recorder.Gpr(14, true);
    // Read only, so r4 has a local that can be reloaded but is never flushed.
    recorder.Gpr(4, false);
    RegisterResidency real = recorder.Snapshot();
    real.BeginBlock("b");
    real.Gpr(5, true);
    real.Gpr(14, true);
    std::string out;
    real.AppendFlush(out, "", ResidencyBoundarySync::Full, true);
    EXPECT_EQ(out, "ZrqSyncGpr(ctx->gpr[5], r5);\nZrqSyncGpr(ctx->gpr[14], r14);\n");
    out.clear();
    // An exit ends just one path, so its flush must not make registers look clean to code emitted
    // later in the block. Repeating it gives the same stores.
    real.AppendFlush(out, "", ResidencyBoundarySync::Full, true);
    EXPECT_EQ(out, "ZrqSyncGpr(ctx->gpr[5], r5);\nZrqSyncGpr(ctx->gpr[14], r14);\n") << "an exit flush marks nothing clean";

    // A call whose contract neither reads nor writes r5: flushed registers turn clean,
    // then r5 (volatile, not reloaded) counts as dirty again while r14 stays clean.
    GuestAbiContract nothing;
    ResidencyBoundarySync call = ResidencyBoundarySync::FromCalleeContract(nothing);
    out.clear();
    real.AppendFlush(out, "", ResidencyBoundarySync::Full, false);
    // The reload follows the flush because it adjusts the state the flush leaves: reversed, the
    // flush would clear r5's dirty mark again.
    real.AppendReload(out, "", call);
    EXPECT_EQ(out, "ZrqSyncGpr(ctx->gpr[5], r5);\nZrqSyncGpr(ctx->gpr[14], r14);\n") << "the contract reloads nothing";
    out.clear();
    real.AppendFlush(out, "", ResidencyBoundarySync::Full, true);
    EXPECT_EQ(out, "ZrqSyncGpr(ctx->gpr[5], r5);\n");

    GuestAbiContract writesR4;
    writesR4.GprPossibleWriteMask = 1u << 4;
    out.clear();
    // Reloads are limited to what the contract may write and the body has in a local, here bit 4
    // alone.
    real.AppendReload(out, "    ", ResidencyBoundarySync::FromCalleeContract(writesR4));
    EXPECT_EQ(out, "    r4 = ctx->gpr[4];\n");
}

TEST(RegisterResidency, WholeRegistersFlushAndReloadAsAssignments) {
    RegisterResidency recorder = RegisterResidency::CreateRecorder("b");
    recorder.BeginBlock("b");
    recorder.Cr(true);
    recorder.Ctr(true);
    recorder.Xer(true);
    // FprStorage stands for the whole register, so it is copied as f2, while FprScalar gives f2.d,
    // one member of it.
    recorder.FprStorage(2, true);
    RegisterResidency real = recorder.Snapshot();
    real.BeginBlock("orphan");  // no edge reaches it: every written register starts dirty
    std::string out;
    real.AppendFlush(out, "", ResidencyBoundarySync::Full, true);
    real.AppendReload(out, "", ResidencyBoundarySync::Full);
    // Both directions use the same order, float registers before cr, ctr and xer. The flush has to
    // come first, or the reload would overwrite locals not yet stored.
    EXPECT_EQ(out,
              "ctx->fpr[2] = f2;\nctx->cr = cr;\nctx->ctr = ctr;\nctx->xer = xer;\n"
              "f2 = ctx->fpr[2];\ncr = ctx->cr;\nctr = ctx->ctr;\nxer = ctx->xer;\n");
    std::string loads;
    real.AppendEntryLoads(loads);
    EXPECT_EQ(loads, "    PPC_FPR f2 = ctx->fpr[2];\n    uint32_t cr = ctx->cr;\n    uint32_t ctr = ctx->ctr;\n"
                     "    uint32_t xer = ctx->xer;\n");
}

TEST(RegisterResidency, EdgeWritesReachTheTargetButNotTheBlock) {
    RegisterResidency recorder = RegisterResidency::CreateRecorder("a");
    recorder.BeginBlock("a");
    recorder.FprScalar(1, false);
    // The write falls between BeginEdge and EndEdge, so it makes f1 dirty on entry to "b" only.
    // The edge to "c" starts again from the block's own state, where f1 was merely read.
    recorder.BeginEdge("b");
    recorder.FprScalar(1, true);  // a paired-state conversion on the edge
    recorder.EndEdge();
    recorder.BeginEdge("c");
    recorder.EndEdge();
    recorder.BeginBlock("b");
    recorder.BeginBlock("c");
    RegisterResidency real = recorder.Snapshot();
    EXPECT_EQ(real.SolvedEntryStates()->at("b").Fprs, 1u << 1);
    EXPECT_EQ(real.SolvedEntryStates()->at("c").Fprs, 0u);
    // The block's transfer stays empty, since a read changes nothing and the write is kept with
    // the edge.
    EXPECT_EQ(real.RecordedBlock("A")->Transfer, Transfer{});
}

TEST(RegisterResidency, AlternativesJoinTheirWritesAndOnlyCommonFlushes) {
    RegisterResidency r = RegisterResidency::CreateRecorder("a");
    r.BeginBlock("a");
    r.Gpr(3, true);
    r.Gpr(4, true);
    std::string out;
    // At run time just one of the alternatives is taken. A register written on either may be dirty
    // afterwards, but it is clean only if both flushed it. Here r3 and r4 are flushed on the first
    // path alone, so the written set is r3, r4 and r6 and the flushed set is empty.
    r.BeginAlternatives();
    r.AppendFlush(out, "", ResidencyBoundarySync::Full, false);  // first path flushes everything
    r.NextAlternative();
    r.Gpr(6, true);  // second path writes r6 and flushes nothing
    r.EndAlternatives();
    const Transfer& t = r.RecordedBlock("a")->Transfer;
    EXPECT_EQ(t.Written.Gprs, (1u << 3) | (1u << 4) | (1u << 6));
    EXPECT_EQ(t.Flushed.Gprs, 0u);
}

TEST(RegisterResidency, TheRealPassRefusesWhatRecordingDidNotLocalize) {
    RegisterResidency recorder = RegisterResidency::CreateRecorder("a");
    recorder.BeginBlock("a");
    recorder.Gpr(3, false);
    recorder.FprScalar(2, true);
    recorder.Ctr(false);
    RegisterResidency real = recorder.Snapshot();
    // Turns a refusal into its message and success into "no error", so that both outcomes can be
    // compared as text.
    auto message = [&](auto access) -> std::string {
        try {
            access();
        } catch (const TranslatorError& error) {
            return error.what();
        }
        return "no error";
    };
    EXPECT_EQ(message([&] { real.Gpr(3, true); }), "Register residency did not localize r3 for this function body.");
    EXPECT_EQ(message([&] { real.Gpr(9, false); }), "Register residency did not localize r9 for this function body.");
    EXPECT_EQ(message([&] { real.FprStorage(7, false); }), "Register residency did not localize f7 for this function body.");
    EXPECT_EQ(message([&] { real.Ctr(true); }), "Register residency did not localize ctr for this function body.");
    EXPECT_EQ(message([&] { real.Xer(false); }), "Register residency did not localize xer for this function body.");
    EXPECT_EQ(message([&] { real.Cr(false); }), "Register residency did not localize cr for this function body.");
    // This write was recorded, so it passes and yields the scalar member of the local.
    EXPECT_EQ(real.FprScalar(2, true), "f2.d");

    // The clash is reported in declaration order, r3 before ctr, not in the order of the given
    // list; tmp is no residency name and is left out.
    EXPECT_EQ(message([&] { RegisterResidency::RequireResidencyNamesAreFree(real, 0x80001234u, {"tmp", "ctr", "r3"}); }),
              "Register residency local name(s) r3, ctr collide with an existing local in 0x80001234.");
    // Names are compared exactly: R3 differs from r3, and f2.d is not the local name f2.
    EXPECT_EQ(message([&] { RegisterResidency::RequireResidencyNamesAreFree(real, 0x80001234u, {"R3", "f2.d"}); }),
              "no error");
}

TEST(ResidencyBoundarySync, HelperEffectsAndCalleeContracts) {
    GuestHelperEffect readsR3;
    readsR3.GprReadMask = 1u << 3;
    ResidencyBoundarySync s = ResidencyBoundarySync::FromHelperEffect(readsR3);
    EXPECT_EQ(s.FlushGprMask, 1u << 3);
    EXPECT_EQ(s.ReloadGprMask, 0u);
    GuestHelperEffect writes;
    writes.GprWriteMask = 1u << 4;
    writes.CrWriteMask = 0x80;
    writes.ReadsXer = true;
    // A register that is only read is flushed and not reloaded, as xer here. A written one is in
    // both sets: r4 and cr are flushed before the helper and reloaded after it.
    s = ResidencyBoundarySync::FromHelperEffect(writes);
    EXPECT_EQ(s, (ResidencyBoundarySync{1u << 4, 0, true, false, 1u << 4, 0, true, false, true, false}));

    GuestAbiContract nothing;
    // Even an empty contract flushes r1, the stack pointer (mask 0x2), and xer, but reloads
    // nothing.
    EXPECT_EQ(ResidencyBoundarySync::FromCalleeContract(nothing),
              (ResidencyBoundarySync{0x2u, 0, false, false, 0, 0, false, false, true, false}));
    GuestAbiContract complete;
    complete.BoundaryFlags = GuestCallBoundaryFlags::RequiresCompleteContext;
    EXPECT_TRUE(ResidencyBoundarySync::FromCalleeContract(complete).IsFull());
    GuestAbiContract some;
    some.FprReadBeforeWriteMask = 1u << 1;
    some.FprPossibleWriteMask = 1u << 2;
    some.MayWriteCtr = true;
    some.MayWriteXer = true;
    some.CrPossibleWriteMask = 1;
    // A possible write may not happen, and the reload would then fetch an old value unless the
    // local was stored first. So the float flush mask is f1 read plus f2 written, 0x2 | 0x4 = 0x6,
    // while the reload mask is f2 alone, 0x4.
    EXPECT_EQ(ResidencyBoundarySync::FromCalleeContract(some),
              (ResidencyBoundarySync{0x2u, 0x6u, true, true, 0, 0x4u, true, true, true, true}));

    // WithFpr returns a changed copy and leaves s as it was; adding the same register twice has no
    // further effect.
    EXPECT_EQ(s.WithFpr(1).WithFpr(1), s.WithFpr(1));
    EXPECT_EQ(s.WithFpr(1).FlushFprMask, 2u);
    EXPECT_TRUE(ResidencyBoundarySync{}.IsEmpty());
    EXPECT_FALSE(ResidencyBoundarySync::Full.IsEmpty());
}

// Only the reload side loses the destination; its flush stays. Matching ignores case and the
// version suffix. A CR field such as cr0_2 is not the whole cr, so the reload of cr remains, as it
// does for names without a local such as lr.
TEST(ResidencyBoundarySync, TheCallDestinationIsNotReloaded) {
    const ResidencyBoundarySync full = ResidencyBoundarySync::Full;
    struct Case {
        const char* Destination;
        ResidencyBoundarySync Expected;
    };
    ResidencyBoundarySync noR4 = full, noF31 = full, noCr = full, noCtr = full, noXer = full;
    noR4.ReloadGprMask &= ~(1u << 4);
    noF31.ReloadFprMask &= ~(1u << 31);
    noCr.ReloadsCr = false;
    noCtr.ReloadsCtr = false;
    noXer.ReloadsXer = false;
    const Case cases[] = {
        {"r4_7", noR4}, {"R4", noR4}, {"f31_2", noF31}, {"CR_3", noCr}, {"ctr", noCtr}, {"xer_1", noXer},
        {"cr0_2", full}, {"", full}, {"r32", full}, {"tmp_5", full}, {"lr", full},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResidencyBoundarySync::ExcludeDestinationFromReload(full, c.Destination), c.Expected) << c.Destination;
    EXPECT_TRUE(full.IsFull()) << "the given sync is unchanged";
}

TEST(ResidencyBoundarySync, DirectCallsUseTheContractOnlyUnderAResidency) {
    GuestAbiContractMap contracts{{0x80002000u, GuestAbiContract{}}};
    // With no residency installed there are no locals to narrow the sync for, so even a known
    // contract gives the full one.
    EXPECT_TRUE(ResidencyBoundarySync::ResolveDirectCallBoundarySync(0x80002000u, &contracts).IsFull());
    test::ResidentScope resident;
    EXPECT_EQ(ResidencyBoundarySync::ResolveDirectCallBoundarySync(0x80002000u, &contracts).FlushGprMask, 0x2u);
    // A callee without a contract, or a missing map, falls back to the full sync, because nothing
    // is known about what the call reads or writes.
    EXPECT_TRUE(ResidencyBoundarySync::ResolveDirectCallBoundarySync(0x80003000u, &contracts).IsFull());
    EXPECT_TRUE(ResidencyBoundarySync::ResolveDirectCallBoundarySync(0x80002000u, nullptr).IsFull());
}

}  // namespace
}  // namespace recomp
