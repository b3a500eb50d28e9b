#pragma once

// Integer helpers of the guest processor: carry and overflow forms, division, shifts and
// rotates, leading-zero count, and the condition-register and XER operations.
//
// The XER and CR layouts are the architecture's: XER SO, OV and CA are its three most
// significant bits; CR field 0 is the most significant nibble of CR and, within a field,
// LT, GT, EQ and SO run from the most to the least significant bit. The helpers that the
// generated code calls without a context argument reach the guest state of the calling
// thread through CurrentCpuContext().

#include <cstdint>

#include "guest_abi/cpu_context.h"

constexpr uint32_t kPpcXerSo = 0x80000000u;
constexpr uint32_t kPpcXerOv = 0x40000000u;
constexpr uint32_t kPpcXerCa = 0x20000000u;

namespace ZrqIntegerDetail {

inline uint32_t WithCarry(uint32_t xer, bool carry) { return (xer & ~kPpcXerCa) | (carry ? kPpcXerCa : 0u); }

// OV is replaced on every overflow-enabled instruction; SO only ever gains it.
inline uint32_t WithOverflow(uint32_t xer, bool overflow) {
    return overflow ? (xer | kPpcXerOv | kPpcXerSo) : (xer & ~kPpcXerOv);
}

// rD = a + b + carryIn as the extended adds define it: CA is the carry out of the 32-bit
// sum, OV the signed overflow of the same sum.
struct AddResult {
    uint32_t value;
    bool carry;
    bool overflow;
};

inline AddResult AddExtended(uint32_t a, uint32_t b, uint32_t carryIn) {
    const uint64_t wide = uint64_t{a} + uint64_t{b} + uint64_t{carryIn & 1u};
    const uint32_t value = static_cast<uint32_t>(wide);
    const bool overflow = ((~(a ^ b) & (a ^ value)) & 0x80000000u) != 0;
    return {value, (wide >> 32) != 0, overflow};
}

inline uint32_t CarryIn() { return (CurrentCpuContext()->xer >> 29) & 1u; }

// One overflow-enabled add: writes OV/SO, and CA when the instruction carries.
inline uint32_t AddOverflowForm(uint32_t a, uint32_t b, uint32_t carryIn, bool setsCarry) {
    CpuContext* ctx = CurrentCpuContext();
    const AddResult r = AddExtended(a, b, carryIn);
    uint32_t xer = WithOverflow(ctx->xer, r.overflow);
    if (setsCarry) xer = WithCarry(xer, r.carry);
    ctx->xer = xer;
    return r.value;
}

inline uint32_t FieldShift(uint32_t field) { return 28u - 4u * (field & 7u); }
inline uint32_t BitMask(uint32_t bit) { return 0x80000000u >> (bit & 31u); }

}  // namespace ZrqIntegerDetail

// ---- carry ----------------------------------------------------------------------------

// XER's CA as 0 or 1.
inline uint32_t PPC_GetCarry() { return ZrqIntegerDetail::CarryIn(); }

// XER with CA replaced by the carry out of the unsigned 32-bit sum a + b + (c & 1).
inline uint32_t PPC_UpdateCarryAdd(uint32_t a, uint32_t b, uint32_t c) {
    return ZrqIntegerDetail::WithCarry(CurrentCpuContext()->xer, ZrqIntegerDetail::AddExtended(a, b, c).carry);
}

// XER with CA set when the minuend a is at least b as unsigned numbers (no borrow).
inline uint32_t PPC_UpdateCarrySub(uint32_t a, uint32_t b) {
    return ZrqIntegerDetail::WithCarry(CurrentCpuContext()->xer, a >= b);
}

// The algebraic right shifts' CA: set when a negative value loses one-bits. The shift
// amount is the low six bits of the register, as sraw reads it; 32 and above shift out
// every bit.
inline uint32_t PPC_UpdateCarryShiftRight(uint32_t value, uint32_t shift) {
    const uint32_t amount = shift & 0x3Fu;
    const bool negative = (value & 0x80000000u) != 0;
    bool carry = false;
    if (amount >= 32)
        carry = negative;
    else if (amount != 0)
        carry = negative && (value & ((1u << amount) - 1u)) != 0;
    return ZrqIntegerDetail::WithCarry(CurrentCpuContext()->xer, carry);
}

// ---- overflow-enabled arithmetic ------------------------------------------------------
// Each returns rD and makes the instruction's changes to XER: OV replaced, SO made sticky,
// and CA for the carrying forms. Arguments are rA then rB, as the instruction names them.

inline uint32_t PPC_Addo(uint32_t ra, uint32_t rb) { return ZrqIntegerDetail::AddOverflowForm(ra, rb, 0, false); }
inline uint32_t PPC_Addco(uint32_t ra, uint32_t rb) { return ZrqIntegerDetail::AddOverflowForm(ra, rb, 0, true); }
inline uint32_t PPC_Addeo(uint32_t ra, uint32_t rb) {
    return ZrqIntegerDetail::AddOverflowForm(ra, rb, ZrqIntegerDetail::CarryIn(), true);
}
inline uint32_t PPC_Addmeo(uint32_t ra) {
    return ZrqIntegerDetail::AddOverflowForm(ra, 0xFFFFFFFFu, ZrqIntegerDetail::CarryIn(), true);
}
inline uint32_t PPC_Addzeo(uint32_t ra) {
    return ZrqIntegerDetail::AddOverflowForm(ra, 0, ZrqIntegerDetail::CarryIn(), true);
}
// The subtracts from are rB + ~rA + 1 (or + CA), which gives the architecture's CA and OV.
inline uint32_t PPC_Subfo(uint32_t ra, uint32_t rb) { return ZrqIntegerDetail::AddOverflowForm(~ra, rb, 1, false); }
inline uint32_t PPC_Subfco(uint32_t ra, uint32_t rb) { return ZrqIntegerDetail::AddOverflowForm(~ra, rb, 1, true); }
inline uint32_t PPC_Subfeo(uint32_t ra, uint32_t rb) {
    return ZrqIntegerDetail::AddOverflowForm(~ra, rb, ZrqIntegerDetail::CarryIn(), true);
}
inline uint32_t PPC_Subfmeo(uint32_t ra) {
    return ZrqIntegerDetail::AddOverflowForm(~ra, 0xFFFFFFFFu, ZrqIntegerDetail::CarryIn(), true);
}
inline uint32_t PPC_Subfzeo(uint32_t ra) {
    return ZrqIntegerDetail::AddOverflowForm(~ra, 0, ZrqIntegerDetail::CarryIn(), true);
}
inline uint32_t PPC_Nego(uint32_t ra) {
    CpuContext* ctx = CurrentCpuContext();
    ctx->xer = ZrqIntegerDetail::WithOverflow(ctx->xer, ra == 0x80000000u);
    return 0u - ra;
}

inline uint32_t PPC_Mullwo(uint32_t ra, uint32_t rb) {
    CpuContext* ctx = CurrentCpuContext();
    const int64_t product = int64_t{static_cast<int32_t>(ra)} * int64_t{static_cast<int32_t>(rb)};
    ctx->xer = ZrqIntegerDetail::WithOverflow(ctx->xer, product != int64_t{static_cast<int32_t>(product)});
    return static_cast<uint32_t>(product);
}

// Division. The architecture leaves rD undefined for a zero divisor and for
// 0x80000000 / -1; the 750 gives 0xFFFFFFFF when the signed dividend is negative and 0
// otherwise, and 0 for an unsigned division by zero. Generated code and the overflow
// forms share these results.
inline int32_t PPC_Divw(int32_t a, int32_t b) {
    if (b == 0 || (a == INT32_MIN && b == -1)) return a < 0 ? -1 : 0;
    return a / b;
}
inline uint32_t PPC_Divwu(uint32_t a, uint32_t b) { return b == 0 ? 0u : a / b; }

inline uint32_t PPC_Divwo(uint32_t ra, uint32_t rb) {
    CpuContext* ctx = CurrentCpuContext();
    const int32_t a = static_cast<int32_t>(ra);
    const int32_t b = static_cast<int32_t>(rb);
    ctx->xer = ZrqIntegerDetail::WithOverflow(ctx->xer, b == 0 || (a == INT32_MIN && b == -1));
    return static_cast<uint32_t>(PPC_Divw(a, b));
}
inline uint32_t PPC_Divwuo(uint32_t ra, uint32_t rb) {
    CpuContext* ctx = CurrentCpuContext();
    ctx->xer = ZrqIntegerDetail::WithOverflow(ctx->xer, rb == 0);
    return PPC_Divwu(ra, rb);
}

// ---- shifts, rotates, counts ----------------------------------------------------------
// The register shifts read six bits of the amount: 32 to 63 shift every bit out.

inline uint32_t PPC_Slw(uint32_t value, uint32_t shift) {
    const uint32_t amount = shift & 0x3Fu;
    return amount >= 32 ? 0u : value << amount;
}
inline uint32_t PPC_Srw(uint32_t value, uint32_t shift) {
    const uint32_t amount = shift & 0x3Fu;
    return amount >= 32 ? 0u : value >> amount;
}
inline uint32_t PPC_Sraw(uint32_t value, uint32_t shift) {
    const uint32_t amount = shift & 0x3Fu;
    const int32_t signedValue = static_cast<int32_t>(value);
    return static_cast<uint32_t>(amount >= 32 ? (signedValue < 0 ? -1 : 0) : signedValue >> amount);
}
inline uint32_t PpcRotl32Inline(uint32_t value, uint32_t amount) {
    const uint32_t n = amount & 31u;
    return n == 0 ? value : (value << n) | (value >> (32u - n));
}
inline uint32_t PPC_CntlzwInline(uint32_t value) {
    return value == 0 ? 32u : static_cast<uint32_t>(__builtin_clz(value));
}
inline uint32_t PPC_Cntlzw(uint32_t value) { return PPC_CntlzwInline(value); }

// The unsigned order of a and b as -1, 0 or 1: a signed compare of the result with zero
// gives the same condition bits as the unsigned compare of a with b.
inline int32_t CompareUnsigned(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// ---- condition register ---------------------------------------------------------------

// The nibble a compare writes: LT, GT or EQ, and XER's SO copied into the field's SO bit.
template <typename T>
inline uint32_t PpcCompareNibbleInline(T a, T b, uint32_t xer) {
    const uint32_t order = a < b ? 8u : (a > b ? 4u : 2u);
    return order | (xer >> 31);
}

inline uint32_t PpcSetCrFieldInline(uint32_t cr, uint32_t field, uint32_t nibble) {
    const uint32_t shift = ZrqIntegerDetail::FieldShift(field);
    return (cr & ~(0xFu << shift)) | ((nibble & 0xFu) << shift);
}

inline void SetCR(CpuContext* ctx, int field, int32_t a, int32_t b) {
    ctx->cr = PpcSetCrFieldInline(ctx->cr, static_cast<uint32_t>(field), PpcCompareNibbleInline(a, b, ctx->xer));
}
inline void SetCR(CpuContext* ctx, int field, uint32_t a, uint32_t b) {
    ctx->cr = PpcSetCrFieldInline(ctx->cr, static_cast<uint32_t>(field), PpcCompareNibbleInline(a, b, ctx->xer));
}
inline void SetCRResident(uint32_t& cr, uint32_t xer, int field, int32_t a, int32_t b) {
    cr = PpcSetCrFieldInline(cr, static_cast<uint32_t>(field), PpcCompareNibbleInline(a, b, xer));
}
inline void SetCRResident(uint32_t& cr, uint32_t xer, int field, uint32_t a, uint32_t b) {
    cr = PpcSetCrFieldInline(cr, static_cast<uint32_t>(field), PpcCompareNibbleInline(a, b, xer));
}

// Bit `bit` (0 LT, 1 GT, 2 EQ, 3 SO) of field `field`.
inline bool GetCRBitResident(uint32_t cr, int field, int bit) {
    return (cr & ZrqIntegerDetail::BitMask(4u * (static_cast<uint32_t>(field) & 7u) + (static_cast<uint32_t>(bit) & 3u))) != 0;
}
inline bool GetCRBit(const CpuContext* ctx, int field, int bit) { return GetCRBitResident(ctx->cr, field, bit); }

// cr with field d replaced by field s.
inline uint32_t PpcMcrfResident(uint32_t cr, uint32_t d, uint32_t s) {
    return PpcSetCrFieldInline(cr, d, cr >> ZrqIntegerDetail::FieldShift(s));
}

// cr with bit d replaced by `op` of bits a and b; the op numbers follow the extended
// opcodes: 0 nor, 1 andc, 2 xor, 3 nand, 4 and, 5 eqv, 6 orc, 7 or.
inline uint32_t PpcCrLogicalResident(uint32_t cr, uint32_t op, uint32_t d, uint32_t a, uint32_t b) {
    const bool x = (cr & ZrqIntegerDetail::BitMask(a)) != 0;
    const bool y = (cr & ZrqIntegerDetail::BitMask(b)) != 0;
    bool r = false;
    switch (op & 7u) {
        case 0: r = !(x || y); break;
        case 1: r = x && !y; break;
        case 2: r = x != y; break;
        case 3: r = !(x && y); break;
        case 4: r = x && y; break;
        case 5: r = x == y; break;
        case 6: r = x || !y; break;
        default: r = x || y; break;
    }
    const uint32_t mask = ZrqIntegerDetail::BitMask(d);
    return r ? (cr | mask) : (cr & ~mask);
}

// cr with bit `bit` set to the low bit of `value`.
inline uint32_t PpcCrSetBitResident(uint32_t cr, uint32_t bit, uint32_t value) {
    const uint32_t mask = ZrqIntegerDetail::BitMask(bit);
    return (value & 1u) != 0 ? (cr | mask) : (cr & ~mask);
}

// The whole-register forms: each yields the new CR and also stores it, so a call whose
// result nobody receives still changes the guest state.
inline uint32_t PPC_Mcrf(uint32_t d, uint32_t s) {
    CpuContext* ctx = CurrentCpuContext();
    return ctx->cr = PpcMcrfResident(ctx->cr, d, s);
}
inline uint32_t PPC_CrLogical(uint32_t op, uint32_t d, uint32_t a, uint32_t b) {
    CpuContext* ctx = CurrentCpuContext();
    return ctx->cr = PpcCrLogicalResident(ctx->cr, op, d, a, b);
}
inline uint32_t PPC_CrSetBit(uint32_t bit, uint32_t value) {
    CpuContext* ctx = CurrentCpuContext();
    return ctx->cr = PpcCrSetBitResident(ctx->cr, bit, value);
}

// mcrxr: field d receives SO, OV and CA followed by a zero bit, and the three are cleared.
inline uint32_t PPC_Mcrxr(uint32_t d) {
    CpuContext* ctx = CurrentCpuContext();
    const uint32_t nibble = (ctx->xer >> 28) & 0xEu;
    ctx->xer &= ~(kPpcXerSo | kPpcXerOv | kPpcXerCa);
    return ctx->cr = PpcSetCrFieldInline(ctx->cr, d, nibble);
}
