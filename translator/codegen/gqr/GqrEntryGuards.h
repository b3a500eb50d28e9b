#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"

namespace recomp {

// A quantized access specialised for GQR Index holding Value, valid only while it does on
// entry: the body tests it once and branches at each such access.
struct GqrEntryGuard {
    uint32_t Index = 0;
    uint32_t Value = 0;
    bool operator==(const GqrEntryGuard&) const = default;
    auto operator<=>(const GqrEntryGuard&) const = default;
};

std::string ToString(const GqrEntryGuard& guard);

// The function's boolean local that is true when GQR `index` held `value` on entry: the
// guard of accesses specialised for a GQR value known only under a run-time check.
// "gqr_entry_" + index + "_" + eight upper-case hex digits of the value.
std::string GqrEntryGuardName(uint32_t index, uint32_t value);

// The entry guards of a function and its versioning: a function whose guarded accesses
// are worth it becomes a template over one boolean, instantiated for "every guard holds"
// and for "not every guard holds", behind a dispatcher with the function's own name, so
// the compiler folds every guarded branch.
class GqrEntryGuards {
public:
    static constexpr std::string_view kProfileParameter = "gqr_entry_profile";

    // Distinct, ascending by Index then Value.
    static std::vector<GqrEntryGuard> CollectGqrEntryGuards(const IrFunction& function);
    static std::optional<GqrEntryGuard> TryGetGuardedGqr(const IrCall& call);
    static bool CanVersionGuardedGqrFunction(const IrFunction& function, const std::vector<GqrEntryGuard>& guards);
    static std::string ApplyGuardedGqrFunctionVersioning(std::string_view code, std::string_view symbol,
                                                         const std::vector<GqrEntryGuard>& guards);
};

}  // namespace recomp
