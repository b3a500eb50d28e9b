#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace recomp {

// Guest address -> one function's encoded canonical SSA, kept encoded so a whole-game run
// stays small. Safe for any number of concurrent callers: only the map access is locked;
// encoding and decoding happen outside the lock so workers do not serialise on the codec.
class CanonicalIrStore {
public:
    using Payload = std::shared_ptr<const std::vector<uint8_t>>;

    CanonicalIrStore() = default;
    CanonicalIrStore(const CanonicalIrStore&) = delete;
    CanonicalIrStore& operator=(const CanonicalIrStore&) = delete;

    // Replaces any earlier entry of the address.
    void PutEncoded(uint32_t address, std::vector<uint8_t> bytes);
    Payload TryGetEncoded(uint32_t address) const;
    void Remove(uint32_t address);
    size_t Count() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<uint32_t, Payload> map_;
};

}  // namespace recomp
