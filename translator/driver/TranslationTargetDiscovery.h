#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/FunctionTranslationResult.h"
#include "guest/AddressRange.h"
#include "guest/DolFile.h"
#include "guest/ProgramImage.h"
#include "ir/IrFunction.h"
#include "ppc/PpcInstruction.h"

namespace recomp {

// The guest addresses a discovered function hands control to as functions: direct call
// targets, branches out of the function, and code addresses it passes on as data
// (callbacks stored to memory, passed as call arguments or returned), found by tracking
// register constants over its decoded instructions. One instance per run; scans may run
// on many workers at once and share only the executable ranges, built once on first use.
class TranslationTargetDiscovery {
public:
    using DolSource = std::function<std::shared_ptr<const DolFile>()>;
    using ImageSource = std::function<std::shared_ptr<const ProgramImage>()>;
    // Receives each address; returning false ends the scan early.
    using Sink = std::function<bool(uint32_t)>;
    // Register name (lower case) -> its known 32-bit value.
    using RegisterConstants = std::unordered_map<std::string, uint32_t>;

    // The sources are the run's lazily loaded DOL and RAM image, asked on first need.
    TranslationTargetDiscovery(DolSource dol, ImageSource image);

    // "r3" to "r10": the registers that carry call arguments.
    static const std::vector<std::string>& CallbackArgumentRegisters();

    // Every target of the discovery result, without repeats, in first-found order.
    std::vector<uint32_t> DiscoverDiscoveryTranslationTargets(const FunctionDiscoveryResult& result) const;
    // Direct calls and tail branches, then callbacks, then the IR's guest calls (which
    // include the calls synthetic blocks made for conditional branches out of the function).
    void DiscoverTranslationTargetsCore(std::span<const PpcInstruction> instructions, const IrFunction& function,
                                        const Sink& sink) const;
    // Only the direct calls, tail branches and IR guest calls of the above: what the
    // function itself transfers control to, as against the code addresses it hands on.
    std::vector<uint32_t> DiscoverDirectTargets(const FunctionDiscoveryResult& result) const;
    // Callback candidates in scan order, possibly repeated.
    void DiscoverCallbackTargetsCore(std::span<const PpcInstruction> instructions,
                                     const std::vector<std::string>& argumentRegisters, bool requireFunctionStart,
                                     const Sink& sink) const;

    static void TrackConstants(RegisterConstants& constants, const PpcInstruction& instruction);

    // Inside a non-empty text section and word-aligned.
    bool LooksExecutable(uint32_t address) const;
    // A word in the image that is neither 0, nor 0xFFFFFFFF, nor one the decoder cannot name.
    bool LooksLikeFunctionStart(uint32_t address) const;
    // Why a function cannot start at `address` (in a data section, the BSS, a gap between
    // sections, past them, or not word-aligned), or nothing when it is in a text section.
    std::optional<std::string> WhyNotCode(uint32_t address) const;

private:
    const std::vector<AddressRange>& ExecutableRanges() const;
    bool YieldBranchTargets(std::span<const PpcInstruction> instructions, const Sink& yield) const;
    static bool YieldIrCallTargets(const IrFunction& function, const Sink& yield);

    DolSource dol_;
    ImageSource image_;
    mutable std::mutex rangesLock_;
    mutable std::atomic<const std::vector<AddressRange>*> ranges_{nullptr};
    mutable std::unique_ptr<const std::vector<AddressRange>> ownedRanges_;
};

}  // namespace recomp
