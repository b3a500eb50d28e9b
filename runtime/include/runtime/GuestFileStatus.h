#pragma once

// A host file's status in the layouts a 32-bit PowerPC Linux program reads, big-endian:
// `struct stat` of stat/lstat/fstat (72 bytes), `struct stat64` of the *64 calls and
// fstatat64 (104 bytes) and `struct statx` (256 bytes), which a C library tries first.

#include <sys/stat.h>

#include <cstdint>

namespace GuestFileStatus {

constexpr uint32_t kStatSize = 72;
constexpr uint32_t kStat64Size = 104;
constexpr uint32_t kStatxSize = 256;

// Each writes its whole layout, reserved bytes zero. A value too wide for a 32-bit
// field of `struct stat` makes PutStat return false (EOVERFLOW for the caller).
bool PutStat(const struct stat& status, uint8_t* out);
void PutStat64(const struct stat& status, uint8_t* out);
void PutStatx(const struct stat& status, uint8_t* out);

}  // namespace GuestFileStatus
