#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "native/IGuestFunctionAbiProvider.h"

namespace recomp {

using SharedGuestFunctionAbiProvider = std::shared_ptr<const IGuestFunctionAbiProvider>;

// Asks its members in order; the first that knows the callee answers.
class CompositeGuestFunctionAbiProvider final : public IGuestFunctionAbiProvider {
public:
    // Absent members are dropped.
    explicit CompositeGuestFunctionAbiProvider(std::vector<SharedGuestFunctionAbiProvider> members);

    bool TryGetGuestFunctionAbi(std::string_view target, SharedGuestFunctionAbi& abi) const override;

private:
    std::vector<SharedGuestFunctionAbiProvider> members_;
};

// Knows nothing: the provider of a generator that was given none.
class EmptyGuestFunctionAbiProvider final : public IGuestFunctionAbiProvider {
public:
    bool TryGetGuestFunctionAbi(std::string_view target, SharedGuestFunctionAbi& abi) const override;
};

}  // namespace recomp
