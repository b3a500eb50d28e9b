/*
 * Gives contracts and register masks their text and hash forms, and regroups a contract's flat
 * fields into one GuestStateMask each for reads, possible writes and definite writes. The contract
 * analyzer uses these three views in place of a call's own effects when it knows the callee's
 * contract, and the contract hash is built from the same views. The shared empty target list ties
 * in with both equality and hashing, which look at the list's address and not at its contents.
 */
#include "analysis/GuestAbiContract.h"

#include <fmt/format.h>

#include "core/RecordText.h"

namespace recomp {
namespace {

// The old seed is shifted into each step, so the result depends on the order of the calls as well
// as on the values.
void Mix(size_t& seed, uint64_t value) noexcept {
    seed ^= std::hash<uint64_t>{}(value) + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
}

}  // namespace

std::string ToString(const GuestStateMask& m) {
    return RecordText("GuestStateMask")
        .Field("Gpr", m.Gpr)
        .Field("Fpr", m.Fpr)
        .Field("Cr", static_cast<uint32_t>(m.Cr))
        .Field("Xer", m.Xer)
        .Field("Ctr", m.Ctr)
        .Field("Lr", m.Lr)
        .Field("Fpscr", m.Fpscr)
        .Field("Gqr", static_cast<uint32_t>(m.Gqr))
        .Field("Hid", static_cast<uint32_t>(m.Hid))
        .Field("IsEmpty", m.IsEmpty())
        .Done();
}

size_t HashOf(const GuestStateMask& m) noexcept {
    size_t seed = 0;
    // Each mask gets its own half of the word. Widening comes before the shift because shifting a
    // 32-bit value by 32 is undefined.
    Mix(seed, (uint64_t{m.Gpr} << 32) | m.Fpr);
    // The three byte masks take bits 0 to 23 and the four flags bits 24 to 27, so no two fields
    // overlap: Cr = 1, Gqr = 2 and Xer set give 0x01000201.
    Mix(seed, uint64_t{m.Cr} | (uint64_t{m.Gqr} << 8) | (uint64_t{m.Hid} << 16) | (uint64_t{m.Xer} << 24) |
                  (uint64_t{m.Ctr} << 25) | (uint64_t{m.Lr} << 26) | (uint64_t{m.Fpscr} << 27));
    return seed;
}

const GuestCallTargets& GuestAbiContract::EmptyTargets() {
    // Built once, on first use, and thread-safe by the rules for local statics. A fresh list per
    // call would make two default contracts unequal, since targets compare by pointer.
    static const GuestCallTargets empty = std::make_shared<const std::vector<uint32_t>>();
    return empty;
}

// The values are matched by position in the order Gpr, Fpr, Cr, Xer, Ctr, Lr, Fpscr, Gqr, Hid,
// which is not the contract's own field order. Swapping two of the same type would still compile,
// here and in the two functions below.
GuestStateMask FromContractReads(const GuestAbiContract& c) noexcept {
    return {c.GprReadBeforeWriteMask, c.FprReadBeforeWriteMask, c.CrReadBeforeWriteMask, c.ReadsXerBeforeWrite,
            c.ReadsCtrBeforeWrite,    c.ReadsLrBeforeWrite,     c.ReadsFpscrBeforeWrite, c.GqrReadBeforeWriteMask,
            c.HidReadBeforeWriteMask};
}

GuestStateMask FromContractWrites(const GuestAbiContract& c) noexcept {
    return {c.GprPossibleWriteMask, c.FprPossibleWriteMask, c.CrPossibleWriteMask, c.MayWriteXer,
            c.MayWriteCtr,          c.MayWriteLr,           c.MayWriteFpscr,       c.GqrPossibleWriteMask,
            c.HidPossibleWriteMask};
}

// Only these writes can hide a later read: the analyzer subtracts them from the reads that follow
// a call, while possible writes are merely collected.
GuestStateMask FromContractDefiniteWrites(const GuestAbiContract& c) noexcept {
    return {c.GprDefiniteWriteMask, c.FprDefiniteWriteMask, c.CrDefiniteWriteMask,   c.DefinitelyWritesXer,
            c.DefinitelyWritesCtr,  c.DefinitelyWritesLr,   c.DefinitelyWritesFpscr, c.GqrDefiniteWriteMask,
            c.HidDefiniteWriteMask};
}

// Names appear from the lowest bit up, so 6 gives "CanSuspend, CanSwitchThreads". One bit beyond
// the four named ones replaces the whole text: 18 prints as "18", without "CanSuspend".
std::string ToString(GuestCallBoundaryFlags flags) {
    uint32_t value = static_cast<uint32_t>(flags);
    if (value == 0) return "0";
    static constexpr const char* kNames[] = {"RequiresCompleteContext", "CanSuspend", "CanSwitchThreads",
                                             "InvokesGuestCode"};
    std::string text;
    for (uint32_t bit = 0; bit < 4; ++bit) {
        // The bit position doubles as the index into kNames, so the names must stay in the order
        // of the enum's bits.
        if ((value & (1u << bit)) == 0) continue;
        if (!text.empty()) text += ", ";
        text += kNames[bit];
    }
    if (value & ~0xFu) text = fmt::format("{}", value);  // unnamed bits: print the number
    return text;
}

std::string ToString(const GuestAbiContract& c) {
    auto u8 = [](uint8_t v) { return static_cast<uint32_t>(v); };
    return RecordText("GuestAbiContract")
        .Field("GprReadBeforeWriteMask", c.GprReadBeforeWriteMask)
        .Field("GprPossibleWriteMask", c.GprPossibleWriteMask)
        .Field("GprReturnMask", c.GprReturnMask)
        .Field("FprReadBeforeWriteMask", c.FprReadBeforeWriteMask)
        .Field("FprPossibleWriteMask", c.FprPossibleWriteMask)
        .Field("FprReturnMask", c.FprReturnMask)
        .Field("CrReadBeforeWriteMask", u8(c.CrReadBeforeWriteMask))
        .Field("CrPossibleWriteMask", u8(c.CrPossibleWriteMask))
        .Field("ReadsXerBeforeWrite", c.ReadsXerBeforeWrite)
        .Field("MayWriteXer", c.MayWriteXer)
        .Field("ReadsCtrBeforeWrite", c.ReadsCtrBeforeWrite)
        .Field("MayWriteCtr", c.MayWriteCtr)
        .Field("ReadsLrBeforeWrite", c.ReadsLrBeforeWrite)
        .Field("MayWriteLr", c.MayWriteLr)
        .Field("BoundaryFlags", ToString(c.BoundaryFlags))
        .Field("DirectCallTargets", fmt::format("list[{}]", c.DirectCallTargets ? c.DirectCallTargets->size() : 0))
        .Field("ReadsFpscrBeforeWrite", c.ReadsFpscrBeforeWrite)
        .Field("MayWriteFpscr", c.MayWriteFpscr)
        .Field("GqrReadBeforeWriteMask", u8(c.GqrReadBeforeWriteMask))
        .Field("GqrPossibleWriteMask", u8(c.GqrPossibleWriteMask))
        .Field("HidReadBeforeWriteMask", u8(c.HidReadBeforeWriteMask))
        .Field("HidPossibleWriteMask", u8(c.HidPossibleWriteMask))
        .Field("GprDefiniteWriteMask", c.GprDefiniteWriteMask)
        .Field("FprDefiniteWriteMask", c.FprDefiniteWriteMask)
        .Field("CrDefiniteWriteMask", u8(c.CrDefiniteWriteMask))
        .Field("DefinitelyWritesXer", c.DefinitelyWritesXer)
        .Field("DefinitelyWritesCtr", c.DefinitelyWritesCtr)
        .Field("DefinitelyWritesLr", c.DefinitelyWritesLr)
        .Field("DefinitelyWritesFpscr", c.DefinitelyWritesFpscr)
        .Field("GqrDefiniteWriteMask", u8(c.GqrDefiniteWriteMask))
        .Field("HidDefiniteWriteMask", u8(c.HidDefiniteWriteMask))
        .Field("HasFullSynchronizationFence", c.HasFullSynchronizationFence())
        .Done();
}

// Covers the same fields as operator==, so equal contracts hash alike, as unordered containers
// require. A field added to the contract may be left out here without breaking that rule, but must
// not be hashed if equality ignores it.
size_t HashOf(const GuestAbiContract& c) noexcept {
    size_t seed = HashOf(FromContractReads(c));
    Mix(seed, HashOf(FromContractWrites(c)));
    Mix(seed, HashOf(FromContractDefiniteWrites(c)));
    Mix(seed, (uint64_t{c.GprReturnMask} << 32) | c.FprReturnMask);
    Mix(seed, static_cast<uint32_t>(c.BoundaryFlags));
    // Hashes the pointer, as equality does: two separate lists with the same addresses count as
    // different.
    Mix(seed, reinterpret_cast<uintptr_t>(c.DirectCallTargets.get()));
    return seed;
}

}  // namespace recomp
