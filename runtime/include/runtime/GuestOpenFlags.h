#pragma once

// The flags of open, openat and fcntl(F_GETFL/F_SETFL) in the guest's numbering and the
// host's. PowerPC numbers four of them unlike most Linux ports (O_DIRECTORY, O_NOFOLLOW,
// O_LARGEFILE, O_DIRECT), and other hosts number nearly all of them differently: passed
// through unchanged, the O_LARGEFILE a 32-bit C library sets on every open would reach an
// x86-64 host as O_DIRECTORY.

#include <cstdint>

namespace GuestOpenFlags {

// Host flags for guest `flags`; guest flags without a host counterpart are dropped
// (O_LARGEFILE means nothing to a 64-bit host).
int ToHost(uint32_t flags);
// Guest flags for host `flags`, as F_GETFL answers them.
uint32_t FromHost(int flags);

}  // namespace GuestOpenFlags
