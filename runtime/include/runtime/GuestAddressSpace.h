#pragma once

// The guest's heap in guest RAM, laid out as Linux lays out a process: the program break
// rises from the end of the loaded image, anonymous mappings are taken from the top of
// the free space below the stack downwards, and neither may pass the other. Unmapped
// pages go back to the free space (a mapping and its neighbours merge again), so a C
// library's large blocks, each mapped and unmapped by malloc and free, can be allocated
// and freed for ever. Only addresses are kept here; the bytes are guest RAM's.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class GuestAddressSpace {
public:
    static constexpr uint32_t kPageSize = 4096;

    // The break starts at `breakStart`, mappings may reach up to `mapTop` (exclusive);
    // every earlier mapping is forgotten.
    void Configure(uint32_t breakStart, uint32_t mapTop);

    uint32_t BreakStart() const { return breakStart_; }
    uint32_t Break() const { return break_; }
    uint32_t MapTop() const { return mapTop_; }

    // Moves the break to `requested` when that lies between the break's start and the
    // lowest mapping; answers the break in force, as brk does.
    uint32_t SetBreak(uint32_t requested);

    // `size` bytes (a multiple of the page size) at the highest free place that fits;
    // 0 when none does.
    uint32_t Map(uint32_t size);
    // Maps [address, address + size) whatever was mapped there, when it lies in the free
    // space above the break; false otherwise.
    bool MapAt(uint32_t address, uint32_t size);
    // Returns the pages of [address, address + size) that are mapped to the free space.
    void Unmap(uint32_t address, uint32_t size);
    // Grows the mapping at [address, address + oldSize) in place to `newSize` bytes when
    // the pages after it are free.
    bool Extend(uint32_t address, uint32_t oldSize, uint32_t newSize);

    // Whether every page of [address, address + size) is mapped.
    bool IsMapped(uint32_t address, uint32_t size) const;
    // The mapped ranges as [start, end) pairs in ascending order, neighbours merged.
    std::vector<std::pair<uint32_t, uint32_t>> Mappings() const;

private:
    // The lowest mapped address, or the top of the space when nothing is mapped.
    uint32_t LowestMapping() const;
    bool IsFree(uint32_t address, uint32_t size) const;
    void Insert(uint32_t start, uint32_t end);

    uint32_t breakStart_ = 0;
    uint32_t break_ = 0;
    uint32_t mapTop_ = 0;
    std::map<uint32_t, uint32_t> mapped_;  // start -> end, disjoint and never adjacent
};
