#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/IgnoreCase.h"
#include "native/IGuestFunctionAbiProvider.h"
#include "native/NativeSourceFile.h"
#include "native/RuntimeNativeIndex.h"

namespace recomp {

// The void override stubs of the native runtime as ABI answers. A stub's declared C++
// parameters say exactly which argument registers the guest function takes.
class RuntimeNativeFunctionAbiProvider final : public IGuestFunctionAbiProvider {
public:
    // Keyed by "func_" + the address; one address twice is an invalid-argument error.
    explicit RuntimeNativeFunctionAbiProvider(const std::vector<std::pair<uint32_t, SharedGuestFunctionAbi>>& abis);

    // A target that parses as a guest address is looked up by that address's symbol, any
    // other by its own text, ignoring case.
    bool TryGetGuestFunctionAbi(std::string_view target, SharedGuestFunctionAbi& abi) const override;

    // The index's void-stub ABIs whose addresses are allowed, in list order.
    static RuntimeNativeFunctionAbiProvider FromIndex(const RuntimeNativeIndex& index,
                                                      const std::set<uint32_t>& allowedAddresses);

    // The addresses of the registrations whose sources lie under one of the native ABI
    // directories; paths compare ignoring case, and a directory outside the registration
    // root admits none.
    static std::set<uint32_t> AllowedAddresses(const RuntimeNativeIndex& index, const std::string& registrationRoot,
                                               const std::vector<std::string>& abiDirectories);

    // One ABI per PPC_NATIVE_OVERRIDE_VOID stub of the .cpp sources that does not take the
    // CPU context; a later stub for one address replaces an earlier one. No float returns.
    static std::map<uint32_t, SharedGuestFunctionAbi> AnalyzeVoidStubAbis(const std::vector<NativeSourceFile>& sources);
    // Registers of a C++ parameter list in parameter order: integers and pointers take r3 to
    // r10, floats and doubles by value f1 to f13; parameters past either end get none.
    static std::vector<std::string> InferArgumentRegisters(std::string_view parameters);

private:
    IgnoreCaseMap<SharedGuestFunctionAbi> bySymbol_;
};

}  // namespace recomp
