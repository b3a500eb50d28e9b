#pragma once

// Quantized paired-single loads and stores (psq_l, psq_st and their indexed and update
// forms): one or two values move between guest memory and a paired register, converted
// through the type and scale of a graphics quantization register.
//
// GQR layout (bit 0 the least significant): store type in bits 0-2, store scale in bits
// 8-13, load type in bits 16-18, load scale in bits 24-29. Types: 0 single-precision float
// (the scale is ignored), 4 unsigned byte, 5 unsigned halfword, 6 signed byte, 7 signed
// halfword; the reserved types 1 to 3 are taken as float. The scale is a 6-bit two's
// complement number, -32 to 31.
// - Load: an integer element i becomes the single i * 2^-scale (always exact); a float
//   element is taken bit for bit. W = 0 loads two elements into ps0 and ps1; W = 1 loads
//   one into ps0 and sets ps1 to 1.0.
// - Store: a single v becomes v * 2^scale converted to an integer by truncation toward
//   zero and saturated to the type's range; a NaN converts as fctiwz does, to the most
//   negative integer, and so saturates to the type's minimum (0 for the unsigned types).
//   A float element is stored bit for bit. W = 0 stores ps0 and ps1; W = 1 only ps0.
// Elements are big-endian and follow each other without a gap (1, 2 or 4 bytes apart).
//
// The forms, all with the same conversion:
// - `PPC_PsqL`/`PPC_PsqSt`: ordinary calls; W and I as values, GQR I read from the
//   calling thread's guest context.
// - `...Inline<W, I>(ctx, ...)`: GQR I read from `ctx`; `...StackInline` for an address
//   known to be on the guest stack; `...GqrInline<W, I>(ctx, gqr, ...)` with the GQR value
//   already in a local.
// - `...KnownInline<W, I, G>`, `...KnownStackInline`, `...KnownResolvedInline`: the GQR
//   value G known at translation time; the context argument is not used (state-free
//   variants pass nullptr).
// - `...ResolvedInline<W, I>(ctx, range, offset, address)`: through a host range pointer
//   resolved beforehand; a null range falls back to the guest address.
// - `...StateInline<W, I, Stack>(gqr, ...)`, `...ResolvedStateInline<W, I>(gqr, ...)`: the
//   state-free variants' forms, with the GQR value as a parameter and no context.

#include <cmath>
#include <cstdint>

#include "guest_abi/cpu_context.h"
#include "guest_abi/memory_inline.h"
#include "guest_abi/paired_helpers.h"

namespace ZrqQuantizedDetail {

enum : uint32_t { kFloat = 0, kU8 = 4, kU16 = 5, kS8 = 6, kS16 = 7 };

constexpr uint32_t LoadType(uint32_t gqr) { return (gqr >> 16) & 7u; }
constexpr uint32_t StoreType(uint32_t gqr) { return gqr & 7u; }
constexpr int32_t SignedScale(uint32_t field) { return static_cast<int32_t>((field & 0x3Fu) ^ 0x20u) - 0x20; }
constexpr int32_t LoadScale(uint32_t gqr) { return SignedScale(gqr >> 24); }
constexpr int32_t StoreScale(uint32_t gqr) { return SignedScale(gqr >> 8); }

// The integer types are 4 to 7: a type below them is float or reserved (taken as float).
constexpr bool IsFloatType(uint32_t type) { return type < kU8; }

constexpr uint32_t ElementSize(uint32_t type) {
    return type == kU8 || type == kS8 ? 1u : (type == kU16 || type == kS16 ? 2u : 4u);
}

// One big-endian element of 1, 2 or 4 bytes: through the resolved range when there is
// one, else through guest memory (RAM, the hardware window, or a fault naming the address).
// Without a range, guest memory's own accessors, whose RAM path is inline: most quantized
// accesses have no range, so theirs is the common path, not a fallback. They take the
// window they are given: a translated body hands its own copy (Memory::RamWindow), which
// its stores cannot change, so a loop does not reload the window after each store.
inline uint32_t ReadElement(const uint8_t* range, uint32_t rangeOffset, uint32_t address, uint32_t size,
                            Memory::RamWindow window) {
    if (range == nullptr) {
        switch (size) {
            case 1: return Memory::Read8(window, address);
            case 2: return Memory::Read16(window, address);
            default: return Memory::Read32(window, address);
        }
    }
    switch (size) {
        case 1: return MemoryInline::ReadResolved8(range, rangeOffset, address);
        case 2: return MemoryInline::ReadResolved16(range, rangeOffset, address);
        default: return MemoryInline::ReadResolved32(range, rangeOffset, address);
    }
}

inline void WriteElement(uint8_t* range, uint32_t rangeOffset, uint32_t address, uint32_t size, uint32_t value,
                         Memory::RamWindow window) {
    if (range == nullptr) {
        switch (size) {
            case 1: return Memory::Write8(window, address, static_cast<uint8_t>(value));
            case 2: return Memory::Write16(window, address, static_cast<uint16_t>(value));
            default: return Memory::Write32(window, address, value);
        }
    }
    switch (size) {
        case 1: return MemoryInline::WriteResolved8(range, rangeOffset, address, static_cast<uint8_t>(value));
        case 2: return MemoryInline::WriteResolved16(range, rangeOffset, address, static_cast<uint16_t>(value));
        default: return MemoryInline::WriteResolved32(range, rangeOffset, address, value);
    }
}

// The single bit pattern of one loaded element. An integer of at most 16 bits times a power
// of two from 2^-31 to 2^32 is exact in a double and in a single, so the product by the power
// (built from its exponent bits) is what ldexp gives, without the library call.
inline uint32_t Dequantize(uint32_t raw, uint32_t type, int32_t scale) {
    int32_t integer;
    switch (type) {
        case kU8: integer = static_cast<uint8_t>(raw); break;
        case kU16: integer = static_cast<uint16_t>(raw); break;
        case kS8: integer = static_cast<int8_t>(static_cast<uint8_t>(raw)); break;
        case kS16: integer = static_cast<int16_t>(static_cast<uint16_t>(raw)); break;
        default: return raw;
    }
    const double power = ZrqPairedDetail::DoubleFromBits(static_cast<uint64_t>(1023 - scale) << 52);
    return ZrqPairedDetail::SingleBits(static_cast<float>(static_cast<double>(integer) * power));
}

// The raw element of one stored single.
inline uint32_t Quantize(uint32_t single, uint32_t type, int32_t scale) {
    int32_t low, high;
    switch (type) {
        case kU8: low = 0, high = 0xFF; break;
        case kU16: low = 0, high = 0xFFFF; break;
        case kS8: low = -0x80, high = 0x7F; break;
        case kS16: low = -0x8000, high = 0x7FFF; break;
        default: return single;
    }
    if (ZrqPairedDetail::IsNan(single)) return static_cast<uint32_t>(low);
    double value = std::ldexp(static_cast<double>(ZrqPairedDetail::SingleFromBits(single)), scale);
    int32_t integer = value >= high ? high : (value <= low ? low : static_cast<int32_t>(std::trunc(value)));
    return static_cast<uint32_t>(integer);
}

// Two float elements: the encoding is the doubleword as it stands in memory (ps0 first). In
// RAM that is one range test and one access, as lfd and stfd make it; anywhere else (the
// hardware window and its FIFO port, a fault) the words go one after the other, as two
// accesses. A load from the stack frame reads the two words (LoadBE64Words): a frame's
// halves are often just written by two word stores, and one load over both waits for them.
ZRQ_MEMORY_INLINE double LoadFloatPair(uint8_t* range, uint32_t rangeOffset, uint32_t address, bool stack,
                                       Memory::RamWindow window) {
    if (range == nullptr) {
        uint32_t offset;
        if (Memory::Detail::InRam(window, address, 8u, offset)) [[likely]]
            return ZrqPairedDetail::DoubleFromBits(stack ? Memory::Detail::LoadBE64Words(window.Host + offset)
                                                         : Memory::Detail::LoadBE64(window.Host + offset));
    }
    // Outside RAM the window's globals are read where they are needed, so the given copy is
    // not kept for this rare path.
    const Memory::RamWindow live = Memory::CurrentWindow();
    const uint32_t ps0 = ReadElement(range, rangeOffset, address, 4u, live);  // first: a fault names it
    return ZrqPairedDetail::Pack(ps0, ReadElement(range, rangeOffset + 4u, address + 4u, 4u, live));
}
ZRQ_MEMORY_INLINE void StoreFloatPair(uint8_t* range, uint32_t rangeOffset, uint32_t address, double paired,
                                      Memory::RamWindow window) {
    if (range == nullptr) {
        uint32_t offset;
        if (Memory::Detail::InRam(window, address, 8u, offset)) [[likely]]
            return Memory::Detail::StoreBE64(window.Host + offset, ZrqPairedDetail::DoubleBits(paired));
    }
    const Memory::RamWindow live = Memory::CurrentWindow();
    WriteElement(range, rangeOffset, address, 4u, ZrqPairedDetail::Ps0(paired), live);
    WriteElement(range, rangeOffset + 4u, address + 4u, 4u, ZrqPairedDetail::Ps1(paired), live);
}

inline double DequantizedLoad(uint8_t* range, uint32_t rangeOffset, uint32_t address, uint32_t w, uint32_t gqr,
                              Memory::RamWindow window);

// A float element (or a reserved type, taken as float) is the single bit for bit: tested once
// per access, so the common GQR costs no type dispatch per element; the GQR is most often a
// value the compiler cannot see, loaded from the context on entry. The float pair is
// inlined whatever the size of the translated function, as a memory access is; the integer
// types are converted out of line.
ZRQ_MEMORY_INLINE double Load(uint8_t* range, uint32_t rangeOffset, uint32_t address, uint32_t w, uint32_t gqr,
                              Memory::RamWindow window, bool stack = false) {
    uint32_t type = LoadType(gqr);
    if (IsFloatType(type)) {
        if ((w & 1u) == 0) return LoadFloatPair(range, rangeOffset, address, stack, window);
        return ZrqPairedDetail::Pack(ReadElement(range, rangeOffset, address, 4u, window), ZrqPairedDetail::kOne);
    }
    return DequantizedLoad(range, rangeOffset, address, w, gqr, window);
}
inline double DequantizedLoad(uint8_t* range, uint32_t rangeOffset, uint32_t address, uint32_t w, uint32_t gqr,
                              Memory::RamWindow window) {
    const uint32_t type = LoadType(gqr);
    int32_t scale = LoadScale(gqr);
    uint32_t size = ElementSize(type);
    uint32_t ps0 = Dequantize(ReadElement(range, rangeOffset, address, size, window), type, scale);
    uint32_t ps1 = ZrqPairedDetail::kOne;
    if ((w & 1u) == 0) ps1 = Dequantize(ReadElement(range, rangeOffset + size, address + size, size, window), type, scale);
    return ZrqPairedDetail::Pack(ps0, ps1);
}

inline void QuantizedStore(uint8_t* range, uint32_t rangeOffset, uint32_t address, double paired, uint32_t w,
                           uint32_t gqr, Memory::RamWindow window);
ZRQ_MEMORY_INLINE void Store(uint8_t* range, uint32_t rangeOffset, uint32_t address, double paired, uint32_t w,
                             uint32_t gqr, Memory::RamWindow window) {
    if (IsFloatType(StoreType(gqr)) && (w & 1u) == 0) return StoreFloatPair(range, rangeOffset, address, paired, window);
    QuantizedStore(range, rangeOffset, address, paired, w, gqr, window);
}
inline void QuantizedStore(uint8_t* range, uint32_t rangeOffset, uint32_t address, double paired, uint32_t w,
                           uint32_t gqr, Memory::RamWindow window) {
    const uint32_t type = StoreType(gqr);
    int32_t scale = StoreScale(gqr);
    uint32_t size = ElementSize(type);
    WriteElement(range, rangeOffset, address, size, Quantize(ZrqPairedDetail::Ps0(paired), type, scale), window);
    if ((w & 1u) == 0)
        WriteElement(range, rangeOffset + size, address + size, size, Quantize(ZrqPairedDetail::Ps1(paired), type, scale),
                     window);
}

}  // namespace ZrqQuantizedDetail

// A register as a quantized store takes it: the two-singles encoding. A ps0 that is no single
// is rounded to single in the guest's rounding, except for a finite double at or beyond
// 2^128: a store of a single keeps the exponent's top bit and low seven bits and the leading
// fraction bits (as it does for a NaN), so the exponent is truncated, not saturated to
// infinity (2^129 is stored as 2.0).
// Where the register's word describes a ps0 that is a number, the word is that encoding.
ZRQ_MEMORY_INLINE double PPC_PsForStoreInline(const PPC_FPR& fpr) {
    if (ZrqPairedDetail::PairHolds(fpr) && !ZrqPairedDetail::IsNan(ZrqPairedDetail::Ps0(fpr.pair))) [[likely]]
        return fpr.pair;
    uint32_t ps0;
    if (!ZrqPairedDetail::SingleOf(fpr.d, ps0)) [[unlikely]] {
        if (std::isfinite(fpr.d) && std::fabs(fpr.d) >= 0x1p128)
            ps0 = PpcConvertToSingleBitsInline(ZrqPairedDetail::DoubleBits(fpr.d));
        else
            ps0 = ZrqPairedDetail::RoundToSingle(fpr.d, ZrqPairedDetail::GuestRounding());
    }
    return ZrqPairedDetail::Pack(ps0, ZrqPairedDetail::Ps1(fpr.pair));
}

// ---- Ordinary calls --------------------------------------------------------------------

inline double PPC_PsqL(uint32_t address, uint32_t w, uint32_t i) {
    return ZrqQuantizedDetail::Load(nullptr, 0, address, w, CurrentCpuContext()->gqr[i & 7u], Memory::CurrentWindow());
}
inline void PPC_PsqSt(uint32_t address, double paired, uint32_t w, uint32_t i) {
    ZrqQuantizedDetail::Store(nullptr, 0, address, paired, w, CurrentCpuContext()->gqr[i & 7u], Memory::CurrentWindow());
}

// ---- GQR read from the context, or from a hoisted local --------------------------------

template <uint32_t W, uint32_t I>
ZRQ_MEMORY_INLINE double PPC_PsqLInline(CpuContext* ctx, uint32_t address) {
    static_assert(W <= 1 && I <= 7, "W is 0 or 1, I a GQR number");
    return ZrqQuantizedDetail::Load(nullptr, 0, address, W, ctx->gqr[I], Memory::CurrentWindow());
}
template <uint32_t W, uint32_t I>
ZRQ_MEMORY_INLINE double PPC_PsqLStackInline(CpuContext* ctx, uint32_t address) {
    static_assert(W <= 1 && I <= 7, "W is 0 or 1, I a GQR number");
    return ZrqQuantizedDetail::Load(nullptr, 0, address, W, ctx->gqr[I], Memory::CurrentWindow(), true);
}
template <uint32_t W, uint32_t I>
ZRQ_MEMORY_INLINE double PPC_PsqLGqrInline(CpuContext*, Memory::RamWindow window, uint32_t gqr, uint32_t address) {
    static_assert(W <= 1 && I <= 7, "W is 0 or 1, I a GQR number");
    return ZrqQuantizedDetail::Load(nullptr, 0, address, W, gqr, window);
}
template <uint32_t W, uint32_t I>
ZRQ_MEMORY_INLINE void PPC_PsqStInline(CpuContext* ctx, uint32_t address, double paired) {
    static_assert(W <= 1 && I <= 7, "W is 0 or 1, I a GQR number");
    ZrqQuantizedDetail::Store(nullptr, 0, address, paired, W, ctx->gqr[I], Memory::CurrentWindow());
}
template <uint32_t W, uint32_t I>
ZRQ_MEMORY_INLINE void PPC_PsqStStackInline(CpuContext* ctx, uint32_t address, double paired) {
    PPC_PsqStInline<W, I>(ctx, address, paired);
}
template <uint32_t W, uint32_t I>
ZRQ_MEMORY_INLINE void PPC_PsqStGqrInline(CpuContext*, Memory::RamWindow window, uint32_t gqr, uint32_t address,
                                          double paired) {
    static_assert(W <= 1 && I <= 7, "W is 0 or 1, I a GQR number");
    ZrqQuantizedDetail::Store(nullptr, 0, address, paired, W, gqr, window);
}

// ---- GQR value known at translation time -----------------------------------------------

template <uint32_t W, uint32_t I, uint32_t Gqr>
ZRQ_MEMORY_INLINE double PPC_PsqLKnownInline(CpuContext*, uint32_t address) {
    static_assert(W <= 1 && I <= 7, "W is 0 or 1, I a GQR number");
    return ZrqQuantizedDetail::Load(nullptr, 0, address, W, Gqr, Memory::CurrentWindow());
}
template <uint32_t W, uint32_t I, uint32_t Gqr>
ZRQ_MEMORY_INLINE double PPC_PsqLKnownStackInline(CpuContext*, uint32_t address) {
    static_assert(W <= 1 && I <= 7, "W is 0 or 1, I a GQR number");
    return ZrqQuantizedDetail::Load(nullptr, 0, address, W, Gqr, Memory::CurrentWindow(), true);
}
template <uint32_t W, uint32_t I, uint32_t Gqr>
ZRQ_MEMORY_INLINE void PPC_PsqStKnownInline(CpuContext*, uint32_t address, double paired) {
    static_assert(W <= 1 && I <= 7, "W is 0 or 1, I a GQR number");
    ZrqQuantizedDetail::Store(nullptr, 0, address, paired, W, Gqr, Memory::CurrentWindow());
}
template <uint32_t W, uint32_t I, uint32_t Gqr>
ZRQ_MEMORY_INLINE void PPC_PsqStKnownStackInline(CpuContext* ctx, uint32_t address, double paired) {
    PPC_PsqStKnownInline<W, I, Gqr>(ctx, address, paired);
}

// ---- Through a resolved range ----------------------------------------------------------

template <uint32_t W, uint32_t I>
ZRQ_MEMORY_INLINE double PPC_PsqLResolvedInline(CpuContext* ctx, uint8_t* range, uint32_t rangeOffset, uint32_t address) {
    static_assert(W <= 1 && I <= 7, "W is 0 or 1, I a GQR number");
    return ZrqQuantizedDetail::Load(range, rangeOffset, address, W, ctx->gqr[I], Memory::CurrentWindow());
}
template <uint32_t W, uint32_t I, uint32_t Gqr>
ZRQ_MEMORY_INLINE double PPC_PsqLKnownResolvedInline(CpuContext*, uint8_t* range, uint32_t rangeOffset, uint32_t address) {
    static_assert(W <= 1 && I <= 7, "W is 0 or 1, I a GQR number");
    return ZrqQuantizedDetail::Load(range, rangeOffset, address, W, Gqr, Memory::CurrentWindow());
}
template <uint32_t W, uint32_t I>
ZRQ_MEMORY_INLINE void PPC_PsqStResolvedInline(CpuContext* ctx, uint8_t* range, uint32_t rangeOffset, uint32_t address,
                                    double paired) {
    static_assert(W <= 1 && I <= 7, "W is 0 or 1, I a GQR number");
    ZrqQuantizedDetail::Store(range, rangeOffset, address, paired, W, ctx->gqr[I], Memory::CurrentWindow());
}
template <uint32_t W, uint32_t I, uint32_t Gqr>
ZRQ_MEMORY_INLINE void PPC_PsqStKnownResolvedInline(CpuContext*, uint8_t* range, uint32_t rangeOffset, uint32_t address,
                                         double paired) {
    static_assert(W <= 1 && I <= 7, "W is 0 or 1, I a GQR number");
    ZrqQuantizedDetail::Store(range, rangeOffset, address, paired, W, Gqr, Memory::CurrentWindow());
}

// ---- State-free variants: the GQR value as a parameter ---------------------------------

template <uint32_t W, uint32_t I, bool Stack>
ZRQ_MEMORY_INLINE double PPC_PsqLStateInline(uint32_t gqr, uint32_t address) {
    static_assert(W <= 1 && I <= 7, "W is 0 or 1, I a GQR number");
    return ZrqQuantizedDetail::Load(nullptr, 0, address, W, gqr, Memory::CurrentWindow(), Stack);
}
template <uint32_t W, uint32_t I, bool Stack>
ZRQ_MEMORY_INLINE void PPC_PsqStStateInline(uint32_t gqr, uint32_t address, double paired) {
    static_assert(W <= 1 && I <= 7, "W is 0 or 1, I a GQR number");
    ZrqQuantizedDetail::Store(nullptr, 0, address, paired, W, gqr, Memory::CurrentWindow());
}
template <uint32_t W, uint32_t I>
ZRQ_MEMORY_INLINE double PPC_PsqLResolvedStateInline(uint32_t gqr, uint8_t* range, uint32_t rangeOffset, uint32_t address) {
    static_assert(W <= 1 && I <= 7, "W is 0 or 1, I a GQR number");
    return ZrqQuantizedDetail::Load(range, rangeOffset, address, W, gqr, Memory::CurrentWindow());
}
template <uint32_t W, uint32_t I>
ZRQ_MEMORY_INLINE void PPC_PsqStResolvedStateInline(uint32_t gqr, uint8_t* range, uint32_t rangeOffset, uint32_t address,
                                         double paired) {
    static_assert(W <= 1 && I <= 7, "W is 0 or 1, I a GQR number");
    ZrqQuantizedDetail::Store(range, rangeOffset, address, paired, W, gqr, Memory::CurrentWindow());
}
