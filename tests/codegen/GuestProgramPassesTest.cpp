// The IR-to-IR passes over every function of the sample guest programs, in the order the
// generator runs them: each lowered function keeps its other instructions in order and
// accounts for every guest memory access, and every resolved access lies inside a range
// resolved before it on every path.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/GqrConstantPropagation.h"
#include "analysis/RepresentationClassifier.h"
#include "analysis/SsaTransformer.h"
#include "codegen/leaf/LeafStackFprSaveRestore.h"
#include "codegen/memory_ranges/BlockGraph.h"
#include "codegen/memory_ranges/GuestMemoryRangeLowering.h"
#include "codegen/stack_slots/OverwrittenPsqStackLoads.h"
#include "driver/FunctionTranslator.h"
#include "ir/IrResolvedInstructions.h"
#include "support/GuestProgramLifting.h"

namespace recomp {
namespace {

#ifdef RECOMP_GUEST_PROGRAMS_DIR

// Quantized accesses are still plain IrCall instructions before lowering, so the lowering's own
// parser decides which calls count. What it writes to psq is dropped; only its verdict matters
// here.
bool IsMemoryAccess(const IrInstruction& instruction) {
    if (instruction.Is<IrLoad>() || instruction.Is<IrStore>()) return true;
    PsqAccess psq;
    const auto* call = instruction.As<IrCall>();
    return call != nullptr && GuestMemoryRangeLowering::TryParsePsq(*call, psq);
}

// Guest accesses an instruction makes: pairs make two.
int AccessCount(const IrInstruction& instruction) {
    // One count serves both sides of the comparison in CheckLowered. Two loads fused into a pair
    // give 1 + 1 before and 2 after, and an access the lowering left unresolved reaches the
    // default and still counts 1.
    switch (instruction.KindId()) {
        case IrKind::ResolvedLoad:
        case IrKind::ResolvedStore:
        case IrKind::ResolvedPsqLoad:
        case IrKind::ResolvedPsqStore: return 1;
        case IrKind::ResolvedLoadPair:
        case IrKind::ResolvedStorePair: return 2;
        default: return IsMemoryAccess(instruction) ? 1 : 0;
    }
}

// Range name, offset and bytes of a resolved access.
struct ResolvedUse {
    // Key into the resolutions that CheckLowered collects by destination name.
    std::string Range;
    int64_t Offset = 0;
    int64_t Bytes = 0;
};
// Gives nullopt for accesses left unresolved as well as for instructions that touch no memory, so
// only accesses through a range get the bounds and dominance checks.
std::optional<ResolvedUse> UseOf(const IrInstruction& in) {
    if (const auto* l = in.As<IrResolvedLoad>()) return ResolvedUse{l->Range(), l->RangeOffset(), l->SizeBytes()};
    if (const auto* s = in.As<IrResolvedStore>()) return ResolvedUse{s->Range(), s->RangeOffset(), s->SizeBytes()};
    if (const auto* p = in.As<IrResolvedPsqLoad>()) return ResolvedUse{p->Range(), p->RangeOffset(), p->W() == 0 ? 8 : 4};
    if (const auto* p = in.As<IrResolvedPsqStore>()) return ResolvedUse{p->Range(), p->RangeOffset(), p->W() == 0 ? 8 : 4};
    // A pair is checked as one stretch: 4-byte elements at offset 8 make 8 bytes, so the range
    // must be at least 16 long.
    if (const auto* p = in.As<IrResolvedLoadPair>()) return ResolvedUse{p->Range(), p->RangeOffset(), 2 * p->ElementSizeBytes()};
    if (const auto* p = in.As<IrResolvedStorePair>()) return ResolvedUse{p->Range(), p->RangeOffset(), 2 * p->ElementSizeBytes()};
    return std::nullopt;
}

// Totals for one program under one lowering setting. CheckLowered adds to them, except Functions,
// which the caller counts.
struct Tally {
    int Functions = 0;
    int Ranges = 0;
    // Counts instructions, not guest accesses: a pair adds one here and one to Pairs, though
    // AccessCount gives it two.
    int ResolvedAccesses = 0;
    int Pairs = 0;
};

// Compares the two functions block by block, by index. It returns void because the ASSERT macros
// need that; a failed one leaves only this call, and the test goes on with the next lowering.
void CheckLowered(const IrFunction& input, const IrFunction& lowered, Tally& tally) {
    ASSERT_EQ(lowered.Name(), input.Name());
    ASSERT_EQ(lowered.EntryLabel(), input.EntryLabel());
    ASSERT_EQ(lowered.Blocks()->size(), input.Blocks()->size());
    const BlockGraph graph = BlockGraph::Build(lowered);
    // Collected over the whole function before any use is checked, so a use in a block listed
    // ahead of its resolution's block is judged by dominance and not by list order.
    std::map<std::string, std::pair<int32_t, const IrResolveGuestMemoryRange*>> resolutions;  // range -> block
    for (size_t b = 0; b < lowered.Blocks()->size(); ++b)
        for (const IrInstructionPtr& instruction : *(*lowered.Blocks())[b].Instructions())
            if (const auto* resolve = instruction->As<IrResolveGuestMemoryRange>()) {
                // A second resolution of a name would make the lookup by name below ambiguous,
                // since the map keeps only the first.
                EXPECT_TRUE(resolutions.emplace(resolve->Destination(), std::make_pair(static_cast<int32_t>(b), resolve)).second)
                    << resolve->Destination() << " resolved twice";
                EXPECT_GE(resolve->Length(), 1);
                EXPECT_LE(resolve->Length(), 4096);
            }
    int32_t next = 0;
    // The map sorts names as text, with guest_range_10 ahead of guest_range_2, so the position in
    // the loop says nothing about the number. Instead, n distinct names are consecutive exactly
    // when guest_range_0 to guest_range_(n-1) are all present.
    for (const auto& [name, where] : resolutions) {
        (void)where;
        EXPECT_TRUE(resolutions.contains(fmt::format("guest_range_{}", next++))) << "range names are not consecutive";
    }
    tally.Ranges += static_cast<int>(resolutions.size());

    for (size_t b = 0; b < input.Blocks()->size(); ++b) {
        const IrBasicBlock& before = (*input.Blocks())[b];
        const IrBasicBlock& after = (*lowered.Blocks())[b];
        ASSERT_EQ(after.Label(), before.Label());
        std::vector<const IrInstruction*> keptBefore, keptAfter;
        int accessesBefore = 0, accessesAfter = 0;
        for (const IrInstructionPtr& i : *before.Instructions()) {
            accessesBefore += AccessCount(*i);
            if (AccessCount(*i) == 0) keptBefore.push_back(i.get());
        }
        // Filled while walking the block, so a resolution counts for a use in the same block only
        // when it stands before it.
        std::map<std::string, bool> resolvedHere;
        for (const IrInstructionPtr& i : *after.Instructions()) {
            accessesAfter += AccessCount(*i);
            if (const auto* resolve = i->As<IrResolveGuestMemoryRange>()) {
                resolvedHere[resolve->Destination()] = true;
                // Resolutions are what the lowering adds. Keeping them in keptAfter would make it
                // differ from keptBefore.
                continue;
            }
            if (std::optional<ResolvedUse> use = UseOf(*i)) {
                ++tally.ResolvedAccesses;
                tally.Pairs += i->Is<IrResolvedLoadPair>() || i->Is<IrResolvedStorePair>();
                auto found = resolutions.find(use->Range);
                // Fatal, because found is dereferenced just below.
                ASSERT_NE(found, resolutions.end()) << i->ToString();
                // The block's own index is excluded from the dominance test because a block
                // dominates itself, which would let a resolution placed after the use pass.
                const bool reached = resolvedHere.contains(use->Range) ||
                                     (found->second.first != static_cast<int32_t>(b) &&
                                      graph.Dominates(found->second.first, static_cast<int32_t>(b)));
                EXPECT_TRUE(reached) << "range used where its resolution does not dominate: " << i->ToString();
                EXPECT_GE(use->Offset, 0) << i->ToString();
                EXPECT_LE(use->Offset + use->Bytes, found->second.second->Length()) << i->ToString();
            }
            // Accesses that stayed unresolved are left out on both sides, so they are covered by
            // the count but not by the order comparison.
            if (AccessCount(*i) == 0) keptAfter.push_back(i.get());
        }
        EXPECT_EQ(accessesAfter, accessesBefore) << before.Label();
        // Every other instruction is the input's own object, in its order.
        EXPECT_EQ(keptAfter, keptBefore) << before.Label();
    }
}

class GuestProgramPasses : public ::testing::TestWithParam<const char*> {};

// Runs each function of the program's map through the passes, each pass taking the previous one's
// result, then lowers the final IR twice and checks both results against that same input.
TEST_P(GuestProgramPasses, EveryFunctionLowersSoundly) {
    const test::LiftableGuestProgram guest =
        test::LoadLiftableGuestProgram(std::string(RECOMP_GUEST_PROGRAMS_DIR) + "/" + GetParam());
    FunctionTranslator translator(guest.Image);

    Tally wide, leaf;
    int elidedLeaf = 0, elidedPsq = 0;
    for (const auto& [address, symbol] : guest.Map.NamesByAddress()) {
        SCOPED_TRACE(fmt::format("{} func_{:08X} {}", GetParam(), address, symbol));
        FunctionTranslator::LinearIr linear = translator.BuildLinearIr(address, guest.Options);
        IrFunction f = SsaTransformer().Convert(*linear.Function).Function;
        RepresentationEnvironment representations = RepresentationClassifier().Classify(f);
        const IrFunction leafElided = LeafStackFprSaveRestore::ElideLeafStackFprSaveRestore(f, representations);
        // The comparison adds 0 or 1, so this counts functions the pass changed, not saves it
        // removed. The quantized reloads below are counted the same way.
        elidedLeaf += leafElided != f;
        const IrFunction psqElided = OverwrittenPsqStackLoads::ElideOverwrittenPsqStackLoads(leafElided);
        elidedPsq += psqElided != leafElided;
        const IrFunction specialized = GqrConstantPropagation::Specialize(psqElided, nullptr, nullptr, false, false);
        // The generator's two settings: ordinary functions, and leaves with GQR entry values.
        ++wide.Functions;
        CheckLowered(specialized, GuestMemoryRangeLowering::Lower(specialized, 8, true, true), wide);
        ++leaf.Functions;
        CheckLowered(specialized, GuestMemoryRangeLowering::Lower(specialized, 2, true, false), leaf);
    }
    std::printf("[ passes  ] %s: %d functions; minimum 8: %d ranges, %d resolved accesses (%d pairs); minimum 2: %d "
                "ranges, %d resolved accesses (%d pairs); leaf FPR saves elided in %d, quantized reloads in %d\n",
                GetParam(), wide.Functions, wide.Ranges, wide.ResolvedAccesses, wide.Pairs, leaf.Ranges, leaf.ResolvedAccesses,
                leaf.Pairs, elidedLeaf, elidedPsq);
    // The programs are real compiler output with runs of loads and stores through one base.
    EXPECT_GT(leaf.Ranges, 0);
    // Compares program totals, in which a fused pair counts once, so a single function may go the
    // other way without failing here.
    EXPECT_GE(leaf.ResolvedAccesses, wide.ResolvedAccesses);
}

// Each value is appended to the guest program directory to form the path that is loaded. Without
// RECOMP_GUEST_PROGRAMS_DIR none of this is compiled and the suite has no tests.
INSTANTIATE_TEST_SUITE_P(SamplePrograms, GuestProgramPasses, ::testing::Values("small", "large"));

#endif

}  // namespace
}  // namespace recomp
