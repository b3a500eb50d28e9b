#pragma once

#include <cstdint>
#include <optional>

#include "core/TranslatorError.h"
#include "guest/ProgramImage.h"
#include "ppc/BoundaryProbeLog.h"
#include "ppc/KnownFunctionEntries.h"
#include "ppc/PpcInstruction.h"

namespace recomp {

// Raised when a function reaches more instructions than its budget allows. A special
// case of the broken-invariant kind.
class PpcDisassemblyLimitExceededException : public TranslatorError {
public:
    PpcDisassemblyLimitExceededException(uint32_t entryPoint, int32_t maxInstructions, int32_t maxBytes,
                                         int32_t reachedInstructions, uint32_t nextAddress);

    uint32_t EntryPoint() const noexcept { return entryPoint_; }
    int32_t MaxInstructions() const noexcept { return maxInstructions_; }
    int32_t MaxBytes() const noexcept { return maxBytes_; }
    int32_t ReachedInstructions() const noexcept { return reachedInstructions_; }
    uint32_t NextAddress() const noexcept { return nextAddress_; }

private:
    uint32_t entryPoint_;
    int32_t maxInstructions_;
    int32_t maxBytes_;
    int32_t reachedInstructions_;
    uint32_t nextAddress_;
};

// Finds one guest function's instructions by following its control flow from the entry
// inside a window of guest memory, resolving switch tables on the way. Stateless and
// reentrant: every call keeps its state to itself.
class PpcDisassembler {
public:
    static constexpr int32_t kDefaultMaxInstructions = 8192;
    static constexpr int32_t kDefaultMaxBytes = 0x10000;

    // The reached instructions in ascending address order, or nullopt when the budget ran
    // out and raiseOnExhaustion is false. knownEntries and probeLog may be null.
    static std::optional<PpcInstructionList> DisassembleFunctionCore(const ProgramImage& image, uint32_t entryPoint,
                                                                     int32_t maxInstructions, int32_t maxBytes,
                                                                     const KnownFunctionEntries* knownEntries,
                                                                     BoundaryProbeLog* probeLog,
                                                                     bool raiseOnExhaustion);
};

}  // namespace recomp
