#pragma once

#include <string_view>

#include "ir/IrFunction.h"

namespace recomp {

// Which functions may keep the guest registers they touch in C++ locals for their whole
// body: leaves that call no guest function but the inline save/restore thunks and no
// helper that needs the registers in the context.
class LeafRegisterCacheEligibility {
public:
    static bool FunctionEligibleForLeafRegisterCache(const IrFunction& function);
    // The runtime helpers that read or write guest registers behind the cache's back.
    static bool IsCacheExcludedHelper(std::string_view target) noexcept;
};

}  // namespace recomp
