#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace recomp {

// Storage for the IR instructions one thread makes for one function (lifting it, renaming
// it into SSA): they are made in a burst and mostly dropped together, so one region serves
// them instead of a heap allocation and a free each. Every instruction made here holds a
// reference on its arena and releases it when it is destroyed, on whichever thread; the
// region goes with the last reference. An instruction that outlives its siblings therefore
// keeps the whole region alive, which is why only stages whose output lives and dies as a
// function open an arena.
class IrArena {
public:
    // While a scope lives, IrArena::Make on the calling thread takes its instructions from a
    // new arena; outside every scope Make is std::make_shared.
    class Scope {
    public:
        // `expectedBytes` sizes the first region; more regions follow as needed.
        explicit Scope(size_t expectedBytes);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        IrArena* previous_;
        IrArena* arena_;
    };

    template <typename T, typename... Args>
    static std::shared_ptr<T> Make(Args&&... args) {
        if (IrArena* arena = current_) return std::allocate_shared<T>(Allocator<T>(arena), std::forward<Args>(args)...);
        return std::make_shared<T>(std::forward<Args>(args)...);
    }

    IrArena(const IrArena&) = delete;
    IrArena& operator=(const IrArena&) = delete;

    // Storage for the lists inside IR records (a phi's sources): from the arena of the scope
    // open on the thread that made the allocator, and from the heap where there was none.
    // The allocator and each of its allocations keep the arena alive, so a list may outlive
    // the scope it was made in, as the records do.
    template <typename T>
    class ListAllocator {
    public:
        using value_type = T;
        using propagate_on_container_move_assignment = std::true_type;
        using propagate_on_container_copy_assignment = std::true_type;
        using propagate_on_container_swap = std::true_type;

        ListAllocator() noexcept : arena_(current_) { Retain(); }
        ListAllocator(const ListAllocator& other) noexcept : arena_(other.arena_) { Retain(); }
        template <typename U>
        ListAllocator(const ListAllocator<U>& other) noexcept : arena_(other.arena_) {
            Retain();
        }
        ListAllocator& operator=(const ListAllocator& other) noexcept {
            ListAllocator copy(other);
            std::swap(arena_, copy.arena_);
            return *this;
        }
        ~ListAllocator() {
            if (arena_ != nullptr) arena_->Release();
        }

        T* allocate(size_t n) {
            if (arena_ == nullptr) return std::allocator<T>().allocate(n);
            return static_cast<T*>(arena_->Allocate(n * sizeof(T), alignof(T)));
        }
        void deallocate(T* p, size_t n) noexcept {
            if (arena_ == nullptr) std::allocator<T>().deallocate(p, n);
            else arena_->Release();
        }

        template <typename U>
        bool operator==(const ListAllocator<U>& other) const noexcept {
            return arena_ == other.arena_;
        }

    private:
        template <typename U>
        friend class ListAllocator;

        void Retain() noexcept {
            if (arena_ != nullptr) arena_->references_.fetch_add(1, std::memory_order_relaxed);
        }

        IrArena* arena_;
    };

private:
    // Hands out the arena's memory; each allocation takes a reference and each deallocation
    // returns it, so copies of the allocator cost nothing.
    template <typename T>
    struct Allocator {
        using value_type = T;
        IrArena* arena;

        explicit Allocator(IrArena* a) noexcept : arena(a) {}
        template <typename U>
        Allocator(const Allocator<U>& other) noexcept : arena(other.arena) {}

        T* allocate(size_t n) { return static_cast<T*>(arena->Allocate(n * sizeof(T), alignof(T))); }
        void deallocate(T*, size_t) noexcept { arena->Release(); }

        template <typename U>
        bool operator==(const Allocator<U>& other) const noexcept {
            return arena == other.arena;
        }
    };

    explicit IrArena(size_t firstRegionBytes) noexcept : nextRegionBytes_(firstRegionBytes) {}
    ~IrArena();

    // Every record of a function comes through here and goes back through Release, so the
    // common case, room left in the current region, is inline where the size and alignment
    // are constants.
    void* Allocate(size_t bytes, size_t alignment) {
        if (at_ != nullptr) {
            // Alignments are powers of two, so the padding is a mask away.
            const size_t padding = (uintptr_t{0} - reinterpret_cast<uintptr_t>(at_)) & (alignment - 1);
            if (left_ >= bytes + padding) return Take(at_ + padding, bytes);
        }
        return AllocateInNewRegion(bytes, alignment);
    }
    void Release() noexcept {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    // Hands out `bytes` from `place` in the current region, with a reference for them.
    void* Take(std::byte* place, size_t bytes) noexcept {
        left_ -= static_cast<size_t>(place - at_) + bytes;
        at_ = place + bytes;
        references_.fetch_add(1, std::memory_order_relaxed);
        return place;
    }
    void* AllocateInNewRegion(size_t bytes, size_t alignment);

    // Each region starts with the address of the one made before it.
    struct Region {
        Region* previous;
    };

    static inline thread_local constinit IrArena* current_ = nullptr;

    std::atomic<size_t> references_{1};  // the scope's, then one per live allocation
    Region* last_ = nullptr;
    std::byte* at_ = nullptr;
    size_t left_ = 0;
    size_t nextRegionBytes_;
};

}  // namespace recomp
