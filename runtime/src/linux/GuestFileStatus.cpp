/*
 * Writes a host `struct stat` into guest memory in one of three big-endian layouts. Each writer
 * clears its whole structure first, so padding and fields it does not set read as zero, then
 * stores the fields at fixed byte offsets. The two older layouts share the device encoding and the
 * 32-bit times; the third has wider times and separate device halves. The caller must supply a
 * buffer of the layout's full size.
 */
#include "runtime/GuestFileStatus.h"

#include <sys/types.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

#include <cstring>

#include "memory.h"

namespace GuestFileStatus {
namespace {

using Memory::Detail::StoreBE16;
using Memory::Detail::StoreBE32;
using Memory::Detail::StoreBE64;

#if defined(__APPLE__)
// macOS names these members differently from Linux; the accessors keep that difference out of the
// writers.
const timespec& AccessTime(const struct stat& s) { return s.st_atimespec; }
const timespec& ModifyTime(const struct stat& s) { return s.st_mtimespec; }
const timespec& ChangeTime(const struct stat& s) { return s.st_ctimespec; }
#else
const timespec& AccessTime(const struct stat& s) { return s.st_atim; }
const timespec& ModifyTime(const struct stat& s) { return s.st_mtim; }
const timespec& ChangeTime(const struct stat& s) { return s.st_ctim; }
#endif

// Linux's device number: 12 bits of major, 20 of minor, split as the kernel's new
// encoding splits them.
uint64_t LinuxDevice(dev_t device) {
    const uint64_t major = static_cast<uint64_t>(major(device));
    const uint64_t minor = static_cast<uint64_t>(minor(device));
    // The low 8 bits of the minor stay at the bottom, the major's 12 bits follow, and the minor's
    // rest goes above: major 8 with minor 257 gives 0x100801. A major of 4096 or a minor of 2^20
    // sets bits above 31, which PutStat tests for.
    return (minor & 0xFFu) | ((major & 0xFFFu) << 8) | ((minor & ~0xFFull) << 12) | ((major & ~0xFFFull) << 32);
}

bool Fits32(uint64_t value) { return value <= 0xFFFFFFFFull; }

// Stores three pairs of seconds and nanoseconds, 24 bytes in all, in the order access, modify,
// change.
void PutTimes32(uint8_t* out, const struct stat& status) {
    const timespec* times[] = {&AccessTime(status), &ModifyTime(status), &ChangeTime(status)};
    for (const timespec* t : times) {
        StoreBE32(out, static_cast<uint32_t>(t->tv_sec));
        StoreBE32(out + 4, static_cast<uint32_t>(t->tv_nsec));
        out += 8;
    }
}

}  // namespace

bool PutStat(const struct stat& status, uint8_t* out) {
    std::memset(out, 0, kStatSize);
    const uint64_t device = LinuxDevice(status.st_dev);
    const uint64_t inode = static_cast<uint64_t>(status.st_ino);
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    // These fields are 32 bits wide in this layout, and the size is signed, so its limit is 2^31 -
    // 1. Failing here keeps the guest from taking a cut-off inode or size for the real one.
    if (!Fits32(device) || !Fits32(inode) || size > 0x7FFFFFFFull) return false;
    StoreBE32(out, static_cast<uint32_t>(device));
    StoreBE32(out + 4, static_cast<uint32_t>(inode));
    StoreBE32(out + 8, static_cast<uint32_t>(status.st_mode));
    // The link count has only 16 bits here; bytes 14 and 15 after it are padding.
    StoreBE16(out + 12, static_cast<uint16_t>(status.st_nlink));
    StoreBE32(out + 16, static_cast<uint32_t>(status.st_uid));
    StoreBE32(out + 20, static_cast<uint32_t>(status.st_gid));
    StoreBE32(out + 24, static_cast<uint32_t>(LinuxDevice(status.st_rdev)));
    StoreBE32(out + 28, static_cast<uint32_t>(size));
    StoreBE32(out + 32, static_cast<uint32_t>(status.st_blksize));
    StoreBE32(out + 36, static_cast<uint32_t>(status.st_blocks));
    PutTimes32(out + 40, status);
    return true;
}

// Device, inode, size and block count have 64 bits here, so there is no overflow to report and no
// result. The gaps at 40 and 60 stay zero.
void PutStat64(const struct stat& status, uint8_t* out) {
    std::memset(out, 0, kStat64Size);
    StoreBE64(out, LinuxDevice(status.st_dev));
    StoreBE64(out + 8, static_cast<uint64_t>(status.st_ino));
    StoreBE32(out + 16, static_cast<uint32_t>(status.st_mode));
    StoreBE32(out + 20, static_cast<uint32_t>(status.st_nlink));
    StoreBE32(out + 24, static_cast<uint32_t>(status.st_uid));
    StoreBE32(out + 28, static_cast<uint32_t>(status.st_gid));
    StoreBE64(out + 32, LinuxDevice(status.st_rdev));
    StoreBE64(out + 48, static_cast<uint64_t>(status.st_size));
    StoreBE32(out + 56, static_cast<uint32_t>(status.st_blksize));
    StoreBE64(out + 64, static_cast<uint64_t>(status.st_blocks));
    PutTimes32(out + 72, status);
}

void PutStatx(const struct stat& status, uint8_t* out) {
    constexpr uint32_t kBasicStats = 0x7FFu;  // type, mode, nlink, uid, gid, times, ino, size, blocks
    std::memset(out, 0, kStatxSize);
    // The mask tells the guest which fields are filled in; it is the same for each call.
    StoreBE32(out, kBasicStats);
    StoreBE32(out + 4, static_cast<uint32_t>(status.st_blksize));
    StoreBE32(out + 16, static_cast<uint32_t>(status.st_nlink));
    StoreBE32(out + 20, static_cast<uint32_t>(status.st_uid));
    StoreBE32(out + 24, static_cast<uint32_t>(status.st_gid));
    StoreBE16(out + 28, static_cast<uint16_t>(status.st_mode));
    StoreBE64(out + 32, static_cast<uint64_t>(status.st_ino));
    StoreBE64(out + 40, static_cast<uint64_t>(status.st_size));
    StoreBE64(out + 48, static_cast<uint64_t>(status.st_blocks));
    // statx_timestamp: 64-bit seconds, 32-bit nanoseconds, 4 reserved bytes; the birth
    // time (at 80) is not among the basic statistics and stays zero.
    const std::pair<uint32_t, const timespec*> times[] = {
        {64, &AccessTime(status)}, {96, &ChangeTime(status)}, {112, &ModifyTime(status)}};
    // The offsets are spelled out because change comes before modify here, unlike in PutTimes32.
    for (const auto& [offset, t] : times) {
        StoreBE64(out + offset, static_cast<uint64_t>(t->tv_sec));
        StoreBE32(out + offset + 8, static_cast<uint32_t>(t->tv_nsec));
    }
    // Major and minor have a word each in this layout, so LinuxDevice's packing is not used.
    StoreBE32(out + 128, static_cast<uint32_t>(major(status.st_rdev)));
    StoreBE32(out + 132, static_cast<uint32_t>(minor(status.st_rdev)));
    StoreBE32(out + 136, static_cast<uint32_t>(major(status.st_dev)));
    StoreBE32(out + 140, static_cast<uint32_t>(minor(status.st_dev)));
}

}  // namespace GuestFileStatus
