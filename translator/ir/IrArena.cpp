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

void* IrArena::AllocateInNewRegion(size_t bytes, size_t alignment) {
    const size_t header =
        (sizeof(Region) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
    const size_t size = std::max(nextRegionBytes_, header + bytes + alignment);
    auto* region = static_cast<Region*>(::operator new(size));
    region->previous = last_;
    last_ = region;
    at_ = reinterpret_cast<std::byte*>(region) + header;
    left_ = size - header;
    // The first region is sized for the whole function; what it misses is a remainder.
    nextRegionBytes_ = std::max(nextRegionBytes_ / 2, kSmallestRegion);
    const size_t padding = (uintptr_t{0} - reinterpret_cast<uintptr_t>(at_)) & (alignment - 1);
    return Take(at_ + padding, bytes);
}

}  // namespace recomp
