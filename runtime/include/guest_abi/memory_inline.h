#pragma once

// Guest memory as translated code reaches it: the flat accessors of any address, the
// RAM-only writes of addresses proven outside the hardware window, resolved ranges (one
// host pointer for a group of accesses through one base register, with the access's own
// guest address kept for the fallback when the range is not plain RAM), pair accesses,
// the graphics FIFO entry points, and the memory instructions that need a helper
// (byte-reversed, string, reservation and external-control accesses, stfiwx, dcbz).
//
// Floating-point loads and stores move bits the way the 750's lfs/stfs do: a single is
// widened to a double exactly (NaN payloads kept, signalling NaNs not quieted, denormals
// normalised) and a double is narrowed by taking its bits, not by rounding.

#include <cstdint>
#include <cstring>

#include "guest_abi/cpu_context.h"
#include "guest_abi/macros.h"
#include "memory.h"

ZRQ_MEMORY_INLINE double PpcBitCastToDoubleInline(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

ZRQ_MEMORY_INLINE uint64_t PpcBitCastToU64Inline(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The doubleword a word store of `high` and one of `low` just below it leave in memory, as
// an FPR loads it.
ZRQ_MEMORY_INLINE double PpcDoubleFromWordsInline(uint32_t high, uint32_t low) {
    return PpcBitCastToDoubleInline(static_cast<uint64_t>(high) << 32 | low);
}

ZRQ_MEMORY_INLINE uint32_t PpcBitCastToU32Inline(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Single-precision bits to double-precision bits as a floating-point load converts them.
ZRQ_MEMORY_INLINE uint64_t PpcConvertToDoubleBitsInline(uint32_t word) {
    // The host widens every single but an infinity or NaN exactly, denormals included
    // (nothing here sets its denormals-are-zero mode), in one instruction; an infinity or
    // NaN takes the bit moves below, which keep a signalling NaN signalling.
    if (((word >> 23) & 0xFFu) != 0xFFu) [[likely]] {
        float single;
        std::memcpy(&single, &word, sizeof single);
        return PpcBitCastToU64Inline(static_cast<double>(single));
    }
    const uint64_t sign = static_cast<uint64_t>(word & 0x80000000u) << 32;
    const uint32_t exponent = (word >> 23) & 0xFFu;
    const uint32_t fraction = word & 0x007FFFFFu;
    if (exponent != 0) {
        // The three extra exponent bits: bit 1 of the word inverted for a normal number
        // (rebiasing), repeated for an infinity or NaN (all ones stays all ones); the rest
        // of the word moves across unchanged.
        const bool high1 = (word & 0x40000000u) != 0;
        const uint64_t high = static_cast<uint64_t>(word & 0xC0000000u) << 32;
        const uint64_t fill = (exponent == 0xFFu ? high1 : !high1) ? uint64_t{7} << 59 : 0;
        return high | fill | (static_cast<uint64_t>(word & 0x3FFFFFFFu) << 29);
    }
    if (fraction == 0) return sign;
    // A denormal single is a normal double: shift the fraction up to its leading one.
    int32_t unbiased = -126;
    uint32_t f = fraction;
    while ((f & 0x00800000u) == 0) {
        f <<= 1;
        --unbiased;
    }
    return sign | (static_cast<uint64_t>(unbiased + 1023) << 52) | (static_cast<uint64_t>(f & 0x007FFFFFu) << 29);
}

// Double-precision bits to the single-precision word as a floating-point store writes
// it. Values in the single range (and infinities, NaNs and zeros) keep their leading bits;
// values below the normal single range are denormalised; the architecture leaves values
// too small even for a denormal undefined, and they come out as a signed zero here.
ZRQ_MEMORY_INLINE uint32_t PpcConvertToSingleBitsInline(uint64_t bits) {
    const uint32_t exponent = static_cast<uint32_t>(bits >> 52) & 0x7FFu;
    if (exponent > 896 || (bits & 0x7FFFFFFFFFFFFFFFull) == 0)
        return static_cast<uint32_t>((bits >> 32) & 0xC0000000u) | static_cast<uint32_t>((bits >> 29) & 0x3FFFFFFFu);
    const uint32_t sign = static_cast<uint32_t>(bits >> 32) & 0x80000000u;
    if (exponent < 874) return sign;
    uint64_t fraction = (uint64_t{1} << 52) | (bits & 0x000FFFFFFFFFFFFFull);
    for (int32_t e = static_cast<int32_t>(exponent) - 1023; e < -126; ++e) fraction >>= 1;
    return sign | static_cast<uint32_t>((fraction >> 29) & 0x007FFFFFu);
}

namespace MemoryInline {

namespace Detail {

ZRQ_MEMORY_INLINE double SingleWordToDouble(uint32_t word) { return PpcBitCastToDoubleInline(PpcConvertToDoubleBitsInline(word)); }
// A value that is a single already (what lfs, the single-precision and the paired results
// leave) is that single's word, which the host's narrowing gives exactly; where the compiler
// sees the value was widened from a single, no test is left.
ZRQ_MEMORY_INLINE uint32_t DoubleToSingleWord(double value) {
    const float single = static_cast<float>(value);
    // Compared by their bits: the host's narrowing is the store's wherever widening it gives
    // the value back (a quiet NaN included; a signalling one, which the host quiets, does
    // not come back).
    if (PpcBitCastToU64Inline(static_cast<double>(single)) == PpcBitCastToU64Inline(value)) [[likely]]
        return PpcBitCastToU32Inline(single);
    return PpcConvertToSingleBitsInline(PpcBitCastToU64Inline(value));
}

// The 8- and 16-bit float forms only exist because the generator's helper table is
// square: a float-typed temporary loaded from a byte or halfword holds that integer's
// value, and storing one writes its integer part (NaN as 0, out-of-range values clamped
// to the width's range) rather than invoking undefined conversions.
template <typename T>
inline T DoubleToUnsigned(double value) {
    if (!(value > 0)) return 0;
    const double top = static_cast<double>(static_cast<T>(~T{0}));
    if (value >= top) return static_cast<T>(~T{0});
    return static_cast<T>(value);
}

ZRQ_MEMORY_INLINE void WriteRamOrFault(Memory::RamWindow window, uint32_t address, uint32_t size, uint64_t value) {
    uint8_t* p = Memory::Detail::RamPointer(window, address, size);
    if (p == nullptr) Memory::Detail::Unmapped("write", address, size);
    switch (size) {
        case 1: Memory::Detail::StoreBE8(p, static_cast<uint8_t>(value)); break;
        case 2: Memory::Detail::StoreBE16(p, static_cast<uint16_t>(value)); break;
        case 4: Memory::Detail::StoreBE32(p, static_cast<uint32_t>(value)); break;
        default: Memory::Detail::StoreBE64(p, value); break;
    }
}

// The checked access a resolved accessor falls back to when its range is not plain RAM:
// out of line, so that the resolved path of every access stays a null test, a move and a
// byte swap.
template <typename T>
ZRQ_MEMORY_COLD T UnresolvedRead(uint32_t address) {
    if constexpr (sizeof(T) == 1) return Memory::Read8(address);
    else if constexpr (sizeof(T) == 2) return Memory::Read16(address);
    else if constexpr (sizeof(T) == 4) return Memory::Read32(address);
    else return Memory::Read64(address);
}
template <typename T>
ZRQ_MEMORY_COLD void UnresolvedWrite(uint32_t address, T value) {
    if constexpr (sizeof(T) == 1) Memory::Write8(address, value);
    else if constexpr (sizeof(T) == 2) Memory::Write16(address, value);
    else if constexpr (sizeof(T) == 4) Memory::Write32(address, value);
    else Memory::Write64(address, value);
}

}  // namespace Detail

// What `guest_ram` names where the generated code has no copy of the window of its own
// (anything that is not a translated function body): each access converts it to the
// window as it is at that moment.
struct LiveRamWindow {
    ZRQ_MEMORY_INLINE operator Memory::RamWindow() const { return Memory::CurrentWindow(); }
};

// Flat accesses of an address the translator knows nothing about, through a copy of the
// window (see Memory::RamWindow) or, without one, the window itself.
using Memory::RamWindow;
ZRQ_MEMORY_INLINE uint8_t FlatRead8(RamWindow w, uint32_t address) { return Memory::Read8(w, address); }
ZRQ_MEMORY_INLINE uint16_t FlatRead16(RamWindow w, uint32_t address) { return Memory::Read16(w, address); }
ZRQ_MEMORY_INLINE uint32_t FlatRead32(RamWindow w, uint32_t address) { return Memory::Read32(w, address); }
// A word load along a pointer chain (its address a word loaded before it, as `p->next`):
// the host byte comes from the address itself (Detail::HostOf), so the load does not wait
// for the subtraction the bounds test makes beside it. Loads walking bytes or an array keep
// FlatRead32, as there the compiler would keep the address and the offset both.
ZRQ_MEMORY_INLINE uint32_t FlatReadChain32(RamWindow w, uint32_t address) {
    uint32_t offset;
    if (Memory::Detail::InRam(w, address, 4, offset)) [[likely]]
        return Memory::Detail::LoadBE32(Memory::Detail::HostOf(w, address));
    return static_cast<uint32_t>(Memory::Detail::SlowRead(address, 4));
}
ZRQ_MEMORY_INLINE uint64_t FlatRead64(RamWindow w, uint32_t address) { return Memory::Read64(w, address); }
ZRQ_MEMORY_INLINE double FlatReadFloat8(RamWindow w, uint32_t address) { return Memory::Read8(w, address); }
ZRQ_MEMORY_INLINE double FlatReadFloat16(RamWindow w, uint32_t address) { return Memory::Read16(w, address); }
ZRQ_MEMORY_INLINE double FlatReadFloat32(RamWindow w, uint32_t address) {
    return Detail::SingleWordToDouble(Memory::Read32(w, address));
}
ZRQ_MEMORY_INLINE double FlatReadFloat64(RamWindow w, uint32_t address) {
    return PpcBitCastToDoubleInline(Memory::Read64(w, address));
}
// The doublewords of the stack, read as their two words (Memory::Read64Words).
ZRQ_MEMORY_INLINE uint64_t FlatReadWords64(RamWindow w, uint32_t address) { return Memory::Read64Words(w, address); }
ZRQ_MEMORY_INLINE double FlatReadWordsFloat64(RamWindow w, uint32_t address) {
    return PpcBitCastToDoubleInline(Memory::Read64Words(w, address));
}

ZRQ_MEMORY_INLINE void FlatWrite8(RamWindow w, uint32_t address, uint8_t value) { Memory::Write8(w, address, value); }
ZRQ_MEMORY_INLINE void FlatWrite16(RamWindow w, uint32_t address, uint16_t value) { Memory::Write16(w, address, value); }
ZRQ_MEMORY_INLINE void FlatWrite32(RamWindow w, uint32_t address, uint32_t value) { Memory::Write32(w, address, value); }
ZRQ_MEMORY_INLINE void FlatWrite64(RamWindow w, uint32_t address, uint64_t value) { Memory::Write64(w, address, value); }
ZRQ_MEMORY_INLINE void FlatWriteFloat8(RamWindow w, uint32_t address, double value) {
    Memory::Write8(w, address, Detail::DoubleToUnsigned<uint8_t>(value));
}
ZRQ_MEMORY_INLINE void FlatWriteFloat16(RamWindow w, uint32_t address, double value) {
    Memory::Write16(w, address, Detail::DoubleToUnsigned<uint16_t>(value));
}
ZRQ_MEMORY_INLINE void FlatWriteFloat32(RamWindow w, uint32_t address, double value) {
    Memory::Write32(w, address, Detail::DoubleToSingleWord(value));
}
ZRQ_MEMORY_INLINE void FlatWriteFloat64(RamWindow w, uint32_t address, double value) {
    Memory::Write64(w, address, PpcBitCastToU64Inline(value));
}

// Writes of addresses proven to lie outside the hardware window: no device dispatch,
// but an address outside RAM still faults.
ZRQ_MEMORY_INLINE void FlatWriteRam8(RamWindow w, uint32_t address, uint8_t value) {
    Detail::WriteRamOrFault(w, address, 1, value);
}
ZRQ_MEMORY_INLINE void FlatWriteRam16(RamWindow w, uint32_t address, uint16_t value) {
    Detail::WriteRamOrFault(w, address, 2, value);
}
ZRQ_MEMORY_INLINE void FlatWriteRam32(RamWindow w, uint32_t address, uint32_t value) {
    Detail::WriteRamOrFault(w, address, 4, value);
}
ZRQ_MEMORY_INLINE void FlatWriteRam64(RamWindow w, uint32_t address, uint64_t value) {
    Detail::WriteRamOrFault(w, address, 8, value);
}
ZRQ_MEMORY_INLINE void FlatWriteRamFloat8(RamWindow w, uint32_t address, double value) {
    Detail::WriteRamOrFault(w, address, 1, Detail::DoubleToUnsigned<uint8_t>(value));
}
ZRQ_MEMORY_INLINE void FlatWriteRamFloat16(RamWindow w, uint32_t address, double value) {
    Detail::WriteRamOrFault(w, address, 2, Detail::DoubleToUnsigned<uint16_t>(value));
}
ZRQ_MEMORY_INLINE void FlatWriteRamFloat32(RamWindow w, uint32_t address, double value) {
    Detail::WriteRamOrFault(w, address, 4, Detail::DoubleToSingleWord(value));
}
ZRQ_MEMORY_INLINE void FlatWriteRamFloat64(RamWindow w, uint32_t address, double value) {
    Detail::WriteRamOrFault(w, address, 8, PpcBitCastToU64Inline(value));
}

// True when the next `passes` passes of a counted loop touch only RAM through a pointer
// that holds `start` as the first of them begins and moves by `step` bytes per pass, each
// pass touching the bytes from `first` up to `end` (exclusive) relative to the pointer as
// that pass begins. The span is taken in 64 bits, unwrapped: a span that would wrap past
// either end of the address space is not RAM, so the accesses the check covers never
// wrap either and their 32-bit addresses are the unwrapped ones.
ZRQ_MEMORY_INLINE bool CountedLoopInRam(RamWindow w, uint32_t passes, uint32_t start, int32_t step, int32_t first,
                                        int32_t end) {
    if (passes == 0) return false;
    const int64_t travel = static_cast<int64_t>(passes - 1) * step;
    const int64_t low = static_cast<int64_t>(start) + first + (travel < 0 ? travel : 0);
    const int64_t high = static_cast<int64_t>(start) + end + (travel > 0 ? travel : 0);
    return low >= static_cast<int64_t>(w.Base) && high <= static_cast<int64_t>(w.Base) + w.Size;
}

// True when [address, address + size) is RAM: a loop that writes no memory may then read
// those bytes once on entering it.
ZRQ_MEMORY_INLINE bool LoopInvariantInRam(RamWindow w, uint32_t address, uint32_t size) {
    uint32_t offset;
    return Memory::Detail::InRam(w, address, size, offset);
}

// The host bytes of a guest address a CountedLoopInRam check has proven RAM, and the
// accesses through them: no test, no device dispatch. The passes walk host pointers, so the
// host compiler sees each access as a pointer moving by a constant, as in the guest's loop.
ZRQ_MEMORY_INLINE uint8_t* InRamHost(RamWindow w, uint32_t address) { return w.Host + (address - w.Base); }
ZRQ_MEMORY_INLINE uint8_t InRamRead8(const uint8_t* at) { return Memory::Detail::LoadBE8(at); }
ZRQ_MEMORY_INLINE uint16_t InRamRead16(const uint8_t* at) { return Memory::Detail::LoadBE16(at); }
ZRQ_MEMORY_INLINE uint32_t InRamRead32(const uint8_t* at) { return Memory::Detail::LoadBE32(at); }
ZRQ_MEMORY_INLINE void InRamWrite8(uint8_t* at, uint8_t value) { Memory::Detail::StoreBE8(at, value); }
ZRQ_MEMORY_INLINE void InRamWrite16(uint8_t* at, uint16_t value) { Memory::Detail::StoreBE16(at, value); }
ZRQ_MEMORY_INLINE void InRamWrite32(uint8_t* at, uint32_t value) { Memory::Detail::StoreBE32(at, value); }

// The host pointer of guest bytes [start + offset, start + offset + length) when all of
// them are RAM, else null; the accessors below then take the checked path through each
// access's own guest address. RAM is both readable and writable, so the two access
// flags do not narrow the answer.
ZRQ_MEMORY_INLINE uint8_t* ResolveRangeHost(RamWindow w, uint32_t start, uint32_t offset, uint32_t length,
                                            bool needsRead, bool needsWrite) {
    (void)needsRead;
    (void)needsWrite;
    return Memory::Detail::RamPointer(w, start + offset, length);
}

ZRQ_MEMORY_INLINE uint8_t ReadResolved8(const uint8_t* range, uint32_t offset, uint32_t address) {
    if (range != nullptr) [[likely]]
        return Memory::Detail::LoadBE8(range + offset);
    return Detail::UnresolvedRead<uint8_t>(address);
}
ZRQ_MEMORY_INLINE uint16_t ReadResolved16(const uint8_t* range, uint32_t offset, uint32_t address) {
    if (range != nullptr) [[likely]]
        return Memory::Detail::LoadBE16(range + offset);
    return Detail::UnresolvedRead<uint16_t>(address);
}
ZRQ_MEMORY_INLINE uint32_t ReadResolved32(const uint8_t* range, uint32_t offset, uint32_t address) {
    if (range != nullptr) [[likely]]
        return Memory::Detail::LoadBE32(range + offset);
    return Detail::UnresolvedRead<uint32_t>(address);
}
ZRQ_MEMORY_INLINE uint64_t ReadResolved64(const uint8_t* range, uint32_t offset, uint32_t address) {
    if (range != nullptr) [[likely]]
        return Memory::Detail::LoadBE64(range + offset);
    return Detail::UnresolvedRead<uint64_t>(address);
}
ZRQ_MEMORY_INLINE double ReadResolvedFloat8(const uint8_t* range, uint32_t offset, uint32_t address) {
    return ReadResolved8(range, offset, address);
}
ZRQ_MEMORY_INLINE double ReadResolvedFloat16(const uint8_t* range, uint32_t offset, uint32_t address) {
    return ReadResolved16(range, offset, address);
}
ZRQ_MEMORY_INLINE double ReadResolvedFloat32(const uint8_t* range, uint32_t offset, uint32_t address) {
    return Detail::SingleWordToDouble(ReadResolved32(range, offset, address));
}
ZRQ_MEMORY_INLINE double ReadResolvedFloat64(const uint8_t* range, uint32_t offset, uint32_t address) {
    return PpcBitCastToDoubleInline(ReadResolved64(range, offset, address));
}

ZRQ_MEMORY_INLINE void WriteResolved8(uint8_t* range, uint32_t offset, uint32_t address, uint8_t value) {
    if (range != nullptr) [[likely]]
        return Memory::Detail::StoreBE8(range + offset, value);
    Detail::UnresolvedWrite<uint8_t>(address, value);
}
ZRQ_MEMORY_INLINE void WriteResolved16(uint8_t* range, uint32_t offset, uint32_t address, uint16_t value) {
    if (range != nullptr) [[likely]]
        return Memory::Detail::StoreBE16(range + offset, value);
    Detail::UnresolvedWrite<uint16_t>(address, value);
}
ZRQ_MEMORY_INLINE void WriteResolved32(uint8_t* range, uint32_t offset, uint32_t address, uint32_t value) {
    if (range != nullptr) [[likely]]
        return Memory::Detail::StoreBE32(range + offset, value);
    Detail::UnresolvedWrite<uint32_t>(address, value);
}
ZRQ_MEMORY_INLINE void WriteResolved64(uint8_t* range, uint32_t offset, uint32_t address, uint64_t value) {
    if (range != nullptr) [[likely]]
        return Memory::Detail::StoreBE64(range + offset, value);
    Detail::UnresolvedWrite<uint64_t>(address, value);
}
ZRQ_MEMORY_INLINE void WriteResolvedFloat8(uint8_t* range, uint32_t offset, uint32_t address, double value) {
    WriteResolved8(range, offset, address, Detail::DoubleToUnsigned<uint8_t>(value));
}
ZRQ_MEMORY_INLINE void WriteResolvedFloat16(uint8_t* range, uint32_t offset, uint32_t address, double value) {
    WriteResolved16(range, offset, address, Detail::DoubleToUnsigned<uint16_t>(value));
}
ZRQ_MEMORY_INLINE void WriteResolvedFloat32(uint8_t* range, uint32_t offset, uint32_t address, double value) {
    WriteResolved32(range, offset, address, Detail::DoubleToSingleWord(value));
}
ZRQ_MEMORY_INLINE void WriteResolvedFloat64(uint8_t* range, uint32_t offset, uint32_t address, double value) {
    WriteResolved64(range, offset, address, PpcBitCastToU64Inline(value));
}

// Two adjacent elements of a resolved range: `first` at the offset, `second` right
// above it. Without a range `valid` is false and the caller falls back to single
// accesses through their guest addresses.
struct ResolvedPair16 {
    bool valid;
    uint16_t first;
    uint16_t second;
};
struct ResolvedPair32 {
    bool valid;
    uint32_t first;
    uint32_t second;
};

ZRQ_MEMORY_INLINE ResolvedPair16 ReadResolvedPair16(const uint8_t* range, uint32_t offset) {
    if (range == nullptr) [[unlikely]]
        return {false, 0, 0};
    return {true, Memory::Detail::LoadBE16(range + offset), Memory::Detail::LoadBE16(range + offset + 2)};
}
ZRQ_MEMORY_INLINE ResolvedPair32 ReadResolvedPair32(const uint8_t* range, uint32_t offset) {
    if (range == nullptr) [[unlikely]]
        return {false, 0, 0};
    return {true, Memory::Detail::LoadBE32(range + offset), Memory::Detail::LoadBE32(range + offset + 4)};
}

// `packed` holds the element at the offset in its high half, so one big-endian store
// writes both. False (nothing written) without a range.
ZRQ_MEMORY_INLINE bool WriteResolvedPair16(uint8_t* range, uint32_t offset, uint32_t packed) {
    if (range == nullptr) [[unlikely]]
        return false;
    Memory::Detail::StoreBE32(range + offset, packed);
    return true;
}
ZRQ_MEMORY_INLINE bool WriteResolvedPair32(uint8_t* range, uint32_t offset, uint64_t packed) {
    if (range == nullptr) [[unlikely]]
        return false;
    Memory::Detail::StoreBE64(range + offset, packed);
    return true;
}

// Byte-reversed accesses (lhbrx, lwbrx, sthbrx, stwbrx): little-endian data in guest RAM.
ZRQ_MEMORY_INLINE uint32_t LoadHalfwordByteReverse(uint32_t address) { return Memory::Detail::Swap16(Memory::Read16(address)); }
ZRQ_MEMORY_INLINE uint32_t LoadWordByteReverse(uint32_t address) { return Memory::Detail::Swap32(Memory::Read32(address)); }

}  // namespace MemoryInline

// The window of generated code that is not a translated function body; a function body
// declares its own copy under this name at its entry, which hides this one.
inline constexpr MemoryInline::LiveRamWindow guest_ram{};

// The accessors generated code spells without their namespace: they are a quarter of its
// statements, and the prefix alone was a twentieth of a large program's generated bytes.
using MemoryInline::FlatRead8, MemoryInline::FlatRead16, MemoryInline::FlatRead32, MemoryInline::FlatReadChain32,
    MemoryInline::FlatRead64,
    MemoryInline::FlatReadFloat8, MemoryInline::FlatReadFloat16, MemoryInline::FlatReadFloat32,
    MemoryInline::FlatReadFloat64, MemoryInline::FlatReadWords64, MemoryInline::FlatReadWordsFloat64,
    MemoryInline::FlatWrite8, MemoryInline::FlatWrite16, MemoryInline::FlatWrite32,
    MemoryInline::FlatWrite64, MemoryInline::FlatWriteFloat8, MemoryInline::FlatWriteFloat16,
    MemoryInline::FlatWriteFloat32, MemoryInline::FlatWriteFloat64, MemoryInline::FlatWriteRam8,
    MemoryInline::FlatWriteRam16, MemoryInline::FlatWriteRam32, MemoryInline::FlatWriteRam64,
    MemoryInline::FlatWriteRamFloat8, MemoryInline::FlatWriteRamFloat16, MemoryInline::FlatWriteRamFloat32,
    MemoryInline::FlatWriteRamFloat64, MemoryInline::CountedLoopInRam, MemoryInline::LoopInvariantInRam,
    MemoryInline::InRamHost, MemoryInline::InRamRead8,
    MemoryInline::InRamRead16, MemoryInline::InRamRead32, MemoryInline::InRamWrite8, MemoryInline::InRamWrite16,
    MemoryInline::InRamWrite32, MemoryInline::ReadResolved8, MemoryInline::ReadResolved16,
    MemoryInline::ReadResolved32, MemoryInline::ReadResolved64, MemoryInline::ReadResolvedFloat8,
    MemoryInline::ReadResolvedFloat16, MemoryInline::ReadResolvedFloat32, MemoryInline::ReadResolvedFloat64,
    MemoryInline::WriteResolved8, MemoryInline::WriteResolved16, MemoryInline::WriteResolved32,
    MemoryInline::WriteResolved64, MemoryInline::WriteResolvedFloat8, MemoryInline::WriteResolvedFloat16,
    MemoryInline::WriteResolvedFloat32, MemoryInline::WriteResolvedFloat64, MemoryInline::ReadResolvedPair16,
    MemoryInline::ReadResolvedPair32, MemoryInline::WriteResolvedPair16, MemoryInline::WriteResolvedPair32,
    MemoryInline::ResolveRangeHost;

// Graphics FIFO entry points: what a store to the write-gather port sends, big-endian.
inline void GX_HLE_FIFO_Write8(uint8_t value) { Memory::Detail::AppendFifo(value, 1); }
inline void GX_HLE_FIFO_Write16(uint16_t value) { Memory::Detail::AppendFifo(value, 2); }
inline void GX_HLE_FIFO_Write32(uint32_t value) { Memory::Detail::AppendFifo(value, 4); }
inline void GX_HLE_FIFO_WriteFloat(float value) { Memory::Detail::AppendFifo(PpcBitCastToU32Inline(value), 4); }
// A run of FIFO stores gathered by the translated code into one buffer, already in
// FIFO byte order.
inline void GX_HLE_FIFO_WriteBurst(const uint8_t* bytes, uint32_t length) {
    std::vector<uint8_t>& fifo = Memory::Detail::GxFifoBytes();
    fifo.insert(fifo.end(), bytes, bytes + length);
}

// The memory instructions that the lifter hands to the runtime.
inline uint32_t PPC_LoadHalfwordByteReverse(uint32_t address) { return MemoryInline::LoadHalfwordByteReverse(address); }
inline uint32_t PPC_LoadWordByteReverse(uint32_t address) { return MemoryInline::LoadWordByteReverse(address); }
inline void PPC_StoreHalfwordByteReverse(uint32_t address, uint32_t value) {
    Memory::Write16(address, Memory::Detail::Swap16(static_cast<uint16_t>(value)));
}
inline void PPC_StoreWordByteReverse(uint32_t address, uint32_t value) {
    Memory::Write32(address, Memory::Detail::Swap32(value));
}

// stfiwx: the low word of the register's bit pattern, stored without conversion.
inline void PPC_Stfiwx(uint32_t address, double value) {
    Memory::Write32(address, static_cast<uint32_t>(PpcBitCastToU64Inline(value)));
}

// dcbz: zeroes the 32-byte cache block that holds the address.
inline void memset_zero_32(uint32_t address) {
    const uint32_t block = address & ~31u;
    if (uint8_t* p = Memory::Detail::RamPointer(Memory::CurrentWindow(), block, 32)) {
        std::memset(p, 0, 32);
        return;
    }
    for (uint32_t i = 0; i < 32; i += 8) Memory::Write64(block + i, 0);
}

// The reservation of lwarx/stwcx.: one per processor, on a 32-byte granule.
namespace ZrqRuntimeDetail {
inline bool reservationValid = false;
inline uint32_t reservationGranule = 0;
}  // namespace ZrqRuntimeDetail

inline uint32_t PPC_Lwarx(uint32_t address) {
    const uint32_t value = Memory::Read32(address);
    ZrqRuntimeDetail::reservationValid = true;
    ZrqRuntimeDetail::reservationGranule = address & ~31u;
    return value;
}

// stwcx.: stores only while the reservation of the same granule is held, clears it, and
// reports in cr0 (EQ = stored, SO copied from XER).
inline void PPC_Stwcx(uint32_t address, uint32_t value) {
    CpuContext* ctx = CurrentCpuContext();
    const bool stored =
        ZrqRuntimeDetail::reservationValid && ZrqRuntimeDetail::reservationGranule == (address & ~31u);
    ZrqRuntimeDetail::reservationValid = false;
    if (stored) Memory::Write32(address, value);
    const uint32_t field = (stored ? 0x2u : 0u) | ((ctx->xer >> 31) & 1u);
    ctx->cr = (ctx->cr & 0x0FFFFFFFu) | (field << 28);
}

// eciwx/ecowx: word accesses through the external-access path; the stand-in has no
// external devices, so they reach guest memory like lwzx/stwx.
inline uint32_t PPC_Eciwx(uint32_t address) { return Memory::Read32(address); }
inline void PPC_Ecowx(uint32_t address, uint32_t value) { Memory::Write32(address, value); }

namespace ZrqRuntimeDetail {

// lswi/lswx: `count` bytes into registers first, first + 1, ... (wrapping after r31),
// four to a register from its high byte; the unfilled low bytes of the last one are 0.
inline void LoadString(CpuContext* ctx, uint32_t first, uint32_t address, uint32_t count) {
    uint32_t reg = (first + 31u) & 31u;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t shift = 24u - 8u * (i & 3u);
        if ((i & 3u) == 0) {
            reg = (reg + 1u) & 31u;
            ctx->gpr[reg] = 0;
        }
        ctx->gpr[reg] |= static_cast<uint32_t>(Memory::Read8(address + i)) << shift;
    }
}

inline void StoreString(const CpuContext* ctx, uint32_t first, uint32_t address, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t reg = (first + i / 4u) & 31u;
        Memory::Write8(address + i, static_cast<uint8_t>(ctx->gpr[reg] >> (24u - 8u * (i & 3u))));
    }
}

}  // namespace ZrqRuntimeDetail

// The immediate forms move NB bytes, 32 when NB is 0; the indexed forms move XER's byte
// count (its low seven bits).
inline void PPC_Lswi(uint32_t first, uint32_t address, uint32_t count) {
    ZrqRuntimeDetail::LoadString(CurrentCpuContext(), first & 31u, address, count == 0 ? 32u : count & 31u);
}
inline void PPC_Stswi(uint32_t first, uint32_t address, uint32_t count) {
    ZrqRuntimeDetail::StoreString(CurrentCpuContext(), first & 31u, address, count == 0 ? 32u : count & 31u);
}
inline void PPC_Lswx(uint32_t first, uint32_t address) {
    CpuContext* ctx = CurrentCpuContext();
    ZrqRuntimeDetail::LoadString(ctx, first & 31u, address, ctx->xer & 0x7Fu);
}
inline void PPC_Stswx(uint32_t first, uint32_t address) {
    const CpuContext* ctx = CurrentCpuContext();
    ZrqRuntimeDetail::StoreString(ctx, first & 31u, address, ctx->xer & 0x7Fu);
}
