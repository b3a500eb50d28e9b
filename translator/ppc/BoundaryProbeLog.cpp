/*
 * Remembers the addresses one disassembly probed in vain and later tests them against a newer set
 * of entries. Storage is allocated on the first write, so a null records_ means an empty log; the
 * const methods check for that instead of calling Writable().
 */
#include "ppc/BoundaryProbeLog.h"

namespace recomp {

BoundaryProbeLog::Records& BoundaryProbeLog::Writable() {
    if (!records_) records_ = std::make_unique<Records>();
    return *records_;
}

void BoundaryProbeLog::RecordAbsent(uint32_t address) {
    Records& records = Writable();
    if (records.seen.insert(address).second) records.ordered.push_back(address);
}

void BoundaryProbeLog::RecordFallThrough(uint32_t address) {
    auto& runs = Writable().fallThrough;
    // Only the newest run can grow: 0x100 then 0x104 gives [0x100, 0x108), while a jump or a
    // repeat opens another run, so runs may overlap.
    if (!runs.empty() && runs.back().second == address)
        runs.back().second = address + 4;
    else
        runs.emplace_back(address, address + 4);
}

void BoundaryProbeLog::Absorb(const BoundaryProbeLog& other) {
    if (!other.records_) return;
    for (uint32_t address : other.records_->ordered) RecordAbsent(address);
    auto& runs = Writable().fallThrough;
    runs.insert(runs.end(), other.records_->fallThrough.begin(), other.records_->fallThrough.end());
}

bool BoundaryProbeLog::IsStillValid(const KnownFunctionEntries* knownEntries) const {
    if (!records_ || knownEntries == nullptr) return true;
    for (uint32_t address : records_->ordered)
        if (knownEntries->contains(address)) return false;
    for (auto [first, end] : records_->fallThrough)
        for (uint32_t address = first; address != end; address += 4)
            if (knownEntries->contains(address)) return false;
    return true;
}

const std::vector<uint32_t>& BoundaryProbeLog::Addresses() const {
    static const std::vector<uint32_t> kEmpty;
    return records_ ? records_->ordered : kEmpty;
}

}  // namespace recomp
