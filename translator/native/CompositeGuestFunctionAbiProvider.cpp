/*
 * Chains ABI providers so that the earliest member recognising a call target supplies its facts.
 */
#include "native/CompositeGuestFunctionAbiProvider.h"

#include <algorithm>

namespace recomp {

CompositeGuestFunctionAbiProvider::CompositeGuestFunctionAbiProvider(std::vector<SharedGuestFunctionAbiProvider> members)
    : members_(std::move(members)) {
    // Lookups dereference members without a check, so nulls must go here.
    std::erase(members_, nullptr);
}

bool CompositeGuestFunctionAbiProvider::TryGetGuestFunctionAbi(std::string_view target, SharedGuestFunctionAbi& abi) const {
    for (const SharedGuestFunctionAbiProvider& member : members_)
        if (member->TryGetGuestFunctionAbi(target, abi)) return true;
    // A miss still yields the shared empty ABI, replacing anything a member left behind.
    abi = GuestFunctionAbi::Empty();
    return false;
}

bool EmptyGuestFunctionAbiProvider::TryGetGuestFunctionAbi(std::string_view, SharedGuestFunctionAbi& abi) const {
    abi = GuestFunctionAbi::Empty();
    return false;
}

}  // namespace recomp
