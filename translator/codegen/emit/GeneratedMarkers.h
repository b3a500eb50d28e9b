#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/GuestAbiContract.h"

namespace recomp {

// The two machine-readable comment lines of every generated function file. The build
// reads them back with patterns, so their character layout is a file format: one line
// each, numbers in upper-case hex of fixed width, no locale.
class GeneratedMarkers {
public:
    // "RECOMP_GUEST_ABI gpr_read=0x... ... fence=N", without the comment prefix.
    static std::string GuestAbi(const GuestAbiContract& contract);
    // "// RECOMP_REGISTRATION base 0x<address> <symbol> preserves=<bool> fpr_mask=0x<mask>".
    static std::string BaseRegistration(uint32_t address, std::string_view symbol, bool preserves, uint32_t fprMask);
};

}  // namespace recomp
