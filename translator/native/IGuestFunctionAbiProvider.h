#pragma once

#include <string_view>

#include "native/GuestFunctionAbi.h"

namespace recomp {

// Answers the calling-convention facts of a callee named as the IR names it: "0x" or
// "func_" plus eight hexadecimal digits, or another symbol. Implementations are safe for
// concurrent use.
class IGuestFunctionAbiProvider {
public:
    virtual ~IGuestFunctionAbiProvider() = default;
    // True when the provider knows the callee; `abi` then holds its facts. On false no
    // caller reads `abi`.
    virtual bool TryGetGuestFunctionAbi(std::string_view target, SharedGuestFunctionAbi& abi) const = 0;
};

}  // namespace recomp
