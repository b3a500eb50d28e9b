#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/BasicBlockBuilder.h"
#include "analysis/FunctionAbiClassifier.h"
#include "analysis/LeafFunctionInliner.h"
#include "analysis/LeafInlineMemo.h"
#include "analysis/NameTable.h"
#include "analysis/RepresentationEnvironment.h"
#include "analysis/SsaResult.h"
#include "driver/FunctionTranslationResult.h"
#include "driver/TranslationMetrics.h"
#include "driver/TranslationOptions.h"
#include "guest/ProgramImage.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ppc/BoundaryProbeLog.h"
#include "ppc/KnownFunctionEntries.h"
#include "ppc/PpcInstruction.h"

namespace recomp {

class IGuestFunctionAbiProvider;

// The per-function pipeline of the translator: linear IR, leaf inlining, SSA, then
// classification and C++. One instance serves every worker of a run; it owns the
// leaf-inlining memo, which holds every callee's candidate across functions and threads.
class FunctionTranslator {
public:
    // Labels compared exactly.
    using LabelSet = NameTable<false>;
    // The linear IR reads its settings from the translation options; the older name stays
    // for callers written before the options existed.
    using LinearIrOptions = TranslationOptions;

    struct LinearIr {
        // Absent only for a probe whose disassembly budget ran out.
        std::optional<IrFunction> Function;
        PpcInstructionList Instructions;
        GuestBlockList Blocks;
    };

    // `abiProvider` answers callee calling conventions for the C++ generator. Without one
    // the translator makes its own inferred provider over the image (no canonical IR).
    explicit FunctionTranslator(std::shared_ptr<const ProgramImage> image,
                                std::shared_ptr<const IGuestFunctionAbiProvider> abiProvider = nullptr);

    const std::shared_ptr<const IGuestFunctionAbiProvider>& AbiProvider() const noexcept { return abiProvider_; }

    // Linear IR, leaf inlining, SSA with its use-definition check, then (unless the options
    // ask for discovery only) representations, the return classification and, with
    // GenerateCxx, the C++ text. Errors of every stage propagate. Null options: the default.
    FunctionTranslationResult Translate(uint32_t entry, const TranslationOptions* options = nullptr) const;
    // Translate stopped after SSA, whatever the options say about C++.
    FunctionDiscoveryResult Discover(uint32_t entry, const TranslationOptions* options = nullptr) const;
    // Classification and C++ of a function already in canonical SSA form: no SSA
    // conversion, no validation, empty instruction and block lists.
    FunctionTranslationResult LowerCanonical(uint32_t entry, const IrFunction& function,
                                             const TranslationOptions& options) const;
    // The C++ of one function, through the code generator with this translator's ABI provider.
    std::shared_ptr<const CxxEmissionResult> EmitCxx(uint32_t entry, const SsaResult& ssa,
                                                     const FunctionAbiClassification& classification,
                                                     const RepresentationEnvironment& representations,
                                                     const TranslationOptions& options) const;

    // Splices the small leaf callees the options allow into `function`, recording the
    // counts in `metrics` and every consulted callee's probes in `probes` (either may be
    // null); `function` itself when inlining is off.
    IrFunction ApplyLeafInlining(uint32_t entry, const IrFunction& function, const TranslationOptions& options,
                                 TranslationMetrics* metrics, BoundaryProbeLog* probes = nullptr) const;

    // The leaf-inlining policy the options ask for.
    static LeafInliningPolicy PolicyFor(const TranslationOptions& options);

    // Disassembles, splits into blocks and lifts the function at `entry`, and assembles its
    // linear IR: one block per guest block, each instruction's IR with its trace, explicit
    // jumps into known functions that a block falls into, a block for every label the
    // lifted code names but no guest block defines, and a shared "return" block. In probe
    // mode an exhausted budget yields no function instead of an error. Every branch and
    // jump label of the result names one of its blocks (or "return" when that block exists).
    // Reads the name, budgets, unsupported-instruction policy and known entries of the
    // options; with `metrics`, records the counts and times of disassembly, blocks and lifting.
    LinearIr BuildLinearIr(uint32_t entry, const TranslationOptions& options, BoundaryProbeLog* probeLog = nullptr,
                           bool probe = false, TranslationMetrics* metrics = nullptr) const;

    // A broken-invariant error naming the label when a branch or jump of the function
    // leads to no block of it: later stages would silently lose that edge.
    static void CheckBranchLabels(const IrFunction& function);

    // "0x" + eight upper-case hex digits: the label of the block starting at address.
    static std::string LabelFor(uint32_t address);

    // The trace record of one guest instruction: its address, "<mnemonic> <operands>"
    // (no blank without operands) and "0x" + the word in eight upper-case hex digits.
    static std::shared_ptr<const IrTracePpc> CreateTrace(const PpcInstruction& instruction);

    // Appends one guest instruction's IR to a block with its trace placed before the first
    // control transfer or trap (branch, jump, return, indirect jump, jump table,
    // undefined), or after everything when there is none.
    static void AppendLoweredWithTrace(std::vector<IrInstructionPtr>& block, const IrInstructionList& ir,
                                       IrInstructionPtr trace);
    static void AppendLoweredWithTrace(std::vector<IrInstructionPtr>& block, std::span<const IrInstructionPtr> ir,
                                       IrInstructionPtr trace);

    // The block for a label that names no block of the function, labelled exactly as given:
    // a conditional branch through ctr, a conditional call through ctr or lr, the taken or
    // not-taken path of a conditional call, or a guest address outside the function (a
    // tail call). None for any other label. `existingLabels` are the function's block labels.
    static std::optional<IrBasicBlock> TryBuildSyntheticBlock(std::string_view label, const LabelSet& existingLabels);

    // "<prefix>A_B" (prefix in any case, empty pieces between "_" dropped) with A and B
    // hexadecimal addresses; none when the label has another shape.
    static std::optional<std::pair<uint32_t, uint32_t>> TryParseCallLabel(std::string_view label,
                                                                          std::string_view prefix);
    static std::optional<std::pair<uint32_t, uint32_t>> TryParseLinkBranchLabel(std::string_view label,
                                                                                std::string_view prefix);

private:
    FunctionTranslationResult FinishTranslation(uint32_t entry, const LinearIr& linear, IrFunction function,
                                                SsaResult ssa, const TranslationOptions& options,
                                                std::shared_ptr<TranslationMetrics> metrics,
                                                const StageClock& total) const;
    // Memo entry (candidate and probes) of the callee at `callee` for a caller built with
    // `options`, from the memo while its probe log holds, else by probing the callee's
    // linear IR.
    LeafInlineMemo::Entry ResolveCandidate(uint32_t callee, const TranslationOptions& options,
                                           const LeafInliningPolicy& policy, LeafInlineMemo::CalleeMap& memo) const;

    std::shared_ptr<const ProgramImage> image_;
    std::shared_ptr<const IGuestFunctionAbiProvider> abiProvider_;
    mutable LeafInlineMemo leafInlineMemo_;
};

}  // namespace recomp
