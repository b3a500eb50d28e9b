#pragma once

#include <cstdint>
#include <string_view>

#include "analysis/KnownUIntConstants.h"
#include "ir/IrAddress.h"

namespace recomp {

enum class FlatMemoryHelperFamily : int32_t { Read = 0, Write = 1, WriteRam = 2 };

// Which runtime helper a guest memory access goes through, from what is known about its
// effective address at translation time.
class GuestMemoryHelpers {
public:
    // The window every flat access and range resolution is handed: a translated function
    // body copies it into a local of this name at entry, so that guest byte stores cannot
    // make the compiler reload it; elsewhere the runtime's own `guest_ram` reads the
    // window at each access.
    static constexpr std::string_view kRamWindow = "guest_ram";

    // The hardware-register window: the 32 MiB from 0xCC000000.
    static constexpr bool IsHardwareRegisterAddress(uint32_t address) noexcept {
        return (address & 0xFE000000u) == 0xCC000000u;
    }

    // The flat helper of a plain access; a family outside 0..2 is an argument-out-of-range
    // error naming "family".
    static std::string_view FlatHelper(FlatMemoryHelperFamily family, int32_t bits, bool isFloat);
    // 0, 1, 3 for 8, 16, 64 bits; 2 for every other width.
    static int32_t FlatHelperIndex(int32_t bits) noexcept;

    // A store of 1..8 bytes whose first and last byte lie outside the hardware-register
    // window without wrapping past the top of the address space: it may use the RAM-only
    // writer.
    static bool IsProvenRamStore(uint32_t address, int32_t sizeBytes) noexcept;
    // "Memory::Read8/16/64", and "Memory::Read32" for every other size.
    static std::string_view CheckedMmioLoadHelper(int32_t sizeBytes) noexcept;
    // Base value + offset (wrapping) when the base is known.
    static bool TryGetKnownEffectiveAddress(const IrAddress& address, const KnownUIntConstants& known,
                                            uint32_t& effective);
};

}  // namespace recomp
