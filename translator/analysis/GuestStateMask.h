#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace recomp {

// A set of guest registers as kept in CpuContext: bit n of Gpr is rn, of Fpr fn (both
// paired halves), of Cr crn, of Gqr gqrn, of Hid hidn; the four flags name XER, CTR, LR and
// FPSCR as wholes. Small and copied by value: fixed points combine these per instruction.
struct GuestStateMask {
    uint32_t Gpr = 0;
    uint32_t Fpr = 0;
    uint8_t Cr = 0;
    bool Xer = false;
    bool Ctr = false;
    bool Lr = false;
    bool Fpscr = false;
    uint8_t Gqr = 0;
    uint8_t Hid = 0;

    constexpr bool IsEmpty() const noexcept {
        return Gpr == 0 && Fpr == 0 && Cr == 0 && Gqr == 0 && Hid == 0 && !Xer && !Ctr && !Lr && !Fpscr;
    }
    constexpr bool operator==(const GuestStateMask&) const = default;

    static constexpr GuestStateMask FullState() noexcept {
        return {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFF, true, true, true, true, 0xFF, 0xFF};
    }
    static constexpr GuestStateMask Union(const GuestStateMask& a, const GuestStateMask& b) noexcept {
        return {a.Gpr | b.Gpr,  a.Fpr | b.Fpr,   static_cast<uint8_t>(a.Cr | b.Cr), a.Xer || b.Xer,
                a.Ctr || b.Ctr, a.Lr || b.Lr,     a.Fpscr || b.Fpscr,               static_cast<uint8_t>(a.Gqr | b.Gqr),
                static_cast<uint8_t>(a.Hid | b.Hid)};
    }
    static constexpr GuestStateMask Intersect(const GuestStateMask& a, const GuestStateMask& b) noexcept {
        return {a.Gpr & b.Gpr,  a.Fpr & b.Fpr,   static_cast<uint8_t>(a.Cr & b.Cr), a.Xer && b.Xer,
                a.Ctr && b.Ctr, a.Lr && b.Lr,     a.Fpscr && b.Fpscr,               static_cast<uint8_t>(a.Gqr & b.Gqr),
                static_cast<uint8_t>(a.Hid & b.Hid)};
    }
    static constexpr GuestStateMask Except(const GuestStateMask& a, const GuestStateMask& b) noexcept {
        return {a.Gpr & ~b.Gpr,
                a.Fpr & ~b.Fpr,
                static_cast<uint8_t>(a.Cr & ~b.Cr),
                a.Xer && !b.Xer,
                a.Ctr && !b.Ctr,
                a.Lr && !b.Lr,
                a.Fpscr && !b.Fpscr,
                static_cast<uint8_t>(a.Gqr & ~b.Gqr),
                static_cast<uint8_t>(a.Hid & ~b.Hid)};
    }
};

std::string ToString(const GuestStateMask& mask);
size_t HashOf(const GuestStateMask& mask) noexcept;

}  // namespace recomp

template <>
struct std::hash<recomp::GuestStateMask> {
    size_t operator()(const recomp::GuestStateMask& mask) const noexcept { return recomp::HashOf(mask); }
};
