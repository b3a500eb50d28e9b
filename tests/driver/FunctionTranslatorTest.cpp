/*
 * Runs a two-function guest program through Discover, Translate and LowerCanonical and checks the
 * IR, metrics and C++ that come back. Guest words are laid out as big-endian bytes in an image, a
 * FunctionTranslator is built over it, and options decide whether the callee is inlined,
 * classified or emitted. Discover stops before classification and emission, Translate goes on to
 * them, and LowerCanonical starts from the SSA function an earlier Discover produced. Several
 * tests call one translator repeatedly with changed options or entries, so they also check that an
 * earlier answer does not leak into a later one.
 */
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "analysis/GuestAbiContractAnalyzer.h"
#include "codegen/context/CxxEmissionResult.h"
#include "core/TranslatorError.h"
#include "driver/FunctionTranslator.h"
#include "ir/IrInstructions.h"
#include "lift/LiftTestSupport.h"
#include "ppc/GuestAssembly.h"

namespace recomp {
namespace {

// The program words encode the distance between these addresses: 0x48000101 is a bl with
// displacement 0x100, so moving kCaller or kCallee apart means changing that word too.
constexpr uint32_t kRamBase = 0x80000000;
constexpr uint32_t kCaller = 0x80003000;
constexpr uint32_t kCallee = 0x80003100;

// Words by address from kCaller on; gaps are zero words.
std::shared_ptr<const ProgramImage> ImageOf(const std::map<uint32_t, uint32_t>& words) {
    // The map is sorted, so its last key sets the size: for kProgram 0x80003108 - 0x80003000 + 4 =
    // 0x10C bytes. The map must hold at least one word, and no key may lie below kCaller, because
    // the unsigned offset would wrap.
    std::vector<uint8_t> bytes((words.rbegin()->first - kCaller) + 4, 0);
    // Guest memory is big-endian, so the highest byte goes first: 0x48000101 is stored as 48 00 01
    // 01.
    for (auto [address, word] : words)
        for (int i = 0; i < 4; ++i) bytes[address - kCaller + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
    return std::make_shared<const ProgramImage>(test::ImageWithText(kRamBase, 0x10000, kCaller, std::move(bytes)));
}

// caller: bl callee; blr.  callee: addi r3, r3, 1; b 1f; 1: blr.
const std::map<uint32_t, uint32_t> kProgram = {
    {0x80003000, 0x48000101}, {0x80003004, 0x4E800020},
    {0x80003100, 0x38630001}, {0x80003104, 0x48000004}, {0x80003108, 0x4E800020},
};

// C++ is on by default, so it is turned off here for tests that look at IR and metrics. The
// options share ownership of the entry set rather than copying it, so a caller that keeps a
// mutable pointer can still change what the translator sees.
TranslationOptions OptionsWith(std::shared_ptr<const KnownFunctionEntries> known) {
    TranslationOptions options;
    options.KnownFunctionEntryPoints = std::move(known);
    options.GenerateCxx = false;
    return options;
}

// Matches on the start of the text, so a test can look for one inlined callee by address or for
// inlining in general, whatever follows in the comment.
bool HasComment(const IrFunction& function, std::string_view prefix) {
    for (const IrBasicBlock& block : *function.Blocks())
        for (const IrInstructionPtr& instruction : *block.Instructions())
            if (const auto* comment = instruction->As<IrComment>(); comment && comment->Text().starts_with(prefix))
                return true;
    return false;
}

TEST(FunctionTranslator, TranslateClassifiesAndCountsWithoutCxx) {
    FunctionTranslator translator(ImageOf(kProgram));
    TranslationOptions options = OptionsWith(std::make_shared<const KnownFunctionEntries>(KnownFunctionEntries{kCallee}));
    FunctionTranslationResult result = translator.Translate(kCaller, &options);
    EXPECT_EQ(result.EntryPoint, kCaller);
    EXPECT_EQ(result.Name, "func_80003000");
    // These are the caller's own bl and blr. The three callee instructions are counted under
    // InlinedGuestInstructions instead.
    EXPECT_EQ(result.Instructions->size(), 2u);
    EXPECT_EQ(result.CxxCode, "");
    EXPECT_FALSE(result.Emission);
    EXPECT_EQ(result.AbiClassification.Name, "func_80003000");
    // The inlined callee leaves its result in r3.
    EXPECT_EQ(ToString(result.AbiClassification.ReturnRepresentation), ToString(ValueRepresentation::UInt32));
    const TranslationMetrics& metrics = *result.Metrics;
    EXPECT_EQ(metrics.GuestInstructionCount, 2);
    EXPECT_EQ(metrics.BasicBlockCount, 1);
    EXPECT_EQ(metrics.InlinedCallSites, 1);
    EXPECT_EQ(metrics.InlinedGuestInstructions, 3);
    // Recounted from the returned IR, so the metrics have to describe the function after inlining,
    // not the two guest instructions it began with.
    int32_t irInstructions = 0;
    for (const IrBasicBlock& block : *result.LinearIr.Blocks())
        irInstructions += static_cast<int32_t>(block.Instructions()->size());
    EXPECT_EQ(metrics.IrInstructionCount, irInstructions);
    EXPECT_EQ(metrics.IrBlockCount, static_cast<int32_t>(result.LinearIr.Blocks()->size()));
    // A stage that did not run reports exactly zero. Stages that did run have times that vary, so
    // the next check compares them by order.
    EXPECT_EQ(metrics.EmissionTime, 0);
    EXPECT_GE(metrics.TotalTime, metrics.SsaTime);
    EXPECT_TRUE(HasComment(result.LinearIr, "inline leaf 0x80003100"));
}

TEST(FunctionTranslator, DefaultOptionsAskForTheFunctionsCxx) {
    FunctionTranslator translator(ImageOf(kProgram));
    // No options means the default ones, which ask for C++.
    for (const TranslationOptions* options : {static_cast<const TranslationOptions*>(nullptr), &TranslationOptions::Default()}) {
        const FunctionTranslationResult result = translator.Translate(kCaller, options);
        ASSERT_NE(result.Emission, nullptr);
        EXPECT_NE(result.Emission->Code.find("extern \"C\" void func_80003000(CpuContext* ZRQ_RESTRICT ctx)\n{\n"),
                  std::string::npos)
            << result.Emission->Code;
        EXPECT_EQ(result.Emission->Registration.Symbol, "func_80003000");
        EXPECT_GT(result.Metrics->EmissionTime, 0);
    }
    // Discovery never asks for it.
    FunctionDiscoveryResult discovered = translator.Discover(kCaller, &TranslationOptions::Default());
    // The default options do ask for C++, so zero times here show that Discover skips both stages
    // regardless of the options.
    EXPECT_EQ(discovered.Metrics->EmissionTime, 0);
    EXPECT_EQ(discovered.Metrics->ClassificationTime, 0);
    EXPECT_GT(discovered.Metrics->GuestInstructionCount, 0);
    discovered = translator.Discover(kCaller);
    EXPECT_EQ(discovered.Name, "func_80003000");
}

TEST(FunctionTranslator, DiscoveryOnlyTranslationHasNoClassification) {
    FunctionTranslator translator(ImageOf(kProgram));
    TranslationOptions options = OptionsWith(nullptr);
    // Set together with GenerateCxx to show which one wins: no C++ comes out.
    options.DiscoveryOnly = true;
    options.GenerateCxx = true;
    options.PreferredName = "main_loop";
    FunctionTranslationResult result = translator.Translate(kCaller, &options);
    EXPECT_EQ(result.Name, "main_loop");
    EXPECT_EQ(result.CxxCode, "");
    EXPECT_FALSE(result.Emission);
    // With no classification run, the result still carries a placeholder: the preferred name and a
    // Void return, although r3 would be the result in a full translation.
    EXPECT_EQ(result.AbiClassification, (FunctionAbiClassification{"main_loop", ValueRepresentation::Void}));
    EXPECT_EQ(result.Representations->Count(), RepresentationEnvironment().Count());
}

TEST(FunctionTranslator, LeafInliningOffLeavesTheCall) {
    FunctionTranslator translator(ImageOf(kProgram));
    TranslationOptions options = OptionsWith(std::make_shared<const KnownFunctionEntries>(KnownFunctionEntries{kCallee}));
    // The entries match those of the first test, where the call was inlined, so this switch alone
    // accounts for the difference.
    options.EnableLeafInlining = false;
    FunctionDiscoveryResult result = translator.Discover(kCaller, &options);
    EXPECT_EQ(result.Metrics->InlinedCallSites, 0);
    EXPECT_EQ(result.Metrics->InlinedGuestInstructions, 0);
    EXPECT_FALSE(HasComment(result.LinearIr, "inline leaf"));
}

// A paired-single register move is a plain FPR copy: its function keeps a precise
// contract and stays a leaf the caller may inline.
TEST(FunctionTranslator, PairedSingleMoveKeepsAPreciseContract) {
    // caller: bl callee; blr.  callee: ps_mr f1, f2; blr.
    const std::map<uint32_t, uint32_t> program = {
        {0x80003000, 0x48000101}, {0x80003004, 0x4E800020}, {0x80003100, 0x10201090}, {0x80003104, 0x4E800020}};
    FunctionTranslator translator(ImageOf(program));
    TranslationOptions options = OptionsWith(std::make_shared<const KnownFunctionEntries>(KnownFunctionEntries{kCallee}));
    FunctionTranslator::LinearIr callee = translator.BuildLinearIr(kCallee, options);
    ASSERT_TRUE(callee.Function);
    GuestAbiContract contract = GuestAbiContractAnalyzer::Analyze(*callee.Function);
    EXPECT_EQ(contract.BoundaryFlags, kNoBoundaryFlags);
    // Bit n of a mask stands for register n. Reading f2 gives 1 << 2 = 4, and writing f1 gives 1
    // << 1 = 2.
    EXPECT_EQ(contract.FprReadBeforeWriteMask, 1u << 2);
    EXPECT_EQ(contract.FprPossibleWriteMask, 1u << 1);
    EXPECT_EQ(contract.GprReadBeforeWriteMask, 0u);
    EXPECT_EQ(contract.GprPossibleWriteMask, 0u);
    EXPECT_EQ(contract.CrPossibleWriteMask, 0u);
    EXPECT_FALSE(contract.MayWriteXer || contract.MayWriteLr || contract.MayWriteCtr);
    // The contract matters through its effect on the caller: the call site is inlined.
    EXPECT_EQ(translator.Discover(kCaller, &options).Metrics->InlinedCallSites, 1);
}

TEST(FunctionTranslator, ProbesAgainWhenAnAbsentAddressBecomesAnEntry) {
    FunctionTranslator translator(ImageOf(kProgram));
    // Kept as a pointer to a non-const set, so the test can add an entry between two calls while
    // the options go on pointing at the same set.
    auto known = std::make_shared<KnownFunctionEntries>(KnownFunctionEntries{kCallee});
    TranslationOptions options = OptionsWith(known);
    EXPECT_EQ(translator.Discover(kCaller, &options).Metrics->InlinedGuestInstructions, 3);
    // The callee's probe found its branch target 0x80003108 to be no entry; once it is one,
    // the branch is a tail call into another function and the callee no leaf any more.
    known->insert(0x80003108);
    // An answer remembered from the first call without regard to the absent address would still
    // give 1 here.
    EXPECT_EQ(translator.Discover(kCaller, &options).Metrics->InlinedCallSites, 0);
}

TEST(FunctionTranslator, CalleePastTheProbeBudgetIsNotInlined) {
    FunctionTranslator translator(ImageOf(kProgram));
    TranslationOptions options = OptionsWith(std::make_shared<const KnownFunctionEntries>(KnownFunctionEntries{kCallee}));
    // Three callee instructions against a probe of at most two.
    options.LeafInliningMaxCalleeInstructions = 1;
    // The second pass asks the same translator again, so the refusal has to hold on a repeated
    // request too.
    for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(translator.Discover(kCaller, &options).Metrics->InlinedCallSites, 0);
    // Three equals the callee's length, so the limit is inclusive. The refusals under the smaller
    // limit must not carry over to this call.
    options.LeafInliningMaxCalleeInstructions = 3;
    EXPECT_EQ(translator.Discover(kCaller, &options).Metrics->InlinedCallSites, 1);
}

TEST(FunctionTranslator, LowerCanonicalStartsFromSsa) {
    FunctionTranslator translator(ImageOf(kProgram));
    TranslationOptions options = OptionsWith(nullptr);
    FunctionDiscoveryResult discovered = translator.Discover(kCallee, &options);
    // The SSA function goes straight in and no guest code is decoded, which is why the instruction
    // and block lists are empty and the guest count is zero, while the IR block count comes from
    // the function passed in.
    FunctionTranslationResult lowered = translator.LowerCanonical(kCallee, discovered.Ssa.Function, options);
    EXPECT_TRUE(lowered.Instructions->empty());
    EXPECT_TRUE(lowered.Blocks->empty());
    EXPECT_EQ(lowered.LinearIr, discovered.Ssa.Function);
    EXPECT_EQ(lowered.Metrics->SsaTime, 0);
    EXPECT_EQ(lowered.Metrics->GuestInstructionCount, 0);
    EXPECT_EQ(lowered.Metrics->IrBlockCount, static_cast<int32_t>(discovered.Ssa.Function.Blocks()->size()));
    EXPECT_EQ(ToString(lowered.AbiClassification.ReturnRepresentation), ToString(ValueRepresentation::UInt32));
    // Default options replace the earlier ones because those had C++ turned off.
    const FunctionTranslationResult emitted = translator.LowerCanonical(kCallee, discovered.Ssa.Function, TranslationOptions());
    ASSERT_NE(emitted.Emission, nullptr);
    EXPECT_NE(emitted.Emission->Code.find("RECOMP_REGISTRATION base 0x80003100"), std::string::npos);
}

// The callee asked for a state-free variant: its cached body becomes the variant that
// takes and returns r3, the ordinary entry keeps an uncached body, and without its own
// symbol the emission fails.
TEST(FunctionTranslator, StateFreeLeafGetsAVariantBesideAnUncachedEntry) {
    FunctionTranslator translator(ImageOf(kProgram));
    TranslationOptions discovery = OptionsWith(nullptr);
    // Held by value, since the discovery result is a temporary, and lowered twice below with
    // different options.
    const IrFunction function = translator.Discover(kCallee, &discovery).Ssa.Function;
    TranslationOptions options;
    options.EmitStateFreeLeafVariant = true;
    // Keyed by guest entry address, so the symbol is found for the function being lowered.
    options.StateFreeCallSymbols =
        std::make_shared<const StateFreeCallSymbolMap>(StateFreeCallSymbolMap{{kCallee, "func_80003100_statefree"}});
    const FunctionTranslationResult emitted = translator.LowerCanonical(kCallee, function, options);
    ASSERT_NE(emitted.Emission, nullptr);
    ASSERT_TRUE(emitted.Emission->StateFree);
    EXPECT_EQ(emitted.Emission->StateFree->Symbol, "func_80003100_statefree");
    // r3 is bit 3, so the mask is 1 << 3 = 8, the same value the emitted marker prints as
    // gpr_in=0x00000008.
    EXPECT_EQ(emitted.Emission->StateFree->GprInputMask, 1u << 3);
    EXPECT_EQ(emitted.Emission->StateFree->Contract.GprPossibleWriteMask, 1u << 3);
    const std::string& code = emitted.Emission->Code;
    const size_t variant = code.find("extern \"C\" ZRQ_PPC_NO_INLINE uint64_t func_80003100_statefree(uint32_t native_r3");
    ASSERT_NE(variant, std::string::npos) << code;
    // The text before the variant holds the ordinary entry, so this search stops at the variant's
    // start and the next ones begin there.
    EXPECT_EQ(code.substr(0, variant).find("cached_r3"), std::string::npos) << code;
    EXPECT_NE(code.find("uint32_t cached_r3 = native_r3;", variant), std::string::npos) << code;
    EXPECT_NE(code.find("// RECOMP_STATE_FREE_ABI address=0x80003100 symbol=func_80003100_statefree gpr_in=0x00000008 "
                        "gpr_out=0x00000008",
                        variant),
              std::string::npos)
        << code;

    // The variant is still requested, but its symbol can no longer be found.
    options.StateFreeCallSymbols = nullptr;
    try {
        translator.LowerCanonical(kCallee, function, options);
        ADD_FAILURE() << "emitted without a state-free symbol";
    } catch (const TranslatorError& error) {
        // ADD_FAILURE is reached when nothing is thrown, and an exception of another type leaves
        // the test body and fails it as well.
        EXPECT_STREQ(error.what(), "Missing state-free symbol for 0x80003100.");
    }
}

}  // namespace
}  // namespace recomp
