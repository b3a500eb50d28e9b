#include "ppc/BoundaryProbeLog.h"

namespace recomp {

void BoundaryProbeLog::RecordAbsent(uint32_t address) {
    if (!records_) records_ = std::make_unique<Records>();
    if (records_->seen.insert(address).second) records_->ordered.push_back(address);
}

bool BoundaryProbeLog::IsStillValid(const KnownFunctionEntries* knownEntries) const {
    if (!records_ || knownEntries == nullptr) return true;
    for (uint32_t address : records_->ordered)
        if (knownEntries->contains(address)) return false;
    return true;
}

const std::vector<uint32_t>& BoundaryProbeLog::Addresses() const {
    static const std::vector<uint32_t> kEmpty;
    return records_ ? records_->ordered : kEmpty;
}

}  // namespace recomp
