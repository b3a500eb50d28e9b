/*
 * Does the bookkeeping of a guest's address range: the break grows up from breakStart_, and
 * mappings are placed down from mapTop_. mapped_ keeps each range's start and exclusive end;
 * Insert joins ranges that touch, and the queries rely on the entries being disjoint. Only
 * addresses are tracked here, no memory is touched.
 */
#include "runtime/GuestAddressSpace.h"

#include <iterator>

void GuestAddressSpace::Configure(uint32_t breakStart, uint32_t mapTop) {
    breakStart_ = break_ = breakStart;
    mapTop_ = mapTop;
    mapped_.clear();
}

uint32_t GuestAddressSpace::LowestMapping() const { return mapped_.empty() ? mapTop_ : mapped_.begin()->first; }

// A refused request changes nothing and answers the current break, so a request for 0 serves as a
// query when breakStart_ is set.
uint32_t GuestAddressSpace::SetBreak(uint32_t requested) {
    if (breakStart_ != 0 && requested >= breakStart_ && requested <= LowestMapping()) break_ = requested;
    return break_;
}

// The end is 64-bit because the sum can pass 4 GiB. As the entries are disjoint, only the two
// neighbours of `address` can overlap the range.
bool GuestAddressSpace::IsFree(uint32_t address, uint32_t size) const {
    const uint64_t end = uint64_t{address} + size;
    if (address < break_ || end > mapTop_) return false;
    auto next = mapped_.upper_bound(address);
    if (next != mapped_.end() && next->first < end) return false;
    if (next != mapped_.begin() && std::prev(next)->second > address) return false;
    return true;
}

void GuestAddressSpace::Insert(uint32_t start, uint32_t end) {
    auto next = mapped_.lower_bound(start);
    if (next != mapped_.begin() && std::prev(next)->second == start) {
        --next;
        start = next->first;
        next = mapped_.erase(next);
    }
    if (next != mapped_.end() && next->first == end) {
        end = next->second;
        mapped_.erase(next);
    }
    mapped_[start] = end;
}

uint32_t GuestAddressSpace::Map(uint32_t size) {
    if (size == 0) return 0;
    // Gaps from the top down: between each mapping and the one above it (or the top).
    uint32_t above = mapTop_;
    // The loop has no condition of its own because rend() still stands for one gap, the one
    // between the lowest mapping and the break.
    for (auto it = mapped_.rbegin();; ++it) {
        const uint32_t below = it == mapped_.rend() ? break_ : it->second;
        if (above >= below && above - below >= size) {
            Insert(above - size, above);
            return above - size;
        }
        if (it == mapped_.rend()) return 0;
        above = it->first;
    }
}

bool GuestAddressSpace::MapAt(uint32_t address, uint32_t size) {
    const uint64_t end = uint64_t{address} + size;
    if (size == 0 || address < break_ || end > mapTop_) return false;
    // Whatever was mapped there is replaced, which also gives Insert the free range it needs.
    Unmap(address, size);
    Insert(address, static_cast<uint32_t>(end));
    return true;
}

void GuestAddressSpace::Unmap(uint32_t address, uint32_t size) {
    const uint64_t end = uint64_t{address} + size;
    auto it = mapped_.upper_bound(address);
    if (it != mapped_.begin()) --it;
    // Cutting 0x2000-0x3000 out of 0x1000-0x4000 erases the entry and puts back 0x1000-0x2000 and
    // 0x3000-0x4000.
    while (it != mapped_.end() && it->first < end) {
        const uint32_t start = it->first;
        const uint32_t stop = it->second;
        if (stop <= address) {
            ++it;
            continue;
        }
        it = mapped_.erase(it);
        if (start < address) mapped_[start] = address;
        if (stop > end) mapped_[static_cast<uint32_t>(end)] = stop;
    }
}

bool GuestAddressSpace::Extend(uint32_t address, uint32_t oldSize, uint32_t newSize) {
    if (newSize <= oldSize || !IsMapped(address, oldSize)) return false;
    const uint32_t tail = address + oldSize;
    if (!IsFree(tail, newSize - oldSize)) return false;
    Insert(tail, address + newSize);
    return true;
}

// One entry must cover the whole range, which works across neighbouring mappings because Insert
// has joined them.
bool GuestAddressSpace::IsMapped(uint32_t address, uint32_t size) const {
    auto it = mapped_.upper_bound(address);
    if (it == mapped_.begin()) return false;
    --it;
    return it->first <= address && uint64_t{it->second} >= uint64_t{address} + size;
}

std::vector<std::pair<uint32_t, uint32_t>> GuestAddressSpace::Mappings() const {
    return {mapped_.begin(), mapped_.end()};
}
