#include "runtime/GuestOpenFlags.h"

#include <fcntl.h>

#include <utility>

namespace GuestOpenFlags {
namespace {

// The access mode (the two low bits) is the same everywhere; these are the other bits.
const std::pair<uint32_t, int> kFlags[] = {
    {00000100u, O_CREAT},    {00000200u, O_EXCL},     {00000400u, O_NOCTTY},  {00001000u, O_TRUNC},
    {00002000u, O_APPEND},   {00004000u, O_NONBLOCK}, {00010000u, O_DSYNC},   {00040000u, O_DIRECTORY},
    {00100000u, O_NOFOLLOW}, {02000000u, O_CLOEXEC},
#if defined(O_ASYNC)
    {00020000u, O_ASYNC},
#endif
#if defined(O_DIRECT)
    {00400000u, O_DIRECT},
#endif
#if defined(O_NOATIME)
    {01000000u, O_NOATIME},
#endif
#if defined(O_PATH)
    {010000000u, O_PATH},
#endif
    // O_SYNC is its own bit with O_DSYNC's beside it.
    {04000000u, O_SYNC & ~O_DSYNC},
};

}  // namespace

int ToHost(uint32_t flags) {
    int host = static_cast<int>(flags & 3u);
    for (const auto& [guest, native] : kFlags)
        if ((flags & guest) != 0) host |= native;
    return host;
}

uint32_t FromHost(int flags) {
    uint32_t guest = static_cast<uint32_t>(flags & 3);
    for (const auto& [bit, native] : kFlags)
        if (native != 0 && (flags & native) == native) guest |= bit;
    return guest;
}

}  // namespace GuestOpenFlags
