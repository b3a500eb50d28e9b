#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ir/IrFunction.h"

namespace recomp {

// Where canonical SSA functions are fetched from by guest address.
class ICanonicalIrProvider {
public:
    virtual ~ICanonicalIrProvider() = default;
    // A new, independent function on every call; none when the address is absent.
    virtual std::optional<IrFunction> TryGet(uint32_t address) const = 0;
};

// Guest address -> one function's canonical SSA, held encoded so a whole-game run stays
// small. Safe for any number of concurrent callers: only the map access is locked;
// encoding and decoding happen outside the lock so workers do not serialise on the codec.
class CanonicalIrStore final : public ICanonicalIrProvider {
public:
    CanonicalIrStore() = default;
    CanonicalIrStore(const CanonicalIrStore&) = delete;
    CanonicalIrStore& operator=(const CanonicalIrStore&) = delete;

    // Replaces any earlier entry; an instruction the canonical form refuses leaves the
    // store unchanged.
    void Put(uint32_t address, const IrFunction& function);
    std::optional<IrFunction> TryGet(uint32_t address) const override;
    void Remove(uint32_t address);
    size_t Count() const;

    // A function encoded as Put holds it, for a caller that keeps it aside before deciding
    // whether to put it: PutEncoded then makes the very entry Put would have made.
    using Payload = std::shared_ptr<const std::vector<uint8_t>>;
    static Payload Encode(const IrFunction& function);
    void PutEncoded(uint32_t address, Payload payload);

private:
    mutable std::mutex mutex_;
    std::unordered_map<uint32_t, Payload> map_;
};

// A read-only map over a fixed list of addresses, backed by a provider: every access
// decodes anew and nothing decoded is kept, which is what bounded-memory runs ask for.
class CanonicalIrDictionary {
public:
    CanonicalIrDictionary(std::shared_ptr<const ICanonicalIrProvider> provider, std::vector<uint32_t> addresses);

    size_t Count() const noexcept { return keys_.size(); }
    const std::vector<uint32_t>& Keys() const noexcept { return keys_; }
    bool ContainsKey(uint32_t address) const noexcept;
    // None for an address outside the snapshot; a broken-invariant error when the
    // provider lost an address of the snapshot.
    std::optional<IrFunction> TryGetValue(uint32_t address) const;
    // A missing-entry error for an address outside the snapshot.
    IrFunction operator[](uint32_t address) const;

    // Visits (address, function) in key order, decoding one function per step.
    template <typename Visitor>
    void ForEach(Visitor&& visit) const {
        for (uint32_t address : keys_) visit(address, (*this)[address]);
    }

private:
    std::shared_ptr<const ICanonicalIrProvider> provider_;
    std::vector<uint32_t> keys_;
    std::vector<uint32_t> sortedKeys_;
};

}  // namespace recomp
