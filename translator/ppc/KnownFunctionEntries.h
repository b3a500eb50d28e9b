#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

namespace recomp {

// Guest addresses the caller already knows to be function entries; read-only while a
// disassembly runs. A walk asks about nearly every instruction it decodes, so the set is
// an open-addressing table of the addresses themselves (a multiply, a shift and mostly one
// probe per question) rather than a node-based hash set. Iteration order is unspecified.
class KnownFunctionEntries {
public:
    using value_type = uint32_t;
    using size_type = size_t;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = uint32_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const uint32_t*;
        using reference = const uint32_t&;

        const_iterator() = default;
        reference operator*() const noexcept { return at_ < set_->slots_.size() ? set_->slots_[at_] : kEmpty; }
        pointer operator->() const noexcept { return &**this; }
        const_iterator& operator++() noexcept {
            ++at_;
            Skip();
            return *this;
        }
        const_iterator operator++(int) noexcept {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const noexcept { return at_ == other.at_; }

    private:
        friend class KnownFunctionEntries;
        const_iterator(const KnownFunctionEntries* set, size_t at) noexcept : set_(set), at_(at) { Skip(); }
        // Past the slots, one more position stands for kEmpty itself when the set holds it.
        void Skip() noexcept {
            while (at_ < set_->slots_.size() && set_->slots_[at_] == kEmpty) ++at_;
        }
        const KnownFunctionEntries* set_ = nullptr;
        size_t at_ = 0;
    };
    using iterator = const_iterator;

    KnownFunctionEntries() = default;
    KnownFunctionEntries(std::initializer_list<uint32_t> addresses) { insert(addresses.begin(), addresses.end()); }
    template <typename It>
    KnownFunctionEntries(It first, It last) {
        insert(first, last);
    }

    bool contains(uint32_t address) const noexcept {
        if (address == kEmpty) return holdsEmpty_;
        if (slots_.empty()) return false;
        for (size_t k = Home(address);; k = (k + 1) & mask_) {
            if (slots_[k] == address) return true;
            if (slots_[k] == kEmpty) return false;
        }
    }
    size_t count(uint32_t address) const noexcept { return contains(address) ? 1 : 0; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // The position of the address and whether it was added.
    std::pair<const_iterator, bool> insert(uint32_t address) {
        if (address == kEmpty) {
            const bool added = !holdsEmpty_;
            if (added) ++size_;
            holdsEmpty_ = true;
            return {const_iterator(this, slots_.size()), added};
        }
        if ((size_ + 1) * 2 > slots_.size()) Grow();
        size_t k = Home(address);
        for (; slots_[k] != kEmpty; k = (k + 1) & mask_)
            if (slots_[k] == address) return {const_iterator(this, k), false};
        slots_[k] = address;
        ++size_;
        return {const_iterator(this, k), true};
    }
    template <typename It>
    void insert(It first, It last) {
        for (; first != last; ++first) insert(static_cast<uint32_t>(*first));
    }

    const_iterator begin() const noexcept { return const_iterator(this, 0); }
    const_iterator end() const noexcept { return const_iterator(this, slots_.size() + (holdsEmpty_ ? 1 : 0)); }

private:
    // Marks a free slot; the address itself is held by holdsEmpty_.
    static constexpr uint32_t kEmpty = UINT32_MAX;

    size_t Home(uint32_t address) const noexcept {
        // Fibonacci hashing: entries are word-aligned, which a plain mask would cluster.
        return static_cast<size_t>((address * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    void Grow() {
        std::vector<uint32_t> old(slots_.empty() ? 16 : slots_.size() * 2, kEmpty);
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        shift_ = 64;
        for (size_t capacity = slots_.size(); capacity > 1; capacity /= 2) --shift_;
        for (uint32_t address : old) {
            if (address == kEmpty) continue;
            size_t k = Home(address);
            while (slots_[k] != kEmpty) k = (k + 1) & mask_;
            slots_[k] = address;
        }
    }

    std::vector<uint32_t> slots_;
    size_t mask_ = 0;
    unsigned shift_ = 64;
    size_t size_ = 0;
    bool holdsEmpty_ = false;
};

}  // namespace recomp
