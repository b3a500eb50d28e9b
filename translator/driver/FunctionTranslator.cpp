/*
 * Turns the guest function at an entry address into linear IR, splices small leaf callees into it,
 * converts the result to SSA and, when asked, classifies its values and emits C++. Translate
 * drives these steps in order; Discover takes the same path but stops after SSA, and
 * LowerCanonical joins at the shared last step with a function it is given. Inlining candidates
 * come from the same linear IR builder, run in probe mode, and are kept in a memo that the const
 * methods share. Addresses found unknown on the way are gathered in one log per translation, which
 * the result carries.
 */
#include "driver/FunctionTranslator.h"

#include <functional>

#include <fmt/format.h>

#include "analysis/IndirectCallInliner.h"
#include "analysis/IrCfg.h"
#include "analysis/NameTable.h"
#include "analysis/RepresentationClassifier.h"
#include "analysis/SsaTransformer.h"
#include "codegen/pipeline/CxxLinearCodeGenerator.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/GuestTargetParser.h"
#include "ir/IrArena.h"
#include "lift/PpcLifter.h"
#include "native/CompositeGuestFunctionAbiProvider.h"
#include "native/InferredGuestFunctionAbiProvider.h"
#include "ppc/PpcDisassembler.h"

namespace recomp {

namespace {

// Labels with these prefixes name paths that have no guest block; TryBuildSyntheticBlock parses
// them back, so the spelling must match the labels in the lifted code. The two call prefixes are
// followed by the branch address and the return address, link_branch_ by the return address and
// the target.
constexpr std::string_view kIndirectCtrPrefix = "indirect_ctr_";
constexpr std::string_view kCallCtrPrefix = "call_ctr_";
constexpr std::string_view kCallLrPrefix = "call_lr_";
constexpr std::string_view kLinkBranchPrefix = "link_branch_";

// A return address as the lifter writes constants: 32 bits widened with their sign.
IrValue AddressConstant(uint32_t address) { return IrValue::Imm(static_cast<int32_t>(address)); }

// Calls fall under the default: control comes back after them, so they may stand before the trace
// in AppendLoweredWithTrace.
bool IsControlTransferOrTrap(const IrInstruction& instruction) noexcept {
    switch (instruction.KindId()) {
        case IrKind::Branch:
        case IrKind::Jump:
        case IrKind::Return:
        case IrKind::IndirectJump:
        case IrKind::JumpTable:
        case IrKind::Undefined: return true;
        default: return false;
    }
}

// Collects one synthetic block through chained Add calls. Build moves the list out, so a writer
// serves a single block.
class BlockWriter {
public:
    template <typename T, typename... Args>
    BlockWriter& Add(Args&&... args) {
        instructions_.push_back(std::make_shared<const T>(std::forward<Args>(args)...));
        return *this;
    }
    IrBasicBlock Build(std::string_view label) {
        return IrBasicBlock(std::string(label),
                            std::make_shared<const std::vector<IrInstructionPtr>>(std::move(instructions_)));
    }

private:
    std::vector<IrInstructionPtr> instructions_;
};

// Cuts the text after the prefix at each '_' and keeps the first two non-empty pieces.
// "call_ctr_0x80003100_0x80003104" gives 0x80003100 and 0x80003104; reading stops after the second
// piece.
std::optional<std::pair<uint32_t, uint32_t>> ParseTwoAddressLabel(std::string_view label, std::string_view prefix) {
    if (!StartsWithIgnoreCase(label, prefix)) return std::nullopt;
    std::string_view rest = label.substr(prefix.size());
    std::string_view pieces[2];
    size_t found = 0;
    while (found < 2 && !rest.empty()) {
        size_t end = rest.find('_');
        std::string_view piece = rest.substr(0, end);
        if (!piece.empty()) pieces[found++] = piece;
        // At the last piece end is npos, and end + 1 would wrap to 0: rest would stay as it was
        // and a label with one address would yield that address twice.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    uint32_t first = 0;
    uint32_t second = 0;
    // The count is tested first, so a piece that was not filled never reaches the parser.
    if (found < 2 || !GuestTargetParser::TryParseHexAddress(pieces[0], first) ||
        !GuestTargetParser::TryParseHexAddress(pieces[1], second))
        return std::nullopt;
    return std::pair{first, second};
}

constexpr std::string_view kReturnLabel = "return";

// Case is ignored here although block labels are otherwise matched exactly, so each place that
// looks up a label has to treat "return" apart.
bool IsReturnLabel(std::string_view label) noexcept { return EqualsIgnoreCase(label, kReturnLabel); }

// The branch labels (true, then false) of every branch in order, then every jump label.
// Views into the blocks' own instructions, which stay where they are while blocks are added.
std::vector<std::string_view> ReferencedLabels(const std::vector<IrBasicBlock>& blocks, bool& branchesToReturn) {
    // Two lists keep branch labels ahead of jump labels, and that order decides the order in which
    // synthetic blocks are appended. Repeated labels stay in; BuildLinearIr skips them.
    std::vector<std::string_view> branchLabels;
    std::vector<std::string_view> jumpLabels;
    branchesToReturn = false;
    for (const IrBasicBlock& block : blocks)
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            if (const auto* branch = instruction->As<IrBranch>()) {
                for (const std::string* label : {&branch->TrueLabel(), &branch->FalseLabel()}) {
                    if (IsBlank(*label)) continue;
                    branchLabels.push_back(*label);
                    // Set by branch labels, this makes BuildLinearIr append the shared return
                    // block if no block has that label yet.
                    if (IsReturnLabel(*label)) branchesToReturn = true;
                }
            } else if (const auto* jump = instruction->As<IrJump>()) {
                if (!IsBlank(jump->TargetLabel())) jumpLabels.push_back(jump->TargetLabel());
            }
        }
    branchLabels.insert(branchLabels.end(), jumpLabels.begin(), jumpLabels.end());
    return branchLabels;
}

// A block's list is made and dropped with its instructions, so it shares their arena.
IrInstructionList Share(std::vector<IrInstructionPtr> instructions) {
    return IrArena::Make<std::vector<IrInstructionPtr>>(std::move(instructions));
}

// Counts the function as it stands at the call: in Translate after inlining and before SSA, so
// spliced callee code is included.
void CountIr(const IrFunction& function, TranslationMetrics& metrics) {
    int32_t instructions = 0;
    for (const IrBasicBlock& block : *function.Blocks()) instructions += static_cast<int32_t>(block.Instructions()->size());
    metrics.IrInstructionCount = instructions;
    metrics.IrBlockCount = static_cast<int32_t>(function.Blocks()->size());
}

// Errors that mean a callee is no inlining candidate; anything else is a real failure.
bool IsProbeRejection(const TranslatorError& error) noexcept {
    return error.Is(ErrorKind::BrokenInvariant) || error.Is(ErrorKind::InvalidArgument) ||
           error.Is(ErrorKind::NotImplemented) || error.Is(ErrorKind::ArithmeticOverflow);
}

}  // namespace

FunctionTranslator::FunctionTranslator(std::shared_ptr<const ProgramImage> image,
                                       std::shared_ptr<const IGuestFunctionAbiProvider> abiProvider)
    : image_(std::move(image)), abiProvider_(std::move(abiProvider)) {
    // Reads the member because the parameter has already been moved from. With neither image nor
    // provider the member stays null, and EmitCxx puts an empty provider in its place.
    if (!abiProvider_ && image_) abiProvider_ = std::make_shared<const InferredGuestFunctionAbiProvider>(image_);
}

FunctionTranslationResult FunctionTranslator::Translate(uint32_t entry, const TranslationOptions* options) const {
    const TranslationOptions& settings = options != nullptr ? *options : TranslationOptions::Default();
    auto metrics = std::make_shared<TranslationMetrics>();
    // Started before the first stage and handed to FinishTranslation, which reads it last, so the
    // total covers linear IR, inlining and SSA as well.
    StageClock total;
    auto probes = std::make_shared<BoundaryProbeLog>();
    LinearIr linear = BuildLinearIr(entry, settings, probes.get(), false, metrics.get());
    // Function can be dereferenced because probe mode is off: an exhausted budget raises an error
    // in BuildLinearIr instead of leaving it empty. The same log is passed on, so it gathers the
    // probes of the function and of its callees.
    IrFunction inlined = ApplyLeafInlining(entry, *linear.Function, settings, metrics.get(), probes.get());
    CountIr(inlined, *metrics);
    StageClock ssaClock;
    SsaResult ssa = SsaTransformer().Convert(inlined);
    // Runs before anything reads the SSA form, so a broken use-definition chain stops the
    // translation here rather than reaching classification or C++.
    ssa.ValidateUseDef();
    metrics->SsaTime = ssaClock.Ticks();
    FunctionTranslationResult result =
        FinishTranslation(entry, linear, std::move(inlined), std::move(ssa), settings, std::move(metrics), total);
    // FinishTranslation leaves this null because it also serves LowerCanonical, which records no
    // probes. By now inlining is over and the log is complete.
    result.BoundaryProbes = std::move(probes);
    return result;
}

// The common tail of Translate and LowerCanonical. It takes the function and its SSA form by value
// and moves them into the result, so later steps must read result.Ssa and not the parameters.
FunctionTranslationResult FunctionTranslator::FinishTranslation(uint32_t entry, const LinearIr& linear,
                                                                IrFunction function, SsaResult ssa,
                                                                const TranslationOptions& options,
                                                                std::shared_ptr<TranslationMetrics> metrics,
                                                                const StageClock& total) const {
    // Copied out before function is moved into the result below.
    std::string name = function.Name();
    FunctionTranslationResult result{
        {entry, name, linear.Instructions, linear.Blocks, std::move(function), std::move(ssa), metrics, nullptr},
        nullptr,
        {},
        "",
        nullptr};
    // Discovery gets an empty environment rather than a null one, and a Void return that is set
    // without looking at the IR. Discover drops both when it keeps only the base part.
    if (options.DiscoveryOnly) {
        metrics->TotalTime = total.Ticks();
        result.Representations = std::make_shared<const RepresentationEnvironment>();
        result.AbiClassification = FunctionAbiClassification{std::move(name), ValueRepresentation::Void};
        return result;
    }
    StageClock classification;
    auto representations =
        std::make_shared<const RepresentationEnvironment>(RepresentationClassifier().Classify(result.Ssa.Function));
    // Read before the return representation is inferred, so this time covers the classifier alone.
    metrics->ClassificationTime = classification.Ticks();
    result.Representations = representations;
    result.AbiClassification = FunctionAbiClassification{
        std::move(name), FunctionAbiClassifier::InferReturnRepresentation(result.Ssa.Function, *representations)};
    // Without GenerateCxx, Emission stays null and EmissionTime is not written.
    if (options.GenerateCxx) {
        StageClock emission;
        result.Emission = EmitCxx(entry, result.Ssa, result.AbiClassification, *representations, options);
        metrics->EmissionTime = emission.Ticks();
    }
    metrics->TotalTime = total.Ticks();
    return result;
}

FunctionDiscoveryResult FunctionTranslator::Discover(uint32_t entry, const TranslationOptions* options) const {
    // Works on a copy, so the caller's options keep their own C++ and discovery settings.
    TranslationOptions discovery = options != nullptr ? *options : TranslationOptions::Default();
    discovery.GenerateCxx = false;
    discovery.DiscoveryOnly = true;
    FunctionTranslationResult result = Translate(entry, &discovery);
    // The cast selects the base part as an rvalue, so its IR and SSA are moved out instead of
    // copied; the members added by the derived result are discarded.
    return static_cast<FunctionDiscoveryResult&&>(std::move(result));
}

FunctionTranslationResult FunctionTranslator::LowerCanonical(uint32_t entry, const IrFunction& function,
                                                             const TranslationOptions& options) const {
    auto metrics = std::make_shared<TranslationMetrics>();
    CountIr(function, *metrics);
    StageClock total;
    // The lists are empty but not null, so code that dereferences Instructions or Blocks of a
    // lowered function still works.
    LinearIr empty{std::nullopt, std::make_shared<const std::vector<PpcInstruction>>(),
                   std::make_shared<const std::vector<BasicBlock>>()};
    // The function is taken as SSA already, so just its control flow graph is built; Convert and
    // ValidateUseDef are not run.
    SsaResult ssa{function, IrCfg::Build(function)};
    TranslationOptions lowering = options;
    // With DiscoveryOnly left on, FinishTranslation would return before classification and C++,
    // which are the purpose of a lowering.
    lowering.DiscoveryOnly = false;
    return FinishTranslation(entry, empty, function, std::move(ssa), lowering, std::move(metrics), total);
}

std::shared_ptr<const CxxEmissionResult> FunctionTranslator::EmitCxx(uint32_t entry, const SsaResult& ssa,
                                                                     const FunctionAbiClassification& classification,
                                                                     const RepresentationEnvironment& representations,
                                                                     const TranslationOptions& options) const {
    std::shared_ptr<const IGuestFunctionAbiProvider> provider = abiProvider_;
    // Reached when the constructor had neither a provider nor an image to infer one from; the
    // generator is then given a provider object instead of null.
    if (provider == nullptr) provider = std::make_shared<EmptyGuestFunctionAbiProvider>();
    // The tables are passed as raw pointers borrowed from options, which must stay alive until
    // EmitWithFacts returns. A table that the options leave unset arrives as null.
    CxxEmissionInputs inputs;
    inputs.GuestAbiContracts = options.GuestAbiContracts.get();
    inputs.EmitStateFreeLeafVariant = options.EmitStateFreeLeafVariant;
    inputs.StateFreeAbiContracts = options.StateFreeAbiContracts.get();
    inputs.StateFreeCallSymbols = options.StateFreeCallSymbols.get();
    inputs.StateFreeCallSiteVariants = options.StateFreeCallSiteVariants.get();
    inputs.StateFreeEntryVariants = options.StateFreeEntryVariants.get();
    inputs.GqrEntryConstantValues = options.GqrEntryConstants.get();
    inputs.GqrCalleeWriteMasks = options.GqrCalleeWriteMasks.get();
    inputs.GqrConstantsRequireRuntimeGuard = options.GqrConstantsRequireRuntimeGuard;
    inputs.EnableLeafAbiSpillElision = options.EnableLeafAbiSpillElision;
    // Fixed to true, unlike the neighbouring switches, which follow the options.
    inputs.EnableGpuFifoBursts = true;
    inputs.EnableMemoryRangeLowering = options.EnableMemoryRangeLowering;
    inputs.EnableStackSlotElision = options.EnableStackSlotElision;
    inputs.EnableRegisterResidency = options.EnableRegisterResidency;
    inputs.EnableFlagElision = options.EnableFlagElision;
    inputs.LandingPads = options.LandingPads.get();
    return std::make_shared<const CxxEmissionResult>(
        CxxLinearCodeGenerator(std::move(provider)).EmitWithFacts(entry, ssa, classification, representations, inputs));
}

LeafInliningPolicy FunctionTranslator::PolicyFor(const TranslationOptions& options) {
    // The minimum growth and the block limits are the policy's own defaults.
    LeafInliningPolicy policy;
    // A setting of 0 or below becomes 1, so the probe budget that ResolveCandidate derives from it
    // is positive.
    policy.MaxCalleeGuestInstructions = std::max(1, options.LeafInliningMaxCalleeInstructions);
    // A negative growth limit counts as 0 percent.
    policy.MaxCallerGrowthPercent = std::max(0, options.LeafInliningMaxCallerGrowthPercent);
    policy.BlockedTargets = options.LeafInliningBlockedTargets;
    policy.AllowAcyclicMultiBlockCallees = options.LeafInliningAllowMultiBlockCallees;
    return policy;
}

IrFunction FunctionTranslator::ApplyLeafInlining(uint32_t entry, const IrFunction& function,
                                                 const TranslationOptions& options, TranslationMetrics* metrics,
                                                 BoundaryProbeLog* probes) const {
    // Off means the function comes back as a copy, with no probes recorded and the inlining counts
    // in metrics untouched.
    if (!options.EnableLeafInlining) return function;
    LeafInliningPolicy policy = PolicyFor(options);
    // The key under which candidates are remembered. It has to hold each setting that can change a
    // candidate: if one were left out, callers with different settings would share answers that
    // are right for one of them alone.
    LeafInlineMemoContext context{options.KnownFunctionEntryPoints,
                                  policy.BlockedTargets,
                                  policy.MaxCalleeGuestInstructions,
                                  policy.MaxCalleeBlocks,
                                  policy.AllowAcyclicMultiBlockCallees,
                                  policy.MaxCalleeAcyclicBlocks,
                                  options.MaxInstructions,
                                  options.MaxBytes,
                                  options.AllowUnsupportedInstructions};
    LeafInlineMemo::CalleeMap& memo = leafInlineMemo_.CalleesOf(context);
    // Answers both inlining passes below. It captures by reference, so it must not outlive this
    // call.
    const LeafInlineCandidateProvider provider = [&](uint32_t callee) {
        // No self-inlining, and nothing to remember about it.
        if (callee == entry) return LeafInlineCandidatePtr();
        LeafInlineMemo::Entry resolved = ResolveCandidate(callee, options, policy, memo);
        // The callee's candidate stands only while its own probes stay unknown, and so
        // does the caller that spliced it, or left it out.
        if (probes != nullptr)
            probes->Absorb(*resolved->Probes);
        return resolved->Candidate;
    };
    LeafInliningResult inlined = LeafFunctionInliner::Inline(function, policy, provider);
    const KnownFunctionEntries* known = options.KnownFunctionEntryPoints.get();
    // The indirect pass sees the program through these two lookups: a word of the image, or
    // nothing when its four bytes are not all inside, and whether an address is a known function
    // entry. With no known entries the second answers false for every address.
    const IndirectCallTables tables{
        [this](uint32_t address) -> std::optional<uint32_t> {
            if (!image_->Contains(address, 4)) return std::nullopt;
            return image_->ReadWord(address);
        },
        [known](uint32_t address) { return known != nullptr && known->contains(address); }};
    // Works on the output of the direct pass, so indirect calls in the code that pass returned are
    // considered too. It uses the same policy and provider, hence the same memo and probe log.
    LeafInliningResult computed = IndirectCallInliner::Inline(inlined.Function, policy, tables, provider);
    if (metrics != nullptr) {
        // Both counts are those of the direct pass.
        metrics->InlinedCallSites = inlined.InlinedCallSites;
        metrics->InlinedGuestInstructions = inlined.InlinedGuestInstructions;
    }
    return computed.Function;
}

// Finds or makes the memo entry of one callee. A refusal is an entry as well, with a null
// candidate, so a callee that cannot be inlined is not lifted again for each caller.
LeafInlineMemo::Entry FunctionTranslator::ResolveCandidate(uint32_t callee, const TranslationOptions& options,
                                                           const LeafInliningPolicy& policy,
                                                           LeafInlineMemo::CalleeMap& memo) const {
    // An entry is good while the addresses its probing found unknown are still unknown. Once one
    // of them is a known entry, the callee may end or branch differently, so it is probed anew.
    if (LeafInlineMemo::Entry entry = memo.Find(callee);
        entry && entry->Probes->IsStillValid(options.KnownFunctionEntryPoints.get()))
        return entry;

    // A log of its own, not the caller's: it is stored with the entry, so that later callers that
    // hit the memo can absorb the same probes.
    auto probes = std::make_shared<BoundaryProbeLog>();
    TranslationOptions probe = options;
    // The preferred name belongs to the caller; without this the callee's IR would carry it.
    probe.PreferredName.reset();
    // One instruction above the policy's maximum, so a callee that is too long can be told from
    // one that just fits. A maximum of 12 gives 13 instructions and 4 * 13 = 52 bytes, unless the
    // options' own budgets are smaller. The 64-bit type keeps the sum and the product from
    // overflowing.
    const int64_t limit = static_cast<int64_t>(policy.MaxCalleeGuestInstructions) + 1;
    probe.MaxInstructions = static_cast<int32_t>(std::min<int64_t>(options.MaxInstructions, limit));
    probe.MaxBytes = static_cast<int32_t>(std::min<int64_t>(options.MaxBytes, 4 * limit));
    probe.EnableLeafInlining = false;
    LeafInlineCandidatePtr candidate;
    // A rejection error or an out-of-range access leaves candidate null and goes on to the store
    // below, with the probes logged up to that point. Other translator errors propagate, and
    // nothing is remembered for the callee.
    try {
        // No metrics are passed, so lifting a callee does not overwrite the caller's counts and
        // times.
        LinearIr linear = BuildLinearIr(callee, probe, probes.get(), true);
        if (linear.Function) {
            LeafInlineRejection rejection = LeafInlineRejection::Accepted;
            candidate = LeafFunctionInliner::TryCreateCandidate(callee, *linear.Function, linear.Instructions, policy,
                                                                rejection);
        }
    } catch (const TranslatorError& error) {
        if (!IsProbeRejection(error)) throw;
    } catch (const std::out_of_range&) {
    }
    auto entry = std::make_shared<const LeafInlineMemoEntry>(LeafInlineMemoEntry{candidate, std::move(probes)});
    memo.Store(callee, entry);
    return entry;
}

FunctionTranslator::LinearIr FunctionTranslator::BuildLinearIr(uint32_t entry, const TranslationOptions& options,
                                                               BoundaryProbeLog* probeLog, bool probe,
                                                               TranslationMetrics* metrics) const {
    const KnownFunctionEntries* known = options.KnownFunctionEntryPoints.get();
    LinearIr result;

    StageClock disassemblyClock;
    // The last argument is false for a probe, which then gets no list when the budget runs out; a
    // normal translation gets an error.
    std::optional<PpcInstructionList> disassembled = PpcDisassembler::DisassembleFunctionCore(
        *image_, entry, options.MaxInstructions, options.MaxBytes, known, probeLog, !probe);
    // The probe's budget ran out: Function stays absent and both lists are empty but not null.
    // ResolveCandidate tests Function before it uses the rest.
    if (!disassembled) {
        result.Instructions = std::make_shared<const std::vector<PpcInstruction>>();
        result.Blocks = std::make_shared<const std::vector<BasicBlock>>();
        return result;
    }
    result.Instructions = *disassembled;
    const std::vector<PpcInstruction>& instructions = *result.Instructions;
    if (metrics != nullptr) {
        metrics->DisassemblyTime = disassemblyClock.Ticks();
        metrics->GuestInstructionCount = static_cast<int32_t>(instructions.size());
    }

    // The function's IR instructions are made and dropped together. A guest instruction
    // becomes a trace and one to three instructions of 100-250 bytes each.
    IrArena::Scope arena(instructions.size() * 320);

    StageClock blockClock;
    result.Blocks = std::make_shared<const std::vector<BasicBlock>>(
        BasicBlockBuilder::Build(result.Instructions, std::span<const uint32_t>(&entry, 1)));
    const std::vector<BasicBlock>& guestBlocks = *result.Blocks;
    if (metrics != nullptr) {
        metrics->BlockBuildTime = blockClock.Ticks();
        metrics->BasicBlockCount = static_cast<int32_t>(guestBlocks.size());
    }

    StageClock liftClock;
    const PpcLifter::LiftedFunction lifted =
        PpcLifter().LiftFunction(instructions, options.AllowUnsupportedInstructions, entry, known);
    if (metrics != nullptr) {
        int32_t undefined = 0;
        for (const IrInstructionPtr& instruction : lifted.Ir) undefined += instruction->Is<IrUndefined>() ? 1 : 0;
        metrics->UnsupportedInstructionCount = undefined;
        metrics->LiftTime = liftClock.Ticks();
    }

    // The lifted IR of a guest instruction: the blocks are runs of the disassembled list, so
    // its position there is the lift's index; any other instruction is found by address.
    auto irAt = [&](const PpcInstruction& instruction) {
        const PpcInstruction* found = &instruction;
        // std::less orders pointers even when they belong to different arrays, where a plain <
        // gives an unspecified result. An instruction that is a copy outside the list therefore
        // falls through to the lookup by address.
        if (std::less<const PpcInstruction*>()(found, instructions.data()) ||
            !std::less<const PpcInstruction*>()(found, instructions.data() + instructions.size())) {
            found = lifted.Index.Find(instruction.Address());
            if (found == nullptr)
                Fail(ErrorKind::BrokenInvariant,
                     fmt::format("Failed to lift instruction at 0x{:08X}", instruction.Address()));
        }
        return lifted.IrOf(static_cast<size_t>(found - instructions.data()));
    };

    std::vector<IrBasicBlock> blocks;
    // Leaves room for four blocks beyond the guest's; with more of them the vector simply grows.
    blocks.reserve(guestBlocks.size() + 4);
    for (const BasicBlock& guest : guestBlocks) {
        // Each body is allocated once, at its final size: every instruction's IR, its trace
        // and perhaps a jump to the next function.
        size_t size = 1;
        for (const PpcInstruction& instruction : guest.Instructions()) size += irAt(instruction).size() + 1;
        std::vector<IrInstructionPtr> body;
        body.reserve(size);
        for (const PpcInstruction& instruction : guest.Instructions())
            AppendLoweredWithTrace(body, irAt(instruction), CreateTrace(instruction));
        if (!guest.Instructions().empty()) {
            const PpcInstruction& last = guest.Instructions().back();
            // The block runs on into the next address. If last sits at 0x80003100, next is
            // 0x80003104. When that address was lifted with this function no jump is added. When
            // it is a known entry the jump makes the edge explicit. Otherwise the address is
            // logged, because the result would change if it became known.
            if (!last.IsIndirectExit() && !last.IsConditional() && !last.IsUnconditionalBranch()) {
                uint32_t next = last.EndAddress();
                if (!lifted.Index.Contains(next)) {
                    if (known != nullptr && known->contains(next))
                        body.push_back(IrArena::Make<IrJump>(LabelFor(next)));
                    else if (probeLog != nullptr)
                        probeLog->RecordAbsent(next);
                }
            }
        }
        blocks.emplace_back(LabelFor(guest.Start()), Share(std::move(body)));
    }

    bool branchesToReturn = false;
    // Taken before synthetic blocks are added, so labels that those blocks name themselves are not
    // collected. They must match a block by the end, or CheckBranchLabels throws.
    std::vector<std::string_view> referenced = ReferencedLabels(blocks, branchesToReturn);
    // Labels are looked up exactly, in the table the synthetic blocks consult too.
    LabelSet labels(blocks.size() + 4);
    for (const IrBasicBlock& block : blocks) labels.Intern(block.Label());
    for (std::string_view label : referenced) {
        // Intern at the end of the loop body makes a label that is referenced twice yield one
        // block. Return labels are left for the step after the loop.
        if (labels.Find(label) != LabelSet::kNone || IsReturnLabel(label)) continue;
        std::optional<IrBasicBlock> synthetic = TryBuildSyntheticBlock(label, labels);
        // A label of no recognised form still gets a block, holding just a comment, so that its
        // edge stays in the graph and the final check finds its target.
        if (synthetic)
            blocks.push_back(std::move(*synthetic));
        else
            blocks.emplace_back(std::string(label),
                                Share({std::make_shared<const IrComment>("synthetic missing target")}));
        labels.Intern(label);
    }

    bool hasReturnBlock = false;
    for (const IrBasicBlock& block : blocks) hasReturnBlock = hasReturnBlock || IsReturnLabel(block.Label());
    // Comes after the loop, so a guest or synthetic block that already bears the label in any case
    // prevents a second one.
    if (branchesToReturn && !hasReturnBlock)
        blocks.emplace_back(std::string(kReturnLabel), Share({std::make_shared<const IrReturn>(std::nullopt)}));

    std::string name = options.PreferredName ? *options.PreferredName : fmt::format("func_{:08X}", entry);
    // "entry" remains when there are no blocks at all.
    std::string entryLabel = "entry";
    if (!blocks.empty()) {
        // The first block is the fallback, not the rule: with blocks at 0x800030F0 and 0x80003100
        // and an entry of 0x80003100, the search replaces the first label with the second.
        entryLabel = blocks.front().Label();
        std::string wanted = LabelFor(entry);
        for (const IrBasicBlock& block : blocks)
            if (EqualsIgnoreCase(block.Label(), wanted)) {
                // Takes the block's own spelling, because the search ignores case while other
                // lookups are exact.
                entryLabel = block.Label();
                break;
            }
    }
    result.Function.emplace(std::move(name), std::move(entryLabel),
                            std::make_shared<const std::vector<IrBasicBlock>>(std::move(blocks)));
    // Runs on the finished function, when guest, synthetic and return blocks are all in place.
    CheckBranchLabels(*result.Function);
    return result;
}

// Works in two passes, since a branch may name a block that comes later: first the labels of all
// blocks are gathered, then each branch and jump is checked against them.
void FunctionTranslator::CheckBranchLabels(const IrFunction& function) {
    // Exact labels; the views point into the function's own blocks.
    NameTable<false> labels(function.Blocks()->size());
    bool hasReturnBlock = false;
    for (const IrBasicBlock& block : *function.Blocks()) {
        labels.InternStatic(block.Label());
        hasReturnBlock = hasReturnBlock || IsReturnLabel(block.Label());
    }
    auto check = [&](const IrBasicBlock& block, const std::string& label) {
        // Blank labels pass, as ReferencedLabels skips them too. "return" in any case passes once
        // a return block exists, since the table itself would miss another spelling.
        if (IsBlank(label) || labels.Find(label) != NameTable<false>::kNone || (hasReturnBlock && IsReturnLabel(label)))
            return;
        Fail(ErrorKind::BrokenInvariant, fmt::format("The branch label '{}' in block {} of {} names no block.", label,
                                                     block.Label(), function.Name()));
    };
    for (const IrBasicBlock& block : *function.Blocks())
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            if (const auto* branch = instruction->As<IrBranch>()) {
                check(block, branch->TrueLabel());
                check(block, branch->FalseLabel());
            } else if (const auto* jump = instruction->As<IrJump>()) {
                check(block, jump->TargetLabel());
            }
        }
}

// Blocks are named and looked up through this one format. Labels are compared exactly, so a change
// of case or width here would cut lifted branches off from their blocks.
std::string FunctionTranslator::LabelFor(uint32_t address) { return FormatAddress(address); }

std::shared_ptr<const IrTracePpc> FunctionTranslator::CreateTrace(const PpcInstruction& instruction) {
    // Built in a per-thread buffer, so the text itself is copied once, at its size.
    thread_local std::string text;
    // Assigning keeps the buffer's capacity from earlier calls on this thread and replaces their
    // text.
    text.assign(instruction.Mnemonic());
    const size_t mnemonicEnd = text.size();
    text += ' ';
    instruction.AppendOperandText(text);
    // Without operands the added blank is cut off again, so a lone mnemonic is recorded as "sync"
    // and not "sync ".
    if (IsBlank(std::string_view(text).substr(mnemonicEnd))) text.resize(mnemonicEnd);
    return IrArena::Make<IrTracePpc>(instruction.Address(), std::string_view(text), FormatAddress(instruction.Word()));
}

void FunctionTranslator::AppendLoweredWithTrace(std::vector<IrInstructionPtr>& block, const IrInstructionList& ir,
                                                IrInstructionPtr trace) {
    // A null list counts as empty, so the block then receives just the trace.
    AppendLoweredWithTrace(block, ir ? std::span<const IrInstructionPtr>(*ir) : std::span<const IrInstructionPtr>(),
                           std::move(trace));
}

// The trace is taken by value: the translator hands over the one it has just made, and
// moving it in spares a reference count taken and dropped again for each guest instruction.
void FunctionTranslator::AppendLoweredWithTrace(std::vector<IrInstructionPtr>& block,
                                                std::span<const IrInstructionPtr> ir, IrInstructionPtr trace) {
    // Index of the first transfer or trap, or the size when there is none. For assign, assign,
    // branch it is 2, and the block gets assign, assign, trace, branch; a trace placed after the
    // branch would follow the point where control has left.
    size_t split = 0;
    while (split < ir.size() && !IsControlTransferOrTrap(*ir[split])) ++split;
    block.insert(block.end(), ir.begin(), ir.begin() + static_cast<std::ptrdiff_t>(split));
    block.push_back(std::move(trace));
    block.insert(block.end(), ir.begin() + static_cast<std::ptrdiff_t>(split), ir.end());
}

// The pair is the branch's own address, then the return address.
std::optional<std::pair<uint32_t, uint32_t>> FunctionTranslator::TryParseCallLabel(std::string_view label,
                                                                                   std::string_view prefix) {
    return ParseTwoAddressLabel(label, prefix);
}

// The pair is the return address, then the target: the reverse role of the first number compared
// with a call label.
std::optional<std::pair<uint32_t, uint32_t>> FunctionTranslator::TryParseLinkBranchLabel(std::string_view label,
                                                                                         std::string_view prefix) {
    return ParseTwoAddressLabel(label, prefix);
}

// Tries the prefixed forms first and a bare address last. The result keeps the label exactly as
// given, since the branch that names it is matched by exact text.
std::optional<IrBasicBlock> FunctionTranslator::TryBuildSyntheticBlock(std::string_view label,
                                                                       const LabelSet& existingLabels) {
    const IrValueList& arguments = PpcLifter::AbiCallArguments();
    BlockWriter block;

    // The rest of the label is not read: the target is whatever ctr holds at run time.
    if (StartsWithIgnoreCase(label, kIndirectCtrPrefix))
        return block.Add<IrIndirectJump>(IrValue::Register("ctr")).Build(label);

    if (auto call = TryParseCallLabel(label, kCallCtrPrefix)) {
        auto [branch, returnAddress] = *call;
        (void)branch;
        // lr is set before the call, as the guest's call instruction does, so the callee sees its
        // return address. For "call_ctr_0x80003100_0x80003104" that is 0x80003104, and the block
        // then jumps to the label of that address.
        return block.Add<IrAssign>("lr", AddressConstant(returnAddress))
            .Add<IrIndirectCall>("", IrValue::Register("ctr"), arguments)
            .Add<IrJump>(LabelFor(returnAddress))
            .Build(label);
    }

    if (auto call = TryParseCallLabel(label, kCallLrPrefix)) {
        auto [branch, returnAddress] = *call;
        // The call goes where lr pointed before it receives the return address.
        std::string oldLr = fmt::format("addr_bclrl_{}_loc", Hex8(branch));
        // The branch address in the name keeps the saved values of two such calls in one function
        // apart.
        return block.Add<IrAssign>(oldLr, IrValue::Register("lr"))
            .Add<IrAssign>("lr", AddressConstant(returnAddress))
            .Add<IrIndirectCall>("", IrValue::Register(oldLr), arguments)
            .Add<IrJump>(LabelFor(returnAddress))
            .Build(label);
    }

    if (auto link = TryParseLinkBranchLabel(label, kLinkBranchPrefix)) {
        auto [returnAddress, target] = *link;
        // Done on both paths, because a PowerPC conditional branch with link writes lr whether or
        // not it is taken.
        block.Add<IrAssign>("lr", AddressConstant(returnAddress));
        // A conditional call to another function: jumping to its label would leave the
        // function through a block that does not exist, so it is called and the path
        // continues after the call, as the guest does when the callee returns.
        std::string targetLabel = LabelFor(target);
        // Equal addresses mean the not-taken path: "link_branch_0x80003104_0x80003104" just jumps
        // on. With "link_branch_0x80003104_0x80005000" and no block at the target, the block calls
        // 0x80005000 and then jumps to 0x80003104. A target that has a block is jumped to
        // directly.
        if (target != returnAddress && existingLabels.Find(targetLabel) == LabelSet::kNone) {
            block.Add<IrCall>("", std::move(targetLabel), arguments);
            targetLabel = LabelFor(returnAddress);
        }
        return block.Add<IrJump>(std::move(targetLabel)).Build(label);
    }

    uint32_t target = 0;
    // A branch out of the function to a plain address becomes a call followed by a return. lr is
    // not assigned: it still holds the address to which the target itself would return.
    if (GuestTargetParser::TryParseHexAddress(label, target))
        return block.Add<IrCall>("", LabelFor(target), arguments).Add<IrReturn>(std::nullopt).Build(label);

    // BuildLinearIr answers this with a block that holds a comment.
    return std::nullopt;
}

}  // namespace recomp
