#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrValue.h"

namespace recomp {

// The registers the leaf register cache keeps, and those of them it writes back.
struct LeafRegisterCacheRegisters {
    std::set<int32_t> Gprs;
    std::set<int32_t> WrittenGprs;
    std::set<int32_t> Fprs;
    std::set<int32_t> WrittenFprs;
    bool operator==(const LeafRegisterCacheRegisters&) const = default;

    // A GPR or FPR name (any version, "r"/"f" in either case), as read or as written.
    void AddRegister(std::string_view name, bool write);
    // The registers a save/restore thunk call stores (reads) or loads (writes).
    void AddInlineGuestThunkReads(const IrCall& call);
    void AddInlineGuestThunkWrites(const IrCall& call);
};

// The generator's fixed tables that are neither the name tables of the registers nor the
// inline call specifications: the inline expander's switch keys, the registers of the leaf
// register cache and the call targets that need a forward declaration. Built once, only read afterwards.
class GeneratorTables {
public:
    // The upper-case key of a helper the inline expander handles by its own case, matched
    // without regard to case; none otherwise.
    static std::optional<std::string_view> InlineHelperSwitchKey(std::string_view target) noexcept;

    // The non-blank targets of every call, in block and instruction order.
    static std::vector<std::string> CollectCallTargets(const IrFunction& function);
    // The "extern \"C\" void <symbol>(CpuContext* ctx);" lines, plus one empty line when
    // there is any, for the symbol-named callees: plain guest addresses go through the
    // runtime's call template and need none, and the function itself is declared by its
    // own definition.
    static std::string CallTargetForwardDeclarations(const IrFunction& function, std::string_view ownSymbol);

    // A register value whose hardware base is `name`, without regard to case.
    static bool MatchesOperand(const IrValue& value, std::string_view name);
    // A hoisted GQR is read again after a call when the callee may write it.
    static bool HoistedGqrReloadedAfterCall(uint32_t index, uint8_t calleeGqrWriteMask) noexcept {
        return index < 8 && ((calleeGqrWriteMask >> index) & 1u) != 0;
    }
};

}  // namespace recomp
