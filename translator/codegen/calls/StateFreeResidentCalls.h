#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/GuestAbiContract.h"
#include "codegen/statefree/StateFreeCalls.h"

namespace recomp {

class RegisterResidency;

// State-free call sites of a body whose registers live in locals: the variant takes the
// resident locals as arguments and its results go straight back into them, so only r1
// (the callee's frame) and XER cross through the context.
class StateFreeResidentCalls {
public:
    static std::string StateFreeResidentCallArguments(RegisterResidency& residency, const GuestAbiContract& contract,
                                                      std::optional<uint32_t> linkValue);
    static void AppendStateFreeResidentResultStores(std::string& out, std::string_view pad, RegisterResidency& residency,
                                                    const GuestAbiContract& contract, std::string_view result);
    // The whole call site; an internal-invariant error without a current residency.
    static void EmitResidentStateFreeCall(std::string& out, std::string_view pad, int32_t positionBase, uint32_t target,
                                          std::string_view symbol, const GuestAbiContract& contract,
                                          std::optional<uint32_t> linkValue, std::optional<uint32_t> checkedReturn,
                                          const GuestAbiContractMap* contracts,
                                          const StateFreeSymbolMap* symbols);
};

}  // namespace recomp
