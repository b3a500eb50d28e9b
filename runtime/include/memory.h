#pragma once

// Guest memory of the native runtime: one window of guest RAM from a base address, kept
// as bytes in the guest's own (big-endian) order, so a DOL section copied in byte for
// byte reads back exactly as the console would see it. A fresh window is zero-filled,
// which is what BSS relies on.
//
// Beside RAM the guest sees the hardware-register window (0xCC000000 up to 0xCE000000).
// The stand-in has no devices behind it: reads go to a replaceable handler that answers
// 0 by default, and writes to a handler that drops them, except the graphics FIFO port
// (0xCC008000 up to 0xCC008100), whose bytes are captured in order so tests can read
// what the guest sent. Any other address is no memory at all; touching it stops the
// program with a message that names the address and SIGSEGV, as Linux ends a program
// that touches unmapped memory.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "guest_abi/macros.h"

namespace Memory {

constexpr uint32_t kHardwareWindowBase = 0xCC000000u;
constexpr uint32_t kHardwareWindowEnd = 0xCE000000u;  // exclusive
constexpr uint32_t kGxFifoPortBase = 0xCC008000u;
constexpr uint32_t kGxFifoPortEnd = 0xCC008100u;  // exclusive

constexpr bool IsHardwareAddress(uint32_t address) { return (address & 0xFE000000u) == kHardwareWindowBase; }
constexpr bool IsGxFifoPort(uint32_t address) { return address >= kGxFifoPortBase && address < kGxFifoPortEnd; }

// Device models of the hardware-register window; `size` is 1, 2, 4 or 8 bytes and the
// value travels right-aligned.
using MmioReadHandler = uint64_t (*)(uint32_t address, uint32_t size);
using MmioWriteHandler = void (*)(uint32_t address, uint32_t size, uint64_t value);

// The three values of the window, copied. Translated code takes a copy into a local at
// the entry of each function and hands it to every access: guest bytes are stored through
// byte pointers, which may alias any global, so accessors that read the globals must
// reload all three after every byte store, while a local whose address never escapes
// stays in registers. The copy is exact because the window is fixed once the program
// runs: only Initialize changes it, and it is called before any guest code starts (by the
// program's start-up, and by tests between runs); nothing guest code can reach (device
// handlers, system helpers, native replacements) calls it.
struct RamWindow {
    uint8_t* Host;
    uint32_t Base;
    uint32_t Size;
};

namespace Detail {

// The bytes come from calloc rather than a zero-filled vector: a large block is mapped
// zero by the system and its pages are only touched when the guest first uses them, so
// setting up a window costs nothing for the RAM a program never reaches.
struct Window {
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> Bytes;
};
inline Window& Storage() {
    static Window window;
    return window;
}

// The hot accessors read these three plain values, so a guest access costs one compare
// and a byte swap; they are zero until a window is set up, which makes every address
// outside RAM.
inline uint8_t* g_host = nullptr;
inline uint32_t g_base = 0;
inline uint32_t g_size = 0;

inline uint64_t NoDeviceRead(uint32_t, uint32_t) { return 0; }
inline void NoDeviceWrite(uint32_t, uint32_t, uint64_t) {}
inline MmioReadHandler g_mmioRead = &NoDeviceRead;
inline MmioWriteHandler g_mmioWrite = &NoDeviceWrite;

inline std::vector<uint8_t>& GxFifoBytes() {
    static std::vector<uint8_t> bytes;
    return bytes;
}

ZRQ_MEMORY_INLINE uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }
ZRQ_MEMORY_INLINE uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
ZRQ_MEMORY_INLINE uint64_t Swap64(uint64_t v) { return __builtin_bswap64(v); }

// Big-endian loads and stores of host bytes; memcpy keeps them free of alignment and
// aliasing assumptions and compiles to one move and a byte swap.
ZRQ_MEMORY_INLINE uint8_t LoadBE8(const uint8_t* p) { return *p; }
ZRQ_MEMORY_INLINE uint16_t LoadBE16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return Swap16(v);
}
ZRQ_MEMORY_INLINE uint32_t LoadBE32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return Swap32(v);
}
ZRQ_MEMORY_INLINE uint64_t LoadBE64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return Swap64(v);
}
// A doubleword as its two words, for the stack. Guest code builds doubles from integers
// with two word stores to its frame and a doubleword load (the conversion idiom of
// compilers for this processor); the host forwards a store to a load that reads what it
// wrote, but a load spanning two stores waits until both have reached the cache, a stall
// of a dozen cycles or more. Two word loads forward from a doubleword store as well.
ZRQ_MEMORY_INLINE uint64_t LoadBE64Words(const uint8_t* p) {
    return static_cast<uint64_t>(LoadBE32(p)) << 32 | LoadBE32(p + 4);
}
ZRQ_MEMORY_INLINE void StoreBE8(uint8_t* p, uint8_t v) { *p = v; }
ZRQ_MEMORY_INLINE void StoreBE16(uint8_t* p, uint16_t v) {
    v = Swap16(v);
    std::memcpy(p, &v, sizeof v);
}
ZRQ_MEMORY_INLINE void StoreBE32(uint8_t* p, uint32_t v) {
    v = Swap32(v);
    std::memcpy(p, &v, sizeof v);
}
ZRQ_MEMORY_INLINE void StoreBE64(uint8_t* p, uint64_t v) {
    v = Swap64(v);
    std::memcpy(p, &v, sizeof v);
}

// True when [address, address + size) is all RAM; `offset` is then its offset in the
// window. One compare: the offset wraps for addresses below the base, and the limit is
// taken signed in 64 bits so that a window smaller than the access cannot wrap it. The
// limit depends only on the window, which translated code holds in a local: the compiler
// computes it once, not at every access.
ZRQ_MEMORY_INLINE bool InRam(RamWindow window, uint32_t address, uint32_t size, uint32_t& offset) {
    offset = address - window.Base;
    return static_cast<int64_t>(offset) <= static_cast<int64_t>(window.Size) - static_cast<int64_t>(size);
}

// The host byte of an address InRam has accepted (so address >= Base, and the 64-bit sum
// below equals Host + offset): the host base less the guest base is a loop invariant the
// load adds in its address, so a load whose address was itself loaded, as along a linked
// list, does not wait for the subtraction the bounds test makes beside it.
ZRQ_MEMORY_INLINE uint8_t* HostOf(RamWindow window, uint32_t address) {
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(window.Host) - window.Base + address);
}

// Host address of [address, address + size) when all of it is RAM, else null (also for no
// bytes at all). A window with RAM in it has its bytes, so a pointer to a byte of it is
// never null: saying so lets the compiler drop the null tests of the resolved accessors
// that follow a resolved range.
ZRQ_MEMORY_INLINE uint8_t* RamPointer(RamWindow window, uint32_t address, uint32_t size) {
    uint32_t offset;
    if (size == 0 || !InRam(window, address, size, offset)) return nullptr;
    uint8_t* const pointer = window.Host + offset;
    if (pointer == nullptr) __builtin_unreachable();
    return pointer;
}

[[noreturn]] ZRQ_MEMORY_COLD inline void Unmapped(const char* what, uint32_t address, uint32_t size) {
    char message[128];
    std::snprintf(message, sizeof message, "guest %s of %u bytes at 0x%08X outside guest memory", what, size,
                  address);
    ZrqRuntimeFault(message, SIGSEGV);
}

inline void AppendFifo(uint64_t value, uint32_t size) {
    std::vector<uint8_t>& bytes = GxFifoBytes();
    for (uint32_t i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * (size - 1 - i))));
}

// Everything that is not plain RAM: the hardware window or no memory. Kept out of line,
// so that the RAM path of every access stays small enough to inline anywhere.
ZRQ_MEMORY_COLD inline uint64_t SlowRead(uint32_t address, uint32_t size) {
    if (IsHardwareAddress(address) && IsHardwareAddress(address + size - 1)) return g_mmioRead(address, size);
    Unmapped("read", address, size);
}
ZRQ_MEMORY_COLD inline void SlowWrite(uint32_t address, uint32_t size, uint64_t value) {
    if (IsGxFifoPort(address)) {
        AppendFifo(value, size);
        return;
    }
    if (IsHardwareAddress(address) && IsHardwareAddress(address + size - 1)) {
        g_mmioWrite(address, size, value);
        return;
    }
    Unmapped("write", address, size);
}

}  // namespace Detail

// Replaces the window with `size` zero bytes at guest address `base`. A window may not
// reach past the top of the 32-bit guest address space nor into the hardware window.
inline bool Initialize(uint32_t base, uint32_t size) {
    uint64_t end = static_cast<uint64_t>(base) + size;
    if (end > (uint64_t{1} << 32)) return false;
    if (size != 0 && base < kHardwareWindowEnd && end > kHardwareWindowBase) return false;
    Detail::Window& window = Detail::Storage();
    window.Bytes.reset();
    Detail::g_host = nullptr;
    Detail::g_size = 0;
    if (size != 0) {
        window.Bytes.reset(static_cast<uint8_t*>(std::calloc(size, 1)));
        if (!window.Bytes) return false;
    }
    Detail::g_host = window.Bytes.get();
    Detail::g_base = base;
    Detail::g_size = size;
    return true;
}

inline uint32_t Base() { return Detail::g_base; }
inline size_t Size() { return Detail::g_size; }

// True when [address, address + size) lies inside the window.
inline bool Contains(uint32_t address, size_t size) {
    if (address < Detail::g_base) return false;
    size_t offset = address - Detail::g_base;
    return offset <= Detail::g_size && size <= Detail::g_size - offset;
}

// The host address of guest `address`, valid for `size` bytes; null when the range is
// not inside the window.
inline uint8_t* GetPointer(uint32_t address, size_t size) {
    if (!Contains(address, size)) return nullptr;
    return Detail::g_host + (address - Detail::g_base);
}

// Installs device models for the hardware window; null restores the stand-in's default.
inline void SetMmioHandlers(MmioReadHandler read, MmioWriteHandler write) {
    Detail::g_mmioRead = read != nullptr ? read : &Detail::NoDeviceRead;
    Detail::g_mmioWrite = write != nullptr ? write : &Detail::NoDeviceWrite;
}

// Every byte the guest has sent to the graphics FIFO since the last clear, in order.
inline const std::vector<uint8_t>& CapturedGxFifo() { return Detail::GxFifoBytes(); }
inline void ClearCapturedGxFifo() { Detail::GxFifoBytes().clear(); }

// A translated program's own build knows its window: the project's memory block gives the
// base and size that its start-up passes to Initialize (runtime/NativeBuild.cmake defines
// both from the same values), so in that build the copy takes them as constants and only
// the host pointer from the window. Every access's bounds test then compares with an
// immediate instead of two values that g++ keeps in registers or spills across a large
// function (a list's merge, a byte loop, an interpreter's dispatch), and the registers go
// to the guest's own values. Its own inline namespace keeps it apart from the runtime's
// definition, which reads all three.
#if defined(ZRQ_FIXED_RAM_BASE) && defined(ZRQ_FIXED_RAM_SIZE)
inline namespace FixedWindow {
ZRQ_MEMORY_INLINE RamWindow CurrentWindow() { return {Detail::g_host, ZRQ_FIXED_RAM_BASE, ZRQ_FIXED_RAM_SIZE}; }
}  // namespace FixedWindow
#else
ZRQ_MEMORY_INLINE RamWindow CurrentWindow() { return {Detail::g_host, Detail::g_base, Detail::g_size}; }
#endif

// Checked accesses of any guest address: RAM, the hardware window (device handlers and
// the FIFO port) or a fault; the forms with a window take RAM from that copy. The
// generated code uses the reads for loads it knows to hit hardware registers; the flat
// accessors of MemoryInline fall back to them.

ZRQ_MEMORY_INLINE uint8_t Read8(RamWindow window, uint32_t address) {
    uint32_t offset;
    if (Detail::InRam(window, address, 1, offset)) [[likely]]
        return Detail::LoadBE8(window.Host + offset);
    return static_cast<uint8_t>(Detail::SlowRead(address, 1));
}
ZRQ_MEMORY_INLINE uint16_t Read16(RamWindow window, uint32_t address) {
    uint32_t offset;
    if (Detail::InRam(window, address, 2, offset)) [[likely]]
        return Detail::LoadBE16(window.Host + offset);
    return static_cast<uint16_t>(Detail::SlowRead(address, 2));
}
ZRQ_MEMORY_INLINE uint32_t Read32(RamWindow window, uint32_t address) {
    uint32_t offset;
    if (Detail::InRam(window, address, 4, offset)) [[likely]]
        return Detail::LoadBE32(window.Host + offset);
    return static_cast<uint32_t>(Detail::SlowRead(address, 4));
}
ZRQ_MEMORY_INLINE uint64_t Read64(RamWindow window, uint32_t address) {
    uint32_t offset;
    if (Detail::InRam(window, address, 8, offset)) [[likely]]
        return Detail::LoadBE64(window.Host + offset);
    return Detail::SlowRead(address, 8);
}
// Read64 for a doubleword of the stack, read as its two words (Detail::LoadBE64Words).
ZRQ_MEMORY_INLINE uint64_t Read64Words(RamWindow window, uint32_t address) {
    uint32_t offset;
    if (Detail::InRam(window, address, 8, offset)) [[likely]]
        return Detail::LoadBE64Words(window.Host + offset);
    return Detail::SlowRead(address, 8);
}
ZRQ_MEMORY_INLINE void Write8(RamWindow window, uint32_t address, uint8_t value) {
    uint32_t offset;
    if (Detail::InRam(window, address, 1, offset)) [[likely]]
        return Detail::StoreBE8(window.Host + offset, value);
    Detail::SlowWrite(address, 1, value);
}
ZRQ_MEMORY_INLINE void Write16(RamWindow window, uint32_t address, uint16_t value) {
    uint32_t offset;
    if (Detail::InRam(window, address, 2, offset)) [[likely]]
        return Detail::StoreBE16(window.Host + offset, value);
    Detail::SlowWrite(address, 2, value);
}
ZRQ_MEMORY_INLINE void Write32(RamWindow window, uint32_t address, uint32_t value) {
    uint32_t offset;
    if (Detail::InRam(window, address, 4, offset)) [[likely]]
        return Detail::StoreBE32(window.Host + offset, value);
    Detail::SlowWrite(address, 4, value);
}
ZRQ_MEMORY_INLINE void Write64(RamWindow window, uint32_t address, uint64_t value) {
    uint32_t offset;
    if (Detail::InRam(window, address, 8, offset)) [[likely]]
        return Detail::StoreBE64(window.Host + offset, value);
    Detail::SlowWrite(address, 8, value);
}
ZRQ_MEMORY_INLINE uint8_t Read8(uint32_t address) { return Read8(CurrentWindow(), address); }
ZRQ_MEMORY_INLINE uint16_t Read16(uint32_t address) { return Read16(CurrentWindow(), address); }
ZRQ_MEMORY_INLINE uint32_t Read32(uint32_t address) { return Read32(CurrentWindow(), address); }
ZRQ_MEMORY_INLINE uint64_t Read64(uint32_t address) { return Read64(CurrentWindow(), address); }
ZRQ_MEMORY_INLINE void Write8(uint32_t address, uint8_t value) { Write8(CurrentWindow(), address, value); }
ZRQ_MEMORY_INLINE void Write16(uint32_t address, uint16_t value) { Write16(CurrentWindow(), address, value); }
ZRQ_MEMORY_INLINE void Write32(uint32_t address, uint32_t value) { Write32(CurrentWindow(), address, value); }
ZRQ_MEMORY_INLINE void Write64(uint32_t address, uint64_t value) { Write64(CurrentWindow(), address, value); }

}  // namespace Memory
