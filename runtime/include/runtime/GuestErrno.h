#pragma once

// Host error numbers as the guest knows them. A Linux PowerPC program reads the numbers
// of Linux (with PowerPC's one exception, EDEADLOCK); a host of another system numbers
// most of them differently, so every error a host call reports goes through this.

#include <cstdint>

namespace GuestErrno {

constexpr uint32_t kNoEntry = 2, kBadFd = 9, kNoMemory = 12, kFault = 14, kInvalid = 22, kNotTty = 25,
                   kRange = 34, kNameTooLong = 36, kNoSys = 38, kOverflow = 75;

// The guest's number for the host's `hostErrno`; a number the table does not know is
// passed on as it is.
uint32_t FromHost(int hostErrno);

}  // namespace GuestErrno
