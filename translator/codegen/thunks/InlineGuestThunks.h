#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/GuestSaveRestoreThunks.h"
#include "analysis/StackAddressFacts.h"
#include "ir/IrInstructions.h"
#include "ir/IrNode.h"

namespace recomp {

enum class InlineGuestThunkKind : int32_t { SaveGpr = 0, RestoreGpr = 1, SaveFpr = 2, RestoreFpr = 3 };

// A call target recognised as the entry for register FirstRegister of one save/restore
// run; the entry handles FirstRegister..31. All zero when nothing was recognised.
struct InlineGuestThunkSpec {
    InlineGuestThunkKind Kind = InlineGuestThunkKind::SaveGpr;
    int32_t FirstRegister = 0;
    uint32_t Address = 0;
    bool operator==(const InlineGuestThunkSpec&) const = default;
};

std::string ToString(const InlineGuestThunkSpec& spec);

// Calls of the guest's register save/restore runs become the stores or loads themselves:
// register r's slot lies at r11 + (r - 32) * S, S = 4 for GPRs and 8 for FPRs (their
// double view). With r11 proven to point into this function's stack frame the whole save
// area is resolved to host memory once; otherwise each slot goes through the flat helpers.
class InlineGuestThunks {
public:
    static bool TryGetInlineGuestThunkRangeSpec(uint32_t address, const std::optional<GuestSaveRestoreThunkRange>& range,
                                                InlineGuestThunkKind kind, InlineGuestThunkSpec& spec);
    // Against the process-wide table, runs tried in kind order.
    static bool TryGetInlineGuestThunkSpec(uint32_t address, InlineGuestThunkSpec& spec);
    static bool TryGetInlineGuestThunkSpec(const GuestSaveRestoreThunks& table, uint32_t address,
                                           InlineGuestThunkSpec& spec);
    // The expansion of a call whose target text is a guest address inside a thunk run.
    static bool TryGetCallThunkSpec(const IrCall& call, InlineGuestThunkSpec& spec);

    // Whether the last definition of r11 before the call at `index`, in the same block, is
    // a name the stack facts give an offset from r1.
    static bool HasLocallyProvenStackFrameBase(const std::vector<IrInstructionPtr>& instructions, int32_t index,
                                               const StackAddressFacts& facts);

    static bool TryEmitInlineGuestThunk(uint32_t address, std::string& out, std::string_view pad, bool frameBaseProven);
    static bool TryEmitInlineGuestThunk(const GuestSaveRestoreThunks& table, uint32_t address, std::string& out,
                                        std::string_view pad, bool frameBaseProven);
    static void EmitInlineGuestThunkRange(const InlineGuestThunkSpec& spec, std::string_view r11, std::string& out,
                                          std::string_view pad, bool frameBaseProven, bool isFpr, bool isSave);
};

}  // namespace recomp
