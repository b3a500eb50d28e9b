#include "ir/IrArena.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace recomp {

namespace {

// A region is never smaller than this nor, unless one allocation needs more, larger.
constexpr size_t kSmallestRegion = 4096;
constexpr size_t kLargestRegion = size_t{1} << 20;

}  // namespace

IrArena::Scope::Scope(size_t expectedBytes)
    : previous_(current_), arena_(new IrArena(std::clamp(expectedBytes, kSmallestRegion, kLargestRegion))) {
    current_ = arena_;
}

IrArena::Scope::~Scope() {
    current_ = previous_;
    arena_->Release();
}

IrArena::~IrArena() {
    for (Region* region = last_; region != nullptr;) {
        Region* previous = region->previous;
        ::operator delete(static_cast<void*>(region));
        region = previous;
    }
}

void* IrArena::Allocate(size_t bytes, size_t alignment) {
    // Alignments are powers of two, so the padding is a mask away: two divisions by the
    // run-time alignment were most of the cost of an allocation.
    auto aligned = [&]() -> std::byte* {
        const uintptr_t at = reinterpret_cast<uintptr_t>(at_);
        const uintptr_t padding = (uintptr_t{0} - at) & (alignment - 1);
        return left_ >= bytes + padding ? at_ + padding : nullptr;
    };
    std::byte* place = at_ != nullptr ? aligned() : nullptr;
    if (place == nullptr) {
        const size_t header = (sizeof(Region) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                              alignof(std::max_align_t);
        const size_t size = std::max(nextRegionBytes_, header + bytes + alignment);
        auto* region = static_cast<Region*>(::operator new(size));
        region->previous = last_;
        last_ = region;
        at_ = reinterpret_cast<std::byte*>(region) + header;
        left_ = size - header;
        // The first region is sized for the whole function; what it misses is a remainder.
        nextRegionBytes_ = std::max(nextRegionBytes_ / 2, kSmallestRegion);
        place = aligned();
    }
    left_ -= static_cast<size_t>(place - at_) + bytes;
    at_ = place + bytes;
    references_.fetch_add(1, std::memory_order_relaxed);
    return place;
}

void IrArena::Release() noexcept {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

}  // namespace recomp
