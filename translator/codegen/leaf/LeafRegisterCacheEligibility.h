#pragma once

#include <string_view>

#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"

namespace recomp {

// Which functions may keep the guest registers they touch in C++ locals for their whole
// body: leaves that call no guest function but the inline save/restore thunks and no
// helper that needs the registers in the context.
class LeafRegisterCacheEligibility {
public:
    static bool FunctionEligibleForLeafRegisterCache(const IrFunction& function);
    // The runtime helpers that read or write guest registers behind the cache's back.
    static bool IsCacheExcludedHelper(std::string_view target) noexcept;
    // A helper that changes XER, CR or CTR inside the runtime, through the context: with
    // those registers held in locals its update would be lost at the next store-back.
    static bool WritesCachedSpecialRegister(const IrCall& call);
};

}  // namespace recomp
