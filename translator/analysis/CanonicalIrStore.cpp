/*
 * Keeps encoded functions in a map guarded by a mutex and hands out freshly decoded copies, either
 * directly by address or through a dictionary limited to a fixed address list. Put encodes first
 * and then goes through PutEncoded, so an encoding error is raised before the map is touched. The
 * dictionary holds no functions of its own and asks its provider on every lookup.
 */
#include "analysis/CanonicalIrStore.h"

#include <algorithm>

#include <fmt/format.h>

#include "analysis/CanonicalIrBinaryCodec.h"
#include "core/TranslatorError.h"

namespace recomp {

void CanonicalIrStore::Put(uint32_t address, const IrFunction& function) { PutEncoded(address, Encode(function)); }

CanonicalIrStore::Payload CanonicalIrStore::Encode(const IrFunction& function) {
    return std::make_shared<const std::vector<uint8_t>>(CanonicalIrBinaryCodec::Encode(function));
}

void CanonicalIrStore::PutEncoded(uint32_t address, Payload payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    map_.insert_or_assign(address, std::move(payload));
}

std::optional<IrFunction> CanonicalIrStore::TryGet(uint32_t address) const {
    Payload payload;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = map_.find(address);
        if (it == map_.end()) return std::nullopt;
        // The copied shared pointer keeps the bytes alive once the lock is released, even if
        // another thread replaces or removes the entry before decoding ends.
        payload = it->second;
    }
    return CanonicalIrBinaryCodec::Decode(*payload);
}

void CanonicalIrStore::Remove(uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    map_.erase(address);
}

size_t CanonicalIrStore::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return map_.size();
}

// sortedKeys_ copies keys_, which works because keys_ is declared first and so is filled first.
CanonicalIrDictionary::CanonicalIrDictionary(std::shared_ptr<const ICanonicalIrProvider> provider,
                                             std::vector<uint32_t> addresses)
    : provider_(std::move(provider)), keys_(std::move(addresses)), sortedKeys_(keys_) {
    if (!provider_) throw TranslatorError(ErrorKind::MissingArgument, "Value cannot be null. (Parameter 'provider')", "provider");
    // Sorting the second copy leaves keys_ in the caller's order for ForEach and brings duplicates
    // side by side: {8, 4, 8} becomes {4, 8, 8} and is refused.
    std::sort(sortedKeys_.begin(), sortedKeys_.end());
    if (std::adjacent_find(sortedKeys_.begin(), sortedKeys_.end()) != sortedKeys_.end())
        throw TranslatorError(ErrorKind::InvalidArgument, "Canonical IR addresses must be unique.", "addresses");
}

bool CanonicalIrDictionary::ContainsKey(uint32_t address) const noexcept {
    return std::binary_search(sortedKeys_.begin(), sortedKeys_.end(), address);
}

std::optional<IrFunction> CanonicalIrDictionary::TryGetValue(uint32_t address) const {
    if (!ContainsKey(address)) return std::nullopt;
    auto function = provider_->TryGet(address);
    if (!function)
        Fail(ErrorKind::BrokenInvariant, fmt::format("Missing canonical SSA for snapshot address 0x{:08X}.", address));
    return function;
}

IrFunction CanonicalIrDictionary::operator[](uint32_t address) const {
    auto function = TryGetValue(address);
    if (!function)
        Fail(ErrorKind::MissingEntry,
             fmt::format("Address 0x{:08X} is outside the canonical SSA snapshot.", address));
    return std::move(*function);
}

}  // namespace recomp
