#pragma once

// What the system-call sources share: results, guest buffers and strings, and the file
// calls' part of the dispatch.

#include <cerrno>
#include <cstdint>

#include "memory.h"
#include "runtime/GuestErrno.h"
#include "runtime/LinuxSystemCalls.h"

namespace ZrqLinux {

inline Result Ok(uint32_t value) { return {value, false}; }
inline Result Fail(uint32_t error) { return {error, true}; }
// The failure the last host call reported in errno.
inline Result HostFailure() { return Fail(GuestErrno::FromHost(errno)); }
// A host call's return value: -1 is its failure, anything else the result.
inline Result FromHostCall(long long value) { return value < 0 ? HostFailure() : Ok(static_cast<uint32_t>(value)); }

inline uint8_t* GuestBuffer(uint32_t address, uint32_t length) { return Memory::GetPointer(address, length); }

// The NUL-terminated string at `address` in guest RAM, or null with `error` set (EFAULT
// when it leaves guest memory, ENAMETOOLONG past the longest Linux path).
const char* GuestString(uint32_t address, uint32_t& error);

// Serves a file-system call (its number and r3..r8); false when `number` is not one.
bool DispatchFileCall(uint32_t number, const uint32_t* a, Result& result);

}  // namespace ZrqLinux
