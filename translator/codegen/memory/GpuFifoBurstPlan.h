#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/KnownUIntConstants.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"

namespace recomp {

// One store to the graphics FIFO's write-gather port.
struct GpuFifoStoreInfo {
    bool IsFloat = false;
    int32_t ByteLength = 0;  // 1, 2 or 4
    bool operator==(const GpuFifoStoreInfo&) const = default;
};

// A run of FIFO stores gathered into one local buffer and handed over in one burst.
struct GpuFifoBurstRun {
    std::string BufferName;  // "zrq_fifo_burst_" + the run's index in the function
    int32_t TotalBytes = 0;
    bool operator==(const GpuFifoBurstRun&) const = default;
};

struct GpuFifoBurstSlot {
    GpuFifoBurstRun Run;
    int32_t ByteOffset = 0;
    GpuFifoStoreInfo Store;
    bool operator==(const GpuFifoBurstSlot&) const = default;
};

std::string ToString(const GpuFifoStoreInfo& info);
std::string ToString(const GpuFifoBurstRun& run);
std::string ToString(const GpuFifoBurstSlot& slot);

// Per function: the slot of every store that belongs to a run, by (block label, index),
// and the position whose store completes each run.
class GpuFifoBurstPlan {
public:
    using Position = std::pair<std::string, int32_t>;

    GpuFifoBurstPlan() = default;
    GpuFifoBurstPlan(std::map<Position, GpuFifoBurstSlot> slots, std::map<Position, GpuFifoBurstRun> completions,
                     std::vector<GpuFifoBurstRun> runs)
        : slots_(std::move(slots)), completions_(std::move(completions)), runs_(std::move(runs)) {}

    static const std::shared_ptr<const GpuFifoBurstPlan>& Empty();

    const GpuFifoBurstSlot* Slot(std::string_view blockLabel, int32_t index) const;
    const GpuFifoBurstRun* Completion(std::string_view blockLabel, int32_t index) const;
    const std::vector<GpuFifoBurstRun>& Runs() const noexcept { return runs_; }

private:
    std::map<Position, GpuFifoBurstSlot> slots_;
    std::map<Position, GpuFifoBurstRun> completions_;
    std::vector<GpuFifoBurstRun> runs_;
};

// Stores whose effective address is known to be the FIFO port (0xCC008000 up to
// 0xCC008100) call the runtime's FIFO entry points directly; four or more of them in one
// block, with only register arithmetic between them, are gathered into one burst.
class GpuFifoStores {
public:
    static constexpr uint32_t kPortStart = 0xCC008000u;
    static constexpr uint32_t kPortEnd = 0xCC008100u;
    static constexpr size_t kMinimumRunStores = 4;

    static bool TryGetKnownGpuFifoStore(const IrStore& store, bool valueIsFloat, const KnownUIntConstants& known,
                                        GpuFifoStoreInfo& info);
    static bool TryClassifyKnownGpuFifoStore(const IrInstruction& instruction, const KnownUIntConstants& known,
                                             GpuFifoStoreInfo& info);
    // Instructions a burst may pass over: assignments, binaries, comments, traces, phis
    // and CR field sets.
    static bool IsGpuFifoBurstTransparent(const IrInstruction& instruction) noexcept;
    static std::shared_ptr<const GpuFifoBurstPlan> BuildGpuFifoBurstPlan(const IrFunction& function,
                                                                         const KnownUIntConstants& known, bool enabled);

    // Writes a known FIFO store: into the burst buffer when the thread's current FIFO slot
    // is set, else as one runtime FIFO call. False, writing nothing, for any other store.
    static bool TryEmitKnownGpuFifoStore(const IrStore& store, std::string_view value, bool valueIsFloat,
                                         std::string& out, std::string_view pad, const KnownUIntConstants& known);
    // The store's bytes, most significant first, into its slot of the run's buffer.
    static void EmitGpuFifoBurstSlotStore(std::string& out, std::string_view pad, const GpuFifoBurstSlot& slot,
                                          std::string_view value);
};

}  // namespace recomp
