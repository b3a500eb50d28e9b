#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "analysis/GqrConstantPropagation.h"
#include "analysis/StackAddressFacts.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"

namespace recomp {

// GQR values kept in locals. A quantised paired-single access whose GQR is not known at
// translation time needs the register's current value; reading it once into a local at
// the top of the body, and again only after an instruction that may change it, spares
// the context read on every access.
class HoistedGqrs {
public:
    // "zrq_gqr" + index.
    static std::string HoistedGqrName(int32_t index);
    // Whether the body being emitted on this thread keeps GQR `index` in its local.
    static bool IsGqrHoisted(int32_t index);

    // A generic quantised access: PPC_PsqL or PPC_PsqSt, or a guarded known-GQR form
    // (whose fallback still needs the value), with constant W 0..1 and I 0..7.
    static bool TryGetGenericGqrPsqSite(const IrCall& call, int32_t& index, const IrValue*& address);
    // The GQRs of the generic sites that do not address the stack frame (those are
    // expanded without the local); none when `enabled` is false.
    static std::set<int32_t> CollectHoistableGqrIndices(const IrFunction& function, const StackAddressFacts& stack,
                                                        bool enabled);
    static void EmitHoistedGqrPrologue(std::string& out, const std::set<int32_t>& hoisted);
    // The reloads after `instruction` of the hoisted locals it may have changed. A guest
    // callee missing from `calleeWriteMasks` (or without masks at all) may change every GQR.
    static void EmitHoistedGqrReloads(std::string& out, std::string_view pad, const IrInstruction& instruction,
                                      const std::set<int32_t>& hoisted, const GqrWriteMasks* calleeWriteMasks);
    // Whether a runtime helper call may change a GQR: a move to one of the GQR SPRs, or a
    // helper that may leave the translated code (suspend, switch threads, run guest code).
    static bool HelperCallCanWriteGqrs(const IrCall& call);
};

}  // namespace recomp
