/*
 * Recognises stores whose address is known to lie in the GPU FIFO port range and emits C++ for
 * them, singly or as part of a burst. BuildGpuFifoBurstPlan works first: it groups neighbouring
 * FIFO stores of a block into a run with one byte buffer, and records a slot for each store and a
 * completion at the run's last store, keyed by block label and instruction index. At emission,
 * TryEmitKnownGpuFifoStore fills the buffer when the emission context holds a slot, and otherwise
 * emits a direct FIFO write call.
 */
#include "codegen/memory/GpuFifoBurstPlan.h"

#include <fmt/format.h>

#include "codegen/context/EmissionContext.h"
#include "codegen/memory/GuestMemoryHelpers.h"
#include "codegen/registers/RegisterNames.h"
#include "core/RecordText.h"
#include "core/TranslatorError.h"

namespace recomp {

namespace {

template <typename Map>
const typename Map::mapped_type* Find(const Map& map, std::string_view blockLabel, int32_t index) {
    // Checked first so that a function without bursts builds no string key for each lookup.
    if (map.empty()) return nullptr;
    auto found = map.find(GpuFifoBurstPlan::Position(std::string(blockLabel), index));
    return found == map.end() ? nullptr : &found->second;
}

struct GroupMember {
    int32_t Index;
    GpuFifoStoreInfo Store;
};

}  // namespace

std::string ToString(const GpuFifoStoreInfo& info) {
    return RecordText("GpuFifoStoreInfo").Field("IsFloat", info.IsFloat).Field("ByteLength", info.ByteLength).Done();
}

std::string ToString(const GpuFifoBurstRun& run) {
    return RecordText("GpuFifoBurstRun").Field("BufferName", run.BufferName).Field("TotalBytes", run.TotalBytes).Done();
}

std::string ToString(const GpuFifoBurstSlot& slot) {
    return RecordText("GpuFifoBurstSlot")
        .Field("Run", ToString(slot.Run))
        .Field("ByteOffset", slot.ByteOffset)
        .Field("Store", ToString(slot.Store))
        .Done();
}

// One shared instance stands for having no bursts, so BuildGpuFifoBurstPlan hands back a plan in
// that case too and not a null pointer.
const std::shared_ptr<const GpuFifoBurstPlan>& GpuFifoBurstPlan::Empty() {
    static const std::shared_ptr<const GpuFifoBurstPlan> empty = std::make_shared<const GpuFifoBurstPlan>();
    return empty;
}

const GpuFifoBurstSlot* GpuFifoBurstPlan::Slot(std::string_view blockLabel, int32_t index) const {
    return Find(slots_, blockLabel, index);
}

const GpuFifoBurstRun* GpuFifoBurstPlan::Completion(std::string_view blockLabel, int32_t index) const {
    return Find(completions_, blockLabel, index);
}

// The port range is half open: kPortStart is accepted, kPortEnd is not. `info` is reset first, so
// a false return leaves it at its defaults.
bool GpuFifoStores::TryGetKnownGpuFifoStore(const IrStore& store, bool valueIsFloat, const KnownUIntConstants& known,
                                            GpuFifoStoreInfo& info) {
    info = {};
    uint32_t address = 0;
    if (!GuestMemoryHelpers::TryGetKnownEffectiveAddress(store.Address(), known, address)) return false;
    if (address < kPortStart || address >= kPortEnd) return false;
    int32_t size = store.SizeBytes();
    if (valueIsFloat) {
        // Floats are written as 4-byte singles, so a float store of another width, such as 8, is
        // not classified as a FIFO store.
        if (size != 4) return false;
        info = {true, 4};
        return true;
    }
    if (size != 1 && size != 2 && size != 4) return false;
    info = {false, size};
    return true;
}

bool GpuFifoStores::TryClassifyKnownGpuFifoStore(const IrInstruction& instruction, const KnownUIntConstants& known,
                                                 GpuFifoStoreInfo& info) {
    info = {};
    const IrStore* store = instruction.As<IrStore>();
    if (store == nullptr) return false;
    const IrValue& source = store->Source();
    // A constant or unnamed source counts as an integer, so a 4-byte store of one is planned as
    // {false, 4}.
    bool isFloat = source.IsRegisterKind() && source.HasName() && RegisterNames::IsFloatRegister(source.Name());
    return TryGetKnownGpuFifoStore(*store, isFloat, known, info);
}

// A run may continue across these kinds. Any other kind ends it, so a newly added kind acts as a
// barrier until it is listed here.
bool GpuFifoStores::IsGpuFifoBurstTransparent(const IrInstruction& instruction) noexcept {
    switch (instruction.KindId()) {
        case IrKind::Assign:
        case IrKind::Binary:
        case IrKind::Comment:
        case IrKind::TracePpc:
        case IrKind::Phi:
        case IrKind::SetCrField: return true;
        default: return false;
    }
}

std::shared_ptr<const GpuFifoBurstPlan> GpuFifoStores::BuildGpuFifoBurstPlan(const IrFunction& function,
                                                                             const KnownUIntConstants& known,
                                                                             bool enabled) {
    if (!enabled || !function.Blocks()) return GpuFifoBurstPlan::Empty();
    std::map<GpuFifoBurstPlan::Position, GpuFifoBurstSlot> slots;
    std::map<GpuFifoBurstPlan::Position, GpuFifoBurstRun> completions;
    std::vector<GpuFifoBurstRun> runs;
    for (const IrBasicBlock& block : *function.Blocks()) {
        if (!block.Instructions()) continue;
        const std::vector<IrInstructionPtr>& instructions = *block.Instructions();
        const int32_t count = static_cast<int32_t>(instructions.size());
        for (int32_t i = 0; i < count;) {
            GpuFifoStoreInfo info;
            if (!TryClassifyKnownGpuFifoStore(*instructions[i], known, info)) {
                ++i;
                continue;
            }
            std::vector<GroupMember> group{{i, info}};
            int32_t next = i + 1;
            for (; next < count; ++next) {
                if (TryClassifyKnownGpuFifoStore(*instructions[next], known, info)) group.push_back({next, info});
                else if (!IsGpuFifoBurstTransparent(*instructions[next])) break;
            }
            if (group.size() >= kMinimumRunStores) {
                // The count of finished runs numbers the buffers from zrq_fifo_burst_0 on; a group
                // that is too short uses up no number.
                GpuFifoBurstRun run{fmt::format("zrq_fifo_burst_{}", runs.size()), 0};
                // The total has to be complete before the first slot is built from `run`. Stores
                // of 1, 4 and 2 bytes give a total of 7 and the offsets 0, 1 and 5.
                for (const GroupMember& member : group) run.TotalBytes += member.Store.ByteLength;
                int32_t offset = 0;
                for (const GroupMember& member : group) {
                    slots.emplace(GpuFifoBurstPlan::Position(block.Label(), member.Index),
                                  GpuFifoBurstSlot{run, offset, member.Store});
                    offset += member.Store.ByteLength;
                }
                // The completion sits on the last store, not on the instruction that ended the
                // group, as that store writes the buffer's final bytes.
                completions.emplace(GpuFifoBurstPlan::Position(block.Label(), group.back().Index), run);
                runs.push_back(std::move(run));
            }
            // `next` is the block's end or the instruction that ended the group, already known not
            // to be a FIFO store. Resuming there skips no store, even when the group was too
            // short.
            i = next;
        }
    }
    if (runs.empty()) return GpuFifoBurstPlan::Empty();
    return std::make_shared<const GpuFifoBurstPlan>(std::move(slots), std::move(completions), std::move(runs));
}

bool GpuFifoStores::TryEmitKnownGpuFifoStore(const IrStore& store, std::string_view value, bool valueIsFloat,
                                             std::string& out, std::string_view pad, const KnownUIntConstants& known) {
    GpuFifoStoreInfo info;
    if (!TryGetKnownGpuFifoStore(store, valueIsFloat, known, info)) return false;
    // A slot in the context takes precedence over a direct write. It must belong to this very
    // store, since its offset, width and float flag are used without comparing them with `info`.
    if (const GpuFifoBurstSlot* slot = EmissionContext::FifoSlot()) {
        EmitGpuFifoBurstSlotStore(out, pad, *slot, value);
        return true;
    }
    if (info.IsFloat) {
        fmt::format_to(std::back_inserter(out), "{}GX_HLE_FIFO_WriteFloat(static_cast<float>({}));\n", pad, value);
        return true;
    }
    switch (info.ByteLength) {
        case 1:
        case 2:
        case 4:
            fmt::format_to(std::back_inserter(out), "{}GX_HLE_FIFO_Write{}(static_cast<uint{}_t>({}));\n", pad,
                           8 * info.ByteLength, 8 * info.ByteLength, value);
            return true;
        // TryGetKnownGpuFifoStore lets through widths 1, 2 and 4 only, so getting here means that
        // the two lists no longer agree.
        default: Fail(ErrorKind::BrokenInvariant, fmt::format("Unexpected GPU FIFO width {}.", info.ByteLength));
    }
}

// Emits the value's bytes most significant first, the order in which the big-endian guest stores
// them. A 2-byte 0x1234 at offset 5 sets byte 5 to 0x12 and byte 6 to 0x34.
void GpuFifoStores::EmitGpuFifoBurstSlotStore(std::string& out, std::string_view pad, const GpuFifoBurstSlot& slot,
                                              std::string_view value) {
    auto line = std::back_inserter(out);
    const std::string& buffer = slot.Run.BufferName;
    const int32_t n = slot.Store.ByteLength;
    if (!slot.Store.IsFloat && n == 1) {
        fmt::format_to(line, "{}{}[{}] = static_cast<uint8_t>({});\n", pad, buffer, slot.ByteOffset, value);
        return;
    }
    // The emitted braces give zrq_fifo_word its own scope, so consecutive slot stores can declare
    // it again. Keeping the value there also evaluates the expression once instead of once per
    // byte.
    fmt::format_to(line, "{}{{\n", pad);
    if (slot.Store.IsFloat)
        fmt::format_to(line, "{}    const uint32_t zrq_fifo_word = PpcBitCastToU32Inline(static_cast<float>({}));\n",
                       pad, value);
    else
        fmt::format_to(line, "{}    const uint32_t zrq_fifo_word = static_cast<uint32_t>({});\n", pad, value);
    for (int32_t k = 0; k < n; ++k) {
        // For n = 4 the shifts are 24, 16, 8 and 0; the last byte is emitted without a shift.
        int32_t shift = 8 * (n - 1 - k);
        if (shift != 0)
            fmt::format_to(line, "{}    {}[{}] = static_cast<uint8_t>((zrq_fifo_word >> {}));\n", pad, buffer,
                           slot.ByteOffset + k, shift);
        else
            fmt::format_to(line, "{}    {}[{}] = static_cast<uint8_t>(zrq_fifo_word);\n", pad, buffer,
                           slot.ByteOffset + k);
    }
    fmt::format_to(line, "{}}}\n", pad);
}

}  // namespace recomp
