/*
 * Turns the width, kind and known address of a guest access into the name of a runtime function. A
 * caller first asks TryGetKnownEffectiveAddress; its result feeds the hardware-window test and
 * IsProvenRamStore, whose answers pick the family given to FlatHelper or lead to
 * CheckedMmioLoadHelper. Nothing here keeps state, and the returned views point at string
 * literals, so they stay valid for the whole run.
 */
#include "codegen/memory/GuestMemoryHelpers.h"

#include <array>

#include <fmt/format.h>

#include "core/TranslatorError.h"

namespace recomp {

namespace {

// Indexed by width index + 4 * (2 * family + float).
constexpr std::array<std::string_view, 24> kFlatHelpers = {
    "FlatRead8",          "FlatRead16",          "FlatRead32",
    "FlatRead64",         "FlatReadFloat8",      "FlatReadFloat16",
    "FlatReadFloat32",    "FlatReadFloat64",     "FlatWrite8",
    "FlatWrite16",        "FlatWrite32",         "FlatWrite64",
    "FlatWriteFloat8",    "FlatWriteFloat16",    "FlatWriteFloat32",
    "FlatWriteFloat64",   "FlatWriteRam8",       "FlatWriteRam16",
    "FlatWriteRam32",     "FlatWriteRam64",      "FlatWriteRamFloat8",
    "FlatWriteRamFloat16", "FlatWriteRamFloat32", "FlatWriteRamFloat64",
};

}  // namespace

std::string_view GuestMemoryHelpers::FlatHelper(FlatMemoryHelperFamily family, int32_t bits, bool isFloat) {
    int32_t f = static_cast<int32_t>(family);
    // This check keeps the table index in bounds: the largest is 3 + 4 * (2 * 2 + 1) = 23. A
    // 32-bit float Write gives 2 + 4 * 3 = 14, FlatWriteFloat32.
    if (f < 0 || f > 2)
        throw TranslatorError(ErrorKind::ArgumentOutOfRange,
                              fmt::format("family is out of range: {} is no flat memory helper family.", f), "family");
    return kFlatHelpers[FlatHelperIndex(bits) + 4 * (2 * f + (isFloat ? 1 : 0))];
}

int32_t GuestMemoryHelpers::FlatHelperIndex(int32_t bits) noexcept {
    switch (bits) {
        case 8: return 0;
        case 16: return 1;
        case 64: return 3;
        default: return 2;
    }
}

bool GuestMemoryHelpers::IsProvenRamStore(uint32_t address, int32_t sizeBytes) noexcept {
    if (sizeBytes < 1 || sizeBytes > 8) return false;
    // Computed in 64 bits so that a wrap shows up as a value above 0xFFFFFFFF. Testing both ends
    // is enough, as 8 bytes cannot span the 32 MiB window: 4 bytes at 0xCBFFFFFE end at 0xCC000001
    // and are refused.
    uint64_t last = uint64_t{address} + static_cast<uint64_t>(sizeBytes) - 1;
    if (last > 0xFFFFFFFFull) return false;
    return !IsHardwareRegisterAddress(address) && !IsHardwareRegisterAddress(static_cast<uint32_t>(last));
}

std::string_view GuestMemoryHelpers::CheckedMmioLoadHelper(int32_t sizeBytes) noexcept {
    switch (sizeBytes) {
        case 1: return "Memory::Read8";
        case 2: return "Memory::Read16";
        case 8: return "Memory::Read64";
        default: return "Memory::Read32";
    }
}

bool GuestMemoryHelpers::TryGetKnownEffectiveAddress(const IrAddress& address, const KnownUIntConstants& known,
                                                     uint32_t& effective) {
    effective = 0;
    auto found = known.find(address.Base());
    if (found == known.end()) return false;
    effective = found->second + static_cast<uint32_t>(address.Offset());
    return true;
}

}  // namespace recomp
