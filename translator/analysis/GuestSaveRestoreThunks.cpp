/*
 * Recognises calls into the register save and restore thunks by address. FromFunctionMap turns
 * each numbered family of the function map into a checked run of four-byte slots, and Lookup turns
 * an address inside a run back into a kind and a first register. One process-wide table, empty
 * until SetCurrent replaces it, serves the analyses through Current.
 */
#include "analysis/GuestSaveRestoreThunks.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/RecordText.h"
#include "core/TranslatorError.h"

namespace recomp {
namespace {

// SetCurrent assigns to this object in place, so it should finish before analyses start reading
// through Current.
GuestSaveRestoreThunks& Table() {
    static GuestSaveRestoreThunks table;
    return table;
}

std::optional<GuestSaveRestoreThunkRange> ResolveFamily(const FunctionMap& map, const char* prefix) {
    auto family = map.NumberedFamily(prefix);
    // A single entry cannot show a four-byte spacing, so the family counts as absent instead of
    // failing.
    if (family.size() < 2) return std::nullopt;
    auto [low, high] = std::minmax_element(family.begin(), family.end(),
                                           [](const auto& a, const auto& b) { return a.first < b.first; });
    int32_t first = low->first;
    int32_t last = high->first;
    uint32_t base = low->second;
    uint32_t lastAddress = high->second;
    // 64-bit: a run whose slots wrap past 4 GiB is no run, and a 32-bit sum would let its
    // end point pass the check only to miss every later look-up.
    auto slot = [&](int32_t reg) { return uint64_t{base} + 4 * static_cast<uint64_t>(reg - first); };
    if (uint64_t{lastAddress} != slot(last))
        Fail(ErrorKind::InvalidData,
             fmt::format("Function map {} describes '{}' thunks at 0x{:08X}..0x{:08X} for registers {}..{}, which is "
                         "not a four-byte-per-register run.",
                         map.Path(), prefix, base, lastAddress, first, last));
    // The end points already fit, so this checks the entries between them. Missing numbers are
    // accepted, and RegisterAt resolves their slots too.
    for (const auto& [reg, address] : family) {
        if (uint64_t{address} != slot(reg))
            Fail(ErrorKind::InvalidData,
                 fmt::format("Function map {} places '{}{}' at 0x{:08X}; the surrounding run requires 0x{:08X}.",
                             map.Path(), prefix, reg, address, slot(reg)));
    }
    return GuestSaveRestoreThunkRange{base, first, last};
}

}  // namespace

// With base 0x80001000 and first register 14, address 0x80001008 gives 14 + 8 / 4 = 16, while
// 0x8000100A falls inside a slot and gives nothing.
std::optional<int32_t> GuestSaveRestoreThunkRange::RegisterAt(uint32_t address) const noexcept {
    uint64_t span = 4ull * static_cast<uint64_t>(LastRegister - FirstRegister);
    if (address < BaseAddress || uint64_t{address} > uint64_t{BaseAddress} + span) return std::nullopt;
    uint32_t delta = address - BaseAddress;
    if (delta % 4 != 0) return std::nullopt;
    return FirstRegister + static_cast<int32_t>(delta / 4);
}

std::string ToString(const GuestSaveRestoreThunkRange& range) {
    return RecordText("GuestSaveRestoreThunkRange")
        .Field("BaseAddress", range.BaseAddress)
        .Field("FirstRegister", range.FirstRegister)
        .Field("LastRegister", range.LastRegister)
        .Done();
}

// The position in kFamilies becomes the GuestThunkKind in Lookup, so both orders must agree.
GuestSaveRestoreThunks GuestSaveRestoreThunks::FromFunctionMap(const FunctionMap& map) {
    std::array<std::optional<GuestSaveRestoreThunkRange>, 4> ranges;
    for (size_t i = 0; i < kFamilies.size(); ++i) ranges[i] = ResolveFamily(map, kFamilies[i]);
    return GuestSaveRestoreThunks(ranges);
}

std::optional<GuestThunkHit> GuestSaveRestoreThunks::Lookup(uint32_t address) const noexcept {
    for (size_t i = 0; i < ranges_.size(); ++i) {
        if (!ranges_[i]) continue;
        if (auto reg = ranges_[i]->RegisterAt(address)) return GuestThunkHit{static_cast<GuestThunkKind>(i), *reg};
    }
    return std::nullopt;
}

const GuestSaveRestoreThunks& GuestSaveRestoreThunks::Current() noexcept { return Table(); }

void GuestSaveRestoreThunks::SetCurrent(const GuestSaveRestoreThunks& table) { Table() = table; }

}  // namespace recomp
