/*
 * Expands a call into a guest register save/restore run into C++ text that does the stores or
 * loads in place. An address is looked up in the four runs of a GuestSaveRestoreThunks table,
 * which yields a spec of kind, first register and address; the emitter derives slot size,
 * direction and helpers from the kind and appends one access per register up to 31. Overloads
 * without a table argument use GuestSaveRestoreThunks::Current(). The frameBaseProven flag comes
 * from the caller, and HasLocallyProvenStackFrameBase is the test here that can supply it.
 */
#include "codegen/thunks/InlineGuestThunks.h"

#include <fmt/format.h>

#include "codegen/memory/GuestMemoryHelpers.h"
#include "codegen/registers/CxxRegisterAccess.h"
#include "codegen/registers/RegisterNames.h"
#include "core/RecordText.h"
#include "core/Text.h"
#include "ir/GuestTargetParser.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"

namespace recomp {

namespace {

// The name the instruction gives r11, or empty. A load from a resolved range writes its
// destination as any load does.
std::string_view DefinedR11(const IrInstruction& instruction) {
    std::string_view found;
    IrRegisterDataFlow::ForEachDefinitionOperand(instruction, [&found](IrOperand operand) {
        if (operand.Form == IrOperandForm::Implied || operand.Name.empty() ||
            !EqualsIgnoreCase(RegisterNames::RegisterBaseSpan(operand.Name), "r11"))
            return true;
        // The match is on the base span, but the whole operand name is kept, because the stack
        // facts are looked up by the whole name.
        found = operand.Name;
        return false;
    });
    return found;
}

}  // namespace

std::string ToString(const InlineGuestThunkSpec& spec) {
    return RecordText("InlineGuestThunkSpec")
        .Field("Kind", static_cast<int32_t>(spec.Kind))
        .Field("FirstRegister", spec.FirstRegister)
        .Field("Address", FormatAddress(spec.Address))
        .Done();
}

bool InlineGuestThunks::TryGetInlineGuestThunkRangeSpec(uint32_t address,
                                                        const std::optional<GuestSaveRestoreThunkRange>& range,
                                                        InlineGuestThunkKind kind, InlineGuestThunkSpec& spec) {
    // Cleared first, so a failed lookup leaves the all-zero spec and not the result of an earlier
    // call.
    spec = {};
    if (!range) return false;
    std::optional<int32_t> reg = range->RegisterAt(address);
    if (!reg) return false;
    spec = {kind, *reg, address};
    return true;
}

bool InlineGuestThunks::TryGetInlineGuestThunkSpec(const GuestSaveRestoreThunks& table, uint32_t address,
                                                   InlineGuestThunkSpec& spec) {
    // One number is cast to both enums, so GuestThunkKind must number its runs as
    // InlineGuestThunkKind does. The first run that holds the address wins.
    for (int32_t kind = 0; kind < 4; ++kind) {
        if (TryGetInlineGuestThunkRangeSpec(address, table.Range(static_cast<GuestThunkKind>(kind)),
                                            static_cast<InlineGuestThunkKind>(kind), spec))
            return true;
    }
    spec = {};
    return false;
}

bool InlineGuestThunks::TryGetInlineGuestThunkSpec(uint32_t address, InlineGuestThunkSpec& spec) {
    return TryGetInlineGuestThunkSpec(GuestSaveRestoreThunks::Current(), address, spec);
}

bool InlineGuestThunks::HasLocallyProvenStackFrameBase(const std::vector<IrInstructionPtr>& instructions,
                                                       int32_t index, const StackAddressFacts& facts) {
    // An index past the end is clamped, so the whole list is scanned; an index of 0 or below scans
    // nothing and gives false.
    if (index > static_cast<int32_t>(instructions.size())) index = static_cast<int32_t>(instructions.size());
    for (int32_t k = index - 1; k >= 0; --k) {
        const std::string_view name = DefinedR11(*instructions[k]);
        // The nearest definition decides alone. An older one may have been a stack address, but
        // r11 no longer holds that value at the call.
        if (!name.empty()) return facts.Offsets().contains(std::string(name));
    }
    // Nothing earlier in the list sets r11, so its value comes from outside and counts as
    // unproven.
    return false;
}

bool InlineGuestThunks::TryEmitInlineGuestThunk(const GuestSaveRestoreThunks& table, uint32_t address,
                                                std::string& out, std::string_view pad, bool frameBaseProven) {
    InlineGuestThunkSpec spec;
    // On false nothing has been appended to out, so the caller can still emit the call another
    // way.
    if (!TryGetInlineGuestThunkSpec(table, address, spec)) return false;
    std::string r11 = CxxRegisterAccess::RegisterToCtxRead("r11");
    bool isFpr = spec.Kind == InlineGuestThunkKind::SaveFpr || spec.Kind == InlineGuestThunkKind::RestoreFpr;
    bool isSave = spec.Kind == InlineGuestThunkKind::SaveGpr || spec.Kind == InlineGuestThunkKind::SaveFpr;
    EmitInlineGuestThunkRange(spec, r11, out, pad, frameBaseProven, isFpr, isSave);
    return true;
}

bool InlineGuestThunks::TryEmitInlineGuestThunk(uint32_t address, std::string& out, std::string_view pad,
                                                bool frameBaseProven) {
    return TryEmitInlineGuestThunk(GuestSaveRestoreThunks::Current(), address, out, pad, frameBaseProven);
}

void InlineGuestThunks::EmitInlineGuestThunkRange(const InlineGuestThunkSpec& spec, std::string_view r11,
                                                  std::string& out, std::string_view pad, bool frameBaseProven,
                                                  bool isFpr, bool isSave) {
    auto line = std::back_inserter(out);
    const int32_t slot = isFpr ? 8 : 4;
    // Offset of the lowest slot from r11, and the distance from there up to r11. A GPR run from
    // register 29 gives (29 - 32) * 4 = -12 and 3 * 4 = 12; an FPR run from 29 gives -24 and 24.
    const int32_t areaStart = (spec.FirstRegister - 32) * slot;
    const int32_t areaLength = (32 - spec.FirstRegister) * slot;
    const FlatMemoryHelperFamily family = isSave ? FlatMemoryHelperFamily::Write : FlatMemoryHelperFamily::Read;
    // The helper is chosen by width in bits: 8 * 4 = 32 for GPRs, 8 * 8 = 64 for FPRs.
    const std::string_view flat = GuestMemoryHelpers::FlatHelper(family, 8 * slot, isFpr);
    const std::string_view resolved = isSave ? (isFpr ? "WriteResolvedFloat64" : "WriteResolved32")
                                             : (isFpr ? "ReadResolvedFloat64" : "ReadResolved32");
    if (frameBaseProven) {
        // The emitted braces give guest_thunk_stack its own scope, so several expansions can stand
        // in one generated function without a name clash.
        fmt::format_to(line, "{}{{\n", pad);
        fmt::format_to(line,
                       "{}    uint8_t* const guest_thunk_stack = ResolveRangeHost({}, ({} + {}), 0, {}u, {}, {});\n",
                       pad, GuestMemoryHelpers::kRamWindow, r11, areaStart, areaLength, isSave ? "false" : "true", isSave ? "true" : "false");
    }
    // Slots rise with the register number: from 29, a GPR run uses r11 - 12, r11 - 8 and r11 - 4.
    for (int32_t r = spec.FirstRegister; r <= 31; ++r) {
        const int32_t offset = (r - 32) * slot;
        const std::string name = isFpr ? RegisterNames::FprRegisterName(r) : RegisterNames::GprRegisterName(r);
        if (isSave) {
            std::string read = CxxRegisterAccess::RegisterToCtxRead(name);
            // A GPR slot is 4 bytes wide, so just the low 32 bits of the register are stored.
            std::string value = isFpr ? read : fmt::format("static_cast<uint32_t>({})", read);
            // The resolved helpers take the offset from the start of the area, which is never
            // negative: for register 30 in a run from 29, -8 - (-12) = 4. The guest address is
            // passed along as well.
            if (frameBaseProven)
                fmt::format_to(line, "{}    {}(guest_thunk_stack, {}u, ({} + {}), {});\n", pad, resolved,
                               offset - areaStart, r11, offset, value);
            else
                fmt::format_to(line, "{}{}({}, ({} + {}), {});\n", pad, flat, GuestMemoryHelpers::kRamWindow, r11, offset, value);
        } else {
            std::string write = CxxRegisterAccess::RegisterToCtxWrite(name);
            if (frameBaseProven)
                fmt::format_to(line, "{}    {} = {}(guest_thunk_stack, {}u, ({} + {}));\n", pad, write,
                               resolved, offset - areaStart, r11, offset);
            else
                fmt::format_to(line, "{}{} = {}({}, ({} + {}));\n", pad, write, flat, GuestMemoryHelpers::kRamWindow, r11, offset);
        }
    }
    if (frameBaseProven) fmt::format_to(line, "{}}}\n", pad);
}

bool InlineGuestThunks::TryGetCallThunkSpec(const IrCall& call, InlineGuestThunkSpec& spec) {
    uint32_t address = 0;
    // If the target does not parse, the lookup is skipped and spec keeps its old contents, so read
    // spec only after a true result.
    return GuestTargetParser::TryParseAddress(call.Target(), address) && TryGetInlineGuestThunkSpec(address, spec);
}

}  // namespace recomp
