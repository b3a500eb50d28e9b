#include "analysis/CanonicalIrStore.h"

namespace recomp {

void CanonicalIrStore::PutEncoded(uint32_t address, std::vector<uint8_t> bytes) {
    auto payload = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    std::lock_guard<std::mutex> lock(mutex_);
    map_.insert_or_assign(address, std::move(payload));
}

CanonicalIrStore::Payload CanonicalIrStore::TryGetEncoded(uint32_t address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = map_.find(address);
    return it == map_.end() ? nullptr : it->second;
}

void CanonicalIrStore::Remove(uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    map_.erase(address);
}

size_t CanonicalIrStore::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return map_.size();
}

}  // namespace recomp
