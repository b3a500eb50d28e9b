#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "analysis/GuestAbiContract.h"

namespace recomp {

// The guest-state contract of every native replacement. Every address of Contracts is in
// exactly one of the two sets. Built once and shared, so the members compare by identity.
struct RuntimeNativeGuestEffectSet {
    using ContractMap = std::map<uint32_t, GuestAbiContract>;
    using AddressSet = std::set<uint32_t>;

    std::shared_ptr<const ContractMap> Contracts = std::make_shared<const ContractMap>();
    std::shared_ptr<const AddressSet> PreciseContracts = std::make_shared<const AddressSet>();
    std::shared_ptr<const AddressSet> ConservativeContracts = std::make_shared<const AddressSet>();

    bool operator==(const RuntimeNativeGuestEffectSet&) const = default;
};

}  // namespace recomp
