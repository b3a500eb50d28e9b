#pragma once

#include <chrono>
#include <cstdint>

namespace recomp {

// Counts and stage durations of one translation, filled while it runs. Durations are in
// units of 100 ns of a monotonic clock; a stage that did not run leaves its field 0.
struct TranslationMetrics {
    int32_t GuestInstructionCount = 0;
    int32_t BasicBlockCount = 0;
    // Of the IR function that was put into SSA form (canonical lowering: the canonical one).
    int32_t IrInstructionCount = 0;
    int32_t IrBlockCount = 0;
    // "undefined" instructions: unsupported guest instructions kept as runtime traps.
    int32_t UnsupportedInstructionCount = 0;
    int32_t InlinedCallSites = 0;
    int32_t InlinedGuestInstructions = 0;
    int64_t TotalTime = 0;
    int64_t DisassemblyTime = 0;
    int64_t BlockBuildTime = 0;
    int64_t LiftTime = 0;
    int64_t SsaTime = 0;
    int64_t ClassificationTime = 0;
    int64_t EmissionTime = 0;
};

// Measures one stage from construction; Ticks() is the elapsed time in 100 ns units.
class StageClock {
public:
    StageClock() noexcept : start_(std::chrono::steady_clock::now()) {}
    int64_t Ticks() const noexcept {
        using Ticks100ns = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
        return std::chrono::duration_cast<Ticks100ns>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace recomp
