/*
 * Decides which GQRs of a function are worth keeping in locals and writes the code that loads them
 * and keeps them current. Collection scans the IR for generic quantised accesses, the prologue
 * reads each chosen GQR from ctx once, and the reloads refresh the locals after an instruction
 * that may have changed the register. The reload text has to follow the text of its instruction,
 * or the local would take the old value. IsGqrHoisted answers from the set held in
 * EmissionContext, not from state of its own.
 */
#include "codegen/gqr/HoistedGqrs.h"

#include <fmt/format.h>

#include "analysis/GqrRules.h"
#include "analysis/GuestHelperEffectCatalog.h"
#include "codegen/context/EmissionContext.h"
#include "codegen/tables/GeneratorTables.h"
#include "core/Text.h"
#include "ir/GuestTargetParser.h"

namespace recomp {

namespace {

// The SPR numbers of GQR0..GQR7.
constexpr uint64_t kFirstGqrSpr = 912;

// The unsigned cast turns a negative constant into a huge one, so one comparison covers both ends
// of the range. The output is left untouched on failure.
bool ConstantInRange(const IrValue& value, uint64_t limit, int32_t& out) {
    if (!value.Constant()) return false;
    const uint64_t constant = static_cast<uint64_t>(*value.Constant());
    if (constant > limit) return false;
    out = static_cast<int32_t>(constant);
    return true;
}

// Accepts a plain decimal number as well when the address parser refuses the text, provided that
// it fits in 32 bits.
std::optional<uint32_t> GuestCallAddress(std::string_view target) {
    uint32_t address = 0;
    if (GuestTargetParser::TryParseAddress(target, address)) return address;
    std::optional<int64_t> decimal = ParseDecimalInt64(target);
    if (decimal && *decimal >= 0 && *decimal <= 0xFFFFFFFFll) return static_cast<uint32_t>(*decimal);
    return std::nullopt;
}

}  // namespace

std::string HoistedGqrs::HoistedGqrName(int32_t index) { return fmt::format("zrq_gqr{}", index); }

bool HoistedGqrs::IsGqrHoisted(int32_t index) {
    // A null set means that nothing is hoisted.
    const std::set<int32_t>* hoisted = EmissionContext::HoistedGqrs();
    return hoisted != nullptr && !hoisted->empty() && hoisted->contains(index);
}

// The outputs are cleared first and set only on success, so a refused call leaves index 0 and a
// null address. On success the address points into the call's own arguments and lives no longer
// than they do.
bool HoistedGqrs::TryGetGenericGqrPsqSite(const IrCall& call, int32_t& index, const IrValue*& address) {
    index = 0;
    address = nullptr;
    const std::string& target = call.Target();
    bool load = false;
    if (EqualsIgnoreCase(target, "PPC_PsqL") || StartsWithIgnoreCase(target, "PPC_PsqLKnownGuarded_")) load = true;
    else if (!EqualsIgnoreCase(target, "PPC_PsqSt") && !StartsWithIgnoreCase(target, "PPC_PsqStKnownGuarded_"))
        return false;
    const size_t wIndex = load ? 1 : 2;
    const size_t iIndex = load ? 2 : 3;
    const std::vector<IrValue>& arguments = *call.Arguments();
    if (arguments.size() <= iIndex) return false;
    int32_t w = 0, i = 0;
    if (!ConstantInRange(arguments[wIndex], 1, w) || !ConstantInRange(arguments[iIndex], 7, i)) return false;
    index = i;
    address = &arguments[0];
    return true;
}

std::set<int32_t> HoistedGqrs::CollectHoistableGqrIndices(const IrFunction& function, const StackAddressFacts& stack,
                                                          bool enabled) {
    std::set<int32_t> hoisted;
    if (!enabled) return hoisted;
    for (const IrBasicBlock& block : *function.Blocks())
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            const IrCall* call = instruction->As<IrCall>();
            int32_t index = 0;
            const IrValue* address = nullptr;
            if (call == nullptr || !TryGetGenericGqrPsqSite(*call, index, address)) continue;
            int32_t offset = 0;
            // Only this one access is passed over; the same GQR is still hoisted if another access
            // to it does not resolve to the stack frame.
            if (address->IsRegisterKind() && address->HasName() && stack.TryResolveRegister(address->Name(), offset))
                continue;
            hoisted.insert(index);
        }
    return hoisted;
}

void HoistedGqrs::EmitHoistedGqrPrologue(std::string& out, const std::set<int32_t>& hoisted) {
    if (hoisted.empty()) return;
    // The set is ordered, so the locals appear by ascending index and the output does not vary
    // between runs.
    for (int32_t index : hoisted)
        fmt::format_to(std::back_inserter(out), "    [[maybe_unused]] uint32_t {} = ctx->gqr[{}];\n",
                       HoistedGqrName(index), index);
    out += "\n";
}

bool HoistedGqrs::HelperCallCanWriteGqrs(const IrCall& call) {
    if (EqualsIgnoreCase(call.Target(), "PPC_WriteSpr")) {
        const std::vector<IrValue>& arguments = *call.Arguments();
        // The subtraction is unsigned: SPR 912 gives 0 and 919 gives 7, while 920 gives 8 and any
        // number below 912 wraps to a huge value, so both sides fail the one test. An SPR number
        // that is absent or not constant is taken as a possible GQR write.
        if (!arguments.empty() && arguments[0].Constant() &&
            static_cast<uint64_t>(*arguments[0].Constant()) - kFirstGqrSpr > 7)
            return false;
        return true;
    }
    const GuestHelperEffect effect = GuestHelperEffectCatalog::Analyze(call);
    // Any of the four lowest boundary flags counts as a possible write; higher flags are ignored.
    return (static_cast<uint32_t>(effect.BoundaryFlags) & 0xFu) != 0;
}

// Builds a mask of the GQRs the instruction may have written, then emits a reload for the hoisted
// ones that the mask selects. An instruction of any kind not handled here leaves the mask at 0.
void HoistedGqrs::EmitHoistedGqrReloads(std::string& out, std::string_view pad, const IrInstruction& instruction,
                                        const std::set<int32_t>& hoisted, const GqrWriteMasks* calleeWriteMasks) {
    if (hoisted.empty()) return;
    uint8_t candidates = 0;  // bit n: GQR n
    if (const IrAssign* assign = instruction.As<IrAssign>()) {
        if (std::optional<uint32_t> gqr = GqrRegisterOf(assign->Destination())) candidates = static_cast<uint8_t>(1u << *gqr);
    } else if (const IrPhi* phi = instruction.As<IrPhi>()) {
        if (std::optional<uint32_t> gqr = GqrRegisterOf(phi->Destination())) candidates = static_cast<uint8_t>(1u << *gqr);
    } else if (const IrCall* call = instruction.As<IrCall>()) {
        if (std::optional<uint32_t> callee = GuestCallAddress(call->Target())) {
            // Every GQR is assumed written until a recorded mask narrows this. A mask of 0x24
            // leaves GQR 2 and GQR 5 as candidates, and a recorded 0 leaves none.
            candidates = 0xFF;
            if (calleeWriteMasks != nullptr) {
                auto found = calleeWriteMasks->find(*callee);
                if (found != calleeWriteMasks->end()) candidates = found->second;
            }
        } else if (HelperCallCanWriteGqrs(*call)) {
            candidates = 0xFF;
        }
    } else if (instruction.Is<IrIndirectCall>()) {
        // The callee of an indirect call is not known here, so no mask can be looked up.
        candidates = 0xFF;
    }
    // The range check comes before the cast to unsigned, so a negative index never reaches the
    // table lookup.
    for (int32_t index : hoisted)
        if (index >= 0 && index < 8 && GeneratorTables::HoistedGqrReloadedAfterCall(static_cast<uint32_t>(index), candidates))
            fmt::format_to(std::back_inserter(out), "{}{} = ctx->gqr[{}];\n", pad, HoistedGqrName(index), index);
}

}  // namespace recomp
