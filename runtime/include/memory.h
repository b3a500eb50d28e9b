#pragma once

// Guest memory of the native runtime, as far as the generated data-section initialiser
// needs it: one window of guest RAM from a base address, kept as bytes in the guest's own
// (big-endian) order, so a DOL section copied in byte for byte reads back exactly as the
// console would see it. A fresh window is zero-filled, which is what BSS relies on.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Memory {

namespace Detail {
struct Window {
    uint32_t Base = 0;
    std::vector<uint8_t> Bytes;
};
inline Window& Current() {
    static Window window;
    return window;
}
}  // namespace Detail

// Replaces the window with `size` zero bytes at guest address `base`. A window may not
// reach past the top of the 32-bit guest address space.
inline bool Initialize(uint32_t base, uint32_t size) {
    if (static_cast<uint64_t>(base) + size > (uint64_t{1} << 32)) return false;
    Detail::Window& window = Detail::Current();
    window.Base = base;
    window.Bytes.assign(size, 0);
    return true;
}

inline uint32_t Base() { return Detail::Current().Base; }
inline size_t Size() { return Detail::Current().Bytes.size(); }

// True when [address, address + size) lies inside the window.
inline bool Contains(uint32_t address, size_t size) {
    const Detail::Window& window = Detail::Current();
    if (address < window.Base) return false;
    size_t offset = address - window.Base;
    return offset <= window.Bytes.size() && size <= window.Bytes.size() - offset;
}

// The host address of guest `address`, valid for `size` bytes; null when the range is
// not inside the window.
inline uint8_t* GetPointer(uint32_t address, size_t size) {
    if (!Contains(address, size)) return nullptr;
    Detail::Window& window = Detail::Current();
    return window.Bytes.data() + (address - window.Base);
}

}  // namespace Memory
