#include <csignal>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "guest_abi/guest_abi.h"

// A traits header line as a shard writes it, and the function it names.
ZRQ_TRANSLATED_TRAIT(80100000, func_80100000, 0x0000C000u);

namespace {

// Each function leaves its mark in r3 so a test sees which implementation ran.
std::vector<uint32_t> g_calls;
void Mark(CpuContext* ctx, uint32_t id) {
    g_calls.push_back(id);
    ctx->gpr[3] = id;
}

}  // namespace

extern "C" void func_80100000(CpuContext* ctx) { Mark(ctx, 1); }

// A two-output state-free entry returns its values in register order; callers index them.
extern "C" ZrqStateFreeResult2 TwoOutputs(uint32_t a, PPC_FPR f) {
    return {static_cast<uint64_t>(a + 1), f.raw};
}

namespace {

void BaseA(CpuContext* ctx) { Mark(ctx, 0xA0); }
void BaseB(CpuContext* ctx) { Mark(ctx, 0xB0); }
void BaseC(CpuContext* ctx) { Mark(ctx, 0xC0); }
void NativeB(CpuContext* ctx) { Mark(ctx, 0xB1); }
void OverrideC(CpuContext* ctx) { Mark(ctx, 0xC1); }
void LateD(CpuContext* ctx) { Mark(ctx, 0xD0); }
void LateE(CpuContext* ctx) { Mark(ctx, 0xE0); }
void NativeE(CpuContext* ctx) { Mark(ctx, 0xE1); }
void FarAway(CpuContext* ctx) { Mark(ctx, 0xF0); }
void SmallG(CpuContext* ctx) { Mark(ctx, 0x60); }
void SmallH(CpuContext* ctx) { Mark(ctx, 0x70); }
void NativeH(CpuContext* ctx) { Mark(ctx, 0x71); }
void LeafP(CpuContext* ctx) { Mark(ctx, 0x80); }
void LeafQ(CpuContext* ctx) { Mark(ctx, 0x90); }
void NativeQ(CpuContext* ctx) { Mark(ctx, 0x91); }
void LateR(CpuContext* ctx) { Mark(ctx, 0xA8); }
void NativeR(CpuContext* ctx) { Mark(ctx, 0xA9); }

// Records exactly as a registration shard writes them.
const BulkTranslatedFunctionRecord kRecords[] = {
    {0x80100000u, "func_80100000", &func_80100000, FunctionKind::BaseTranslated, false, 0x0000C000u, 0u, 0ull, false},
    {0x80110000u, "base_a", &BaseA, FunctionKind::BaseTranslated, true, 0x00000000u, 0u, 0ull, false},
    {0x80110004u, "base_b", &BaseB, FunctionKind::BaseTranslated, true, 0x00000000u, 0u, 0ull, true},
    {0x80112000u, "base_c", &BaseC, FunctionKind::BaseTranslated, true, 0x00000000u, 0u, 0ull, false},
    // Their registrations say they touch only r0 to r13, CR, CTR and XER.
    {0x80114000u, "small_g", &SmallG, FunctionKind::BaseTranslated, true, 0x00000000u, 1u, 0ull, false},
    {0x80114004u, "small_h", &SmallH, FunctionKind::BaseTranslated, true, 0x00000000u, 1u, 0ull, false},
    {0x80116000u, "leaf_p", &LeafP, FunctionKind::BaseTranslated, true, 0x00000000u, 1u, 0ull, false},
    {0x80116004u, "leaf_q", &LeafQ, FunctionKind::BaseTranslated, true, 0x00000000u, 1u, 0ull, false},
    // Far below the others: the dispatcher's flat index must not stretch to cover it.
    {0x10000000u, "far_away", &FarAway, FunctionKind::BaseTranslated, true, 0x00000000u, 0u, 0ull, false},
};
const BulkTranslatedFunctionRegistrar kRegistrar(kRecords, std::size(kRecords));
// The indirect table of the same program: entries at 0x80110000, 0x80110004 and
// 0x80112000 give segment 0x80 pages 0x110 to 0x112, the middle one empty; the entry at
// 0x80112000 is a translated override.
const RawDispatchRecord kEntries[] = {
    {0x80110000u, &BaseA, 0x00000000u, false},
    {0x80110004u, &BaseB, 0x00000000u, false},
    {0x80112000u, &OverrideC, 0xFFFFC000u, false},
};
const StaticIndirectDispatchPage kPages_80[] = {
    {0u, 2u, 0u},
    {0u, 0u, 0u},
    {2u, 1u, 0u},
};
StaticIndirectDispatchSegment MakeSegment(uint32_t s) {
    if (s == 0x80) return {kPages_80, 0x110u, 3u};
    return {nullptr, 0u, 0u};
}
struct Segments {
    StaticIndirectDispatchSegment rows[256];
    Segments() {
        for (uint32_t s = 0; s < 256; ++s) rows[s] = MakeSegment(s);
    }
};
const Segments kSegments;
const StaticIndirectDispatchTable kTable{"base", kSegments.rows, kEntries, std::size(kEntries)};
const StaticIndirectDispatchTableRegistrar kTableRegistrar(&kTable);

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override { g_calls.clear(); }
    CpuContext ctx{};
};

TEST_F(Dispatch, DirectAndIndirectCallsReachTheRegisteredFunction) {
    InvokeDirectCpu<0x80110000u>(&ctx);
    InvokeIndirectCpu(0x80110000u, &ctx);
    InvokeIndirectJump(0x80100000u, &ctx);
    // The branch unit drops the two low bits of CTR and LR.
    InvokeIndirectCpu(0x80110003u, &ctx);
    InvokeIndirectJump(0x80100001u, &ctx);
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{0xA0, 0xA0, 1, 0xA0, 1}));
    EXPECT_EQ(ZrqLookupGuestFunction(0x80110000u), &BaseA);
    EXPECT_EQ(ZrqLookupGuestFunction(0x80110008u), nullptr);
}

TEST_F(Dispatch, TheReturnSentinelEndsTheCallWithoutRunningAnything) {
    InvokeIndirectJump(kZrqReturnSentinel, &ctx);
    InvokeIndirectCpu(kZrqReturnSentinel, &ctx);
    InvokeIndirectCpu(kZrqReturnSentinel | 3u, &ctx);
    EXPECT_TRUE(g_calls.empty());
}

// Under Linux the call would fetch from guest memory that holds no code (SIGILL), or from
// no memory at all (SIGSEGV).
TEST_F(Dispatch, ACallOfAnUnregisteredAddressStopsNamesItAndEndsByLinuxsSignal) {
    ASSERT_TRUE(Memory::Initialize(0x80000000u, 0x01000000u));
    EXPECT_EXIT(InvokeDirectCpu<0x80DEAD00u>(&ctx), ::testing::KilledBySignal(SIGILL),
                "call to guest address 0x80DEAD00, where no function");
    EXPECT_EXIT(InvokeIndirectCpu(0x8000BEEFu, &ctx), ::testing::KilledBySignal(SIGILL), "0x8000BEEC")
        << "the branch target, word-aligned";
    EXPECT_EXIT(InvokeIndirectCpu(0x00000100u, &ctx), ::testing::KilledBySignal(SIGSEGV),
                "call to guest address 0x00000100, where no function");
}

TEST_F(Dispatch, ANativeReplacementWinsWhateverTheOrderAndEndsBaseActivity) {
    EXPECT_TRUE(IsBaseTranslatedCpuTargetActive<0x80110000u>());
    // base_b asked callers to stay dynamic: never active for state-free calls.
    EXPECT_FALSE(IsBaseTranslatedCpuTargetActive<0x80110004u>());
    // A direct call site resolves its slot before the override arrives; the override
    // must still be what it runs afterwards.
    InvokeDirectCpu<0x80110004u>(&ctx);
    ZrqRegisterNativeFunction(0x80110004u, &NativeB, "native_b");
    InvokeDirectCpu<0x80110004u>(&ctx);
    InvokeIndirectCpu(0x80110004u, &ctx);
    // A later base registration does not displace the native one.
    const BulkTranslatedFunctionRecord late[] = {
        {0x80110004u, "base_b", &BaseB, FunctionKind::BaseTranslated, true, 0u, 0u, 0ull, false}};
    BulkTranslatedFunctionRegistrar again(late, 1);
    InvokeIndirectCpu(0x80110004u, &ctx);
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{0xB0, 0xB1, 0xB1, 0xB1}));
    EXPECT_FALSE(IsBaseTranslatedCpuTargetActive<0x80110004u>());
    EXPECT_FALSE(IsBaseTranslatedCpuTargetActive<0x80DEAD04u>()) << "nothing registered";
}

// One call site whose target changes from call to call, and targets whose function
// changes between calls: every call runs what is in force at its target at that moment,
// whether the address was registered before the first indirect call or after it, near
// the others or far from them.
TEST_F(Dispatch, AnIndirectCallRunsWhatIsInForceAtItsTargetAtThatMoment) {
    ASSERT_TRUE(Memory::Initialize(0x80000000u, 0x01000000u));
    const uint32_t targets[] = {0x80110000u, 0x80112000u, 0x80110000u, 0x10000000u, 0x80112000u};
    for (uint32_t target : targets) InvokeIndirectCpu(target, &ctx);
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{0xA0, 0xC1, 0xA0, 0xF0, 0xC1}));
    const ZrqDispatch::FlatIndex* flat = ZrqDispatch::g_flatIndex.load();
    ASSERT_NE(flat, nullptr) << "built by the first indirect call";
    EXPECT_LT(flat->words, ZrqDispatch::kFlatIndexMaxSpan / 4);

    // Between two registered functions, nothing yet: the call stops as before.
    EXPECT_EXIT(InvokeIndirectCpu(0x80111004u, &ctx), ::testing::KilledBySignal(SIGILL),
                "call to guest address 0x80111004, where no function");
    g_calls.clear();
    const BulkTranslatedFunctionRecord late[] = {
        {0x80111004u, "late_d", &LateD, FunctionKind::BaseTranslated, true, 0u, 0u, 0ull, false},
        {0x80111008u, "late_e", &LateE, FunctionKind::BaseTranslated, true, 0u, 0u, 0ull, false},
        {0x20000000u, "later_far", &FarAway, FunctionKind::BaseTranslated, true, 0u, 0u, 0ull, false},
    };
    BulkTranslatedFunctionRegistrar registrar(late, std::size(late));
    InvokeIndirectCpu(0x80111004u, &ctx);
    InvokeIndirectCpu(0x80111008u, &ctx);
    InvokeIndirectCpu(0x20000000u, &ctx);
    // The function at a target called before is replaced: the next call runs the new one.
    ZrqRegisterNativeFunction(0x80111008u, &NativeE, "native_e");
    InvokeIndirectCpu(0x80111008u, &ctx);
    InvokeIndirectCpu(0x80111004u, &ctx);
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{0xD0, 0xE0, 0xF0, 0xE1, 0xD0}));
}

// A site that kept r14 to r31 and the FPRs in its locals calls only a target whose
// registration says it touches none of them, and only while that translation is in force;
// for any other the site syncs everything and calls as usual.
TEST_F(Dispatch, AVolatileGprSiteCallsOnlyTheTranslationsWhoseFootprintFits) {
    InvokeIndirectCpu(0x80110000u, &ctx);  // the first indirect call builds the flat index
    g_calls.clear();
    EXPECT_TRUE(InvokeIndirectVolatileGprs(0x80114000u, &ctx));
    EXPECT_TRUE(InvokeIndirectVolatileGprs(0x80114003u, &ctx)) << "the branch target, word-aligned";
    EXPECT_FALSE(InvokeIndirectVolatileGprs(0x80110000u, &ctx)) << "a footprint of 0 says nothing";
    EXPECT_FALSE(InvokeIndirectVolatileGprs(kZrqReturnSentinel, &ctx));
    EXPECT_FALSE(InvokeIndirectVolatileGprs(0x80114008u, &ctx)) << "nothing there: the full path reports it";
    EXPECT_FALSE(InvokeIndirectVolatileGprs(0x10000000u, &ctx)) << "outside the flat index";
    EXPECT_TRUE(InvokeIndirectVolatileGprs(0x80114004u, &ctx));
    // A native replacement's registers are unknown, whatever registers after it.
    ZrqRegisterNativeFunction(0x80114004u, &NativeH, "native_h");
    EXPECT_FALSE(InvokeIndirectVolatileGprs(0x80114004u, &ctx));
    const BulkTranslatedFunctionRecord late[] = {
        {0x80114004u, "small_h", &SmallH, FunctionKind::BaseTranslated, true, 0u, 1u, 0ull, false}};
    BulkTranslatedFunctionRegistrar again(late, 1);
    EXPECT_FALSE(InvokeIndirectVolatileGprs(0x80114004u, &ctx));
    InvokeIndirectCpu(0x80114004u, &ctx);
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{0x60, 0x60, 0x70, 0x71}));
}

// A computed call that found a leaf in its table runs that leaf's translation in place only
// for its address and while the dispatcher would call that same translation there.
TEST_F(Dispatch, AComputedCallRunsALeafInPlaceOnlyWhileItsBaseTranslationIsInForce) {
    EXPECT_TRUE(IsIndirectTargetBaseTranslated<0x80116000u>(0x80116000u));
    EXPECT_TRUE(IsIndirectTargetBaseTranslated<0x80116000u>(0x80116003u)) << "the branch target, word-aligned";
    EXPECT_FALSE(IsIndirectTargetBaseTranslated<0x80116000u>(0x80116004u)) << "another target";
    EXPECT_FALSE(IsIndirectTargetBaseTranslated<0x80116000u>(kZrqReturnSentinel));
    EXPECT_FALSE(IsIndirectTargetBaseTranslated<0x80110004u>(0x80110004u)) << "registered to stay dynamic";
    EXPECT_FALSE(IsIndirectTargetBaseTranslated<0x80112000u>(0x80112000u)) << "a translated override is in force";
    EXPECT_FALSE(IsIndirectTargetBaseTranslated<0x80116008u>(0x80116008u)) << "nothing registered there";
    EXPECT_TRUE(IsIndirectTargetBaseTranslated<0x80116004u>(0x80116004u));
    // Replaced natively at run time, after sites asked: they call the replacement from now on.
    ZrqRegisterNativeFunction(0x80116004u, &NativeQ, "native_q");
    EXPECT_FALSE(IsIndirectTargetBaseTranslated<0x80116004u>(0x80116004u));
    InvokeIndirectCpu(0x80116004u, &ctx);
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{0x91}));
}

// Sites keep their own copy of whether the base translation is in force. One may ask before
// the callee's shard has registered it (static initialisation order across shards is
// unspecified): the answer is no until it has, and every change after that reaches the
// copy, whichever of the two forms asked first.
TEST_F(Dispatch, ASiteThatAskedBeforeItsCalleeWasRegisteredSeesEachLaterChange) {
    EXPECT_FALSE(IsIndirectTargetBaseTranslated<0x80116010u>(0x80116010u)) << "nothing registered yet";
    EXPECT_FALSE(IsBaseTranslatedCpuTargetActive<0x80116010u>());
    const BulkTranslatedFunctionRecord late[] = {
        {0x80116010u, "late_r", &LateR, FunctionKind::BaseTranslated, true, 0u, 0u, 0ull, false}};
    BulkTranslatedFunctionRegistrar registrar(late, 1);
    EXPECT_TRUE(IsIndirectTargetBaseTranslated<0x80116010u>(0x80116010u));
    EXPECT_TRUE(IsBaseTranslatedCpuTargetActive<0x80116010u>());
    ZrqRegisterNativeFunction(0x80116010u, &NativeR, "native_r");
    EXPECT_FALSE(IsIndirectTargetBaseTranslated<0x80116010u>(0x80116010u));
    EXPECT_FALSE(IsBaseTranslatedCpuTargetActive<0x80116010u>());
    // A base registration asking callers to stay dynamic, with nothing else there.
    const BulkTranslatedFunctionRecord dynamic[] = {
        {0x80116014u, "late_s", &LateR, FunctionKind::BaseTranslated, true, 0u, 0u, 0ull, false}};
    BulkTranslatedFunctionRegistrar first(dynamic, 1);
    EXPECT_TRUE(IsBaseTranslatedCpuTargetActive<0x80116014u>());
    const BulkTranslatedFunctionRecord stay[] = {
        {0x80116014u, "late_s", &LateR, FunctionKind::BaseTranslated, true, 0u, 0u, 0ull, true}};
    BulkTranslatedFunctionRegistrar second(stay, 1);
    EXPECT_FALSE(IsBaseTranslatedCpuTargetActive<0x80116014u>()) << "asked to stay dynamic after the site asked";
    InvokeIndirectCpu(0x80116010u, &ctx);
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{0xA9}));
}

TEST_F(Dispatch, TheIndirectTableFindsEntriesThroughItsPagesAndItsOverridesWin) {
    EXPECT_EQ(FindStaticDispatchEntry(kTable, 0x80110004u), &kEntries[1]);
    EXPECT_EQ(FindStaticDispatchEntry(kTable, 0x80112000u), &kEntries[2]);
    EXPECT_EQ(FindStaticDispatchEntry(kTable, 0x80111000u), nullptr) << "empty page";
    EXPECT_EQ(FindStaticDispatchEntry(kTable, 0x80110008u), nullptr) << "not in its page's run";
    EXPECT_EQ(FindStaticDispatchEntry(kTable, 0x80113000u), nullptr) << "past the segment's last page";
    EXPECT_EQ(FindStaticDispatchEntry(kTable, 0x8010F000u), nullptr) << "before its first page";
    EXPECT_EQ(FindStaticDispatchEntry(kTable, 0x81110000u), nullptr) << "segment without pages";
    // The override in the table beats the base translation of the registration shard;
    // the table's entries that are the base translation itself leave it active.
    InvokeDirectCpu<0x80112000u>(&ctx);
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{0xC1}));
    EXPECT_FALSE(IsBaseTranslatedCpuTargetActive<0x80112000u>());
    EXPECT_TRUE(IsBaseTranslatedCpuTargetActive<0x80110000u>());
}

TEST_F(Dispatch, TraitsTellStateFreeCallSitesWhatIsKnownTranslated) {
    using Known = KnownTranslatedCpuCall<0x80100000u>;
    static_assert(Known::kAvailable && !Known::kMustRemainDynamicallyDispatchable, "the trait line");
    static_assert(Known::kNonvolatileFprWriteMask == 0x0000C000u, "the trait's mask");
    using Unknown = KnownTranslatedCpuCall<0x80100004u>;
    static_assert(!Unknown::kAvailable && Unknown::kMustRemainDynamicallyDispatchable,
                  "without a trait a callee must stay dynamic");
    Known::kEntry(&ctx);
    EXPECT_EQ(ctx.gpr[3], 1u);
    // The condition a state-free call site writes, for a callee that is available.
    const bool condition = ZrqStateFreeAbiEnabled(0x80100000u) && Known::kAvailable &&
                           !Known::kMustRemainDynamicallyDispatchable &&
                           IsBaseTranslatedCpuTargetActive<0x80100000u>();
    EXPECT_TRUE(condition);
    ZrqSetStateFreeAbiEnabled(false);
    EXPECT_FALSE(ZrqStateFreeAbiEnabled(0x80100000u));
    ZrqSetStateFreeAbiEnabled(true);
}

TEST_F(Dispatch, CallbacksRunOnTheGivenContextAndRestoreLinkAndCurrentContext) {
    CpuContext outer{};
    SetCurrentCpuContext(&outer);
    ctx.lr = 0x80001234u;
    static CpuContext* seenCurrent = nullptr;
    static uint32_t seenLr = 0;
    ZrqRegisterNativeFunction(0x80120000u,
                              [](CpuContext* c) {
                                  seenCurrent = CurrentCpuContext();
                                  seenLr = c->lr;
                                  // Returning through LR, as guest code may: a jump to the
                                  // sentinel ends the callback.
                                  InvokeIndirectJump(c->lr, c);
                              },
                              "callback");
    InvokeGuestCallback(0x80120000u, &ctx);
    EXPECT_EQ(seenCurrent, &ctx);
    EXPECT_EQ(seenLr, kZrqReturnSentinel);
    EXPECT_EQ(ctx.lr, 0x80001234u);
    EXPECT_EQ(CurrentCpuContext(), &outer);
    SetCurrentCpuContext(nullptr);
}

TEST_F(Dispatch, TwoOutputResultsAreIndexedInRegisterOrder) {
    PPC_FPR f;
    f.raw = 0x3FF0000000000000ull;
    const auto result = TwoOutputs(41, f);
    EXPECT_EQ(result[0], 42u);
    EXPECT_EQ(result[1], 0x3FF0000000000000ull);
}

}  // namespace
