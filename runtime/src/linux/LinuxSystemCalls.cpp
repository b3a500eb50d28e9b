// The process and memory calls and the dispatch of every call by its number.

#include "runtime/LinuxSystemCalls.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "LinuxCalls.h"
#include "guest_abi/system_helpers.h"

namespace ZrqLinux {

Process& GetProcess() {
    static Process process;
    return process;
}

void ConfigureHeap(uint32_t breakStart, uint32_t mapTop) { GetProcess().heap.Configure(breakStart, mapTop); }

namespace {

namespace Nr {
enum : uint32_t {
    kExit = 1, kTime = 13, kGetPid = 20, kGetUid = 24, kKill = 37, kBrk = 45, kGetGid = 47, kGetEuid = 49,
    kGetEgid = 50, kIoctl = 54, kGetPpid = 64, kGetTimeOfDay = 78, kMmap = 90, kMunmap = 91, kUname = 122,
    kMprotect = 125, kMremap = 163, kRtSigAction = 173, kRtSigProcMask = 174, kUGetRLimit = 190, kMmap2 = 192,
    kMadvise = 205, kGetTid = 207, kTkill = 208, kFutex = 221, kSetTidAddress = 232, kExitGroup = 234,
    kClockGetTime = 246, kTgkill = 250, kSetRobustList = 300, kPrLimit64 = 325, kGetRandom = 359,
    kClockGetTime64 = 403,
};
}

constexpr uint32_t kPage = GuestAddressSpace::kPageSize;

// Page-rounded length, or 0 when it is 0 or rounds past 4 GiB.
uint32_t PageLength(uint32_t length) {
    const uint64_t rounded = (uint64_t{length} + kPage - 1) & ~uint64_t{kPage - 1};
    return rounded > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(rounded);
}

void Zero(uint32_t address, uint32_t length) {
    if (uint8_t* p = Memory::GetPointer(address, length)) std::memset(p, 0, length);
}

// brk never fails: it answers the break in force, moved when the request is possible.
// Memory the break gains comes zeroed, as the kernel's fresh pages do.
Result Brk(uint32_t requested) {
    GuestAddressSpace& heap = GetProcess().heap;
    const uint32_t before = heap.Break();
    const uint32_t after = heap.SetBreak(requested);
    if (after > before) Zero(before, after - before);
    return Ok(after);
}

// Anonymous mappings only, zeroed, as the kernel gives them; a C library's malloc asks
// for nothing else. MAP_FIXED places one where the guest says, inside the free space.
Result Mmap(uint32_t hint, uint32_t length, uint32_t flags) {
    constexpr uint32_t kMapFixed = 0x10;
    constexpr uint32_t kMapAnonymous = 0x20;
    if ((flags & kMapAnonymous) == 0) return Fail(GuestErrno::kNoSys);
    const uint32_t size = PageLength(length);
    if (size == 0) return Fail(GuestErrno::kInvalid);
    GuestAddressSpace& heap = GetProcess().heap;
    uint32_t address = 0;
    if ((flags & kMapFixed) != 0) {
        if (hint % kPage != 0) return Fail(GuestErrno::kInvalid);
        if (!heap.MapAt(hint, size)) return Fail(GuestErrno::kNoMemory);
        address = hint;
    } else {
        address = heap.Map(size);
        if (address == 0) return Fail(GuestErrno::kNoMemory);
    }
    Zero(address, size);
    return Ok(address);
}

Result Munmap(uint32_t address, uint32_t length) {
    const uint32_t size = PageLength(length);
    if (address % kPage != 0 || size == 0) return Fail(GuestErrno::kInvalid);
    GetProcess().heap.Unmap(address, size);
    return Ok(0);
}

// Shrinks in place, grows in place when the pages after the mapping are free, else moves
// it when MREMAP_MAYMOVE allows (its bytes copied, the old pages freed).
Result Mremap(uint32_t address, uint32_t oldLength, uint32_t newLength, uint32_t flags) {
    constexpr uint32_t kMayMove = 1;
    const uint32_t oldSize = PageLength(oldLength);
    const uint32_t newSize = PageLength(newLength);
    if (address % kPage != 0 || newSize == 0 || (flags & ~kMayMove) != 0) return Fail(GuestErrno::kInvalid);
    GuestAddressSpace& heap = GetProcess().heap;
    if (oldSize == 0 || !heap.IsMapped(address, oldSize)) return Fail(GuestErrno::kFault);
    if (newSize <= oldSize) {
        heap.Unmap(address + newSize, oldSize - newSize);
        return Ok(address);
    }
    if (heap.Extend(address, oldSize, newSize)) {
        Zero(address + oldSize, newSize - oldSize);
        return Ok(address);
    }
    if ((flags & kMayMove) == 0) return Fail(GuestErrno::kNoMemory);
    const uint32_t moved = heap.Map(newSize);
    if (moved == 0) return Fail(GuestErrno::kNoMemory);
    std::memmove(Memory::GetPointer(moved, oldSize), Memory::GetPointer(address, oldSize), oldSize);
    Zero(moved + oldSize, newSize - oldSize);
    heap.Unmap(address, oldSize);
    return Ok(moved);
}

Result Uname(uint32_t buffer) {
    uint8_t* p = GuestBuffer(buffer, 6 * 65);
    if (p == nullptr) return Fail(GuestErrno::kFault);
    std::memset(p, 0, 6 * 65);
    const char* fields[6] = {"Linux", "kvse1-runtime", "6.1.0", "#1", "ppc", "(none)"};
    for (int i = 0; i < 6; ++i) std::memcpy(p + 65 * i, fields[i], std::strlen(fields[i]));
    return Ok(0);
}

// Only the terminal query a C library makes to choose its buffering (TCGETS); it is
// answered for the host descriptor, with a blank terminal description.
Result Ioctl(uint32_t fd, uint32_t request, uint32_t argument) {
    constexpr uint32_t kTcgets = 0x402C7413u;
    constexpr uint32_t kTermiosSize = 44;
    if (request != kTcgets || !::isatty(static_cast<int>(fd))) return Fail(GuestErrno::kNotTty);
    uint8_t* p = GuestBuffer(argument, kTermiosSize);
    if (p == nullptr) return Fail(GuestErrno::kFault);
    std::memset(p, 0, kTermiosSize);
    return Ok(0);
}

Result ClockGetTime(uint32_t clock, uint32_t out, bool time64) {
    timespec ts{};
    if (::clock_gettime(static_cast<clockid_t>(clock), &ts) != 0) return HostFailure();
    uint8_t* p = GuestBuffer(out, time64 ? 16 : 8);
    if (p == nullptr) return Fail(GuestErrno::kFault);
    if (time64) {
        Memory::Detail::StoreBE64(p, static_cast<uint64_t>(ts.tv_sec));
        Memory::Detail::StoreBE64(p + 8, static_cast<uint64_t>(ts.tv_nsec));
    } else {
        Memory::Detail::StoreBE32(p, static_cast<uint32_t>(ts.tv_sec));
        Memory::Detail::StoreBE32(p + 4, static_cast<uint32_t>(ts.tv_nsec));
    }
    return Ok(0);
}

Result GetRandom(uint32_t buffer, uint32_t length) {
    uint8_t* p = GuestBuffer(buffer, length);
    if (p == nullptr && length != 0) return Fail(GuestErrno::kFault);
    std::random_device device;
    for (uint32_t i = 0; i < length; ++i) p[i] = static_cast<uint8_t>(device());
    return Ok(length);
}

// A signal the program sends itself (abort sends SIGABRT): delivered to the host process
// with its default action, which is what the program would have met under Linux.
[[noreturn]] void RaiseOnHost(uint32_t signal) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::signal(static_cast<int>(signal), SIG_DFL);
    std::raise(static_cast<int>(signal));
    std::abort();
}

[[noreturn]] void Exit(uint32_t status) {
    std::fflush(stdout);
    if (GetProcess().entryActive) throw ZrqGuestExit{static_cast<int>(status & 0xFFu)};
    std::exit(static_cast<int>(status & 0xFFu));
}

}  // namespace

Result Dispatch(CpuContext* ctx) {
    const uint32_t* a = &ctx->gpr[3];
    const uint32_t number = ctx->gpr[0];
    Result result{0, false};
    if (DispatchFileCall(number, a, result)) return result;
    switch (number) {
        case Nr::kExit:
        case Nr::kExitGroup: Exit(a[0]);
        case Nr::kBrk: return Brk(a[0]);
        case Nr::kMmap: return Mmap(a[0], a[1], a[3]);
        case Nr::kMmap2: return Mmap(a[0], a[1], a[3]);
        case Nr::kMunmap: return Munmap(a[0], a[1]);
        case Nr::kMremap: return Mremap(a[0], a[1], a[2], a[3]);
        case Nr::kMprotect:
        case Nr::kMadvise:
        case Nr::kRtSigAction:
        case Nr::kRtSigProcMask:
        case Nr::kSetRobustList:
        case Nr::kFutex: return Ok(0);
        case Nr::kUname: return Uname(a[0]);
        case Nr::kGetPid:
        case Nr::kGetTid:
        case Nr::kSetTidAddress: return Ok(static_cast<uint32_t>(::getpid()));
        case Nr::kGetPpid: return Ok(static_cast<uint32_t>(::getppid()));
        case Nr::kGetUid: return Ok(static_cast<uint32_t>(::getuid()));
        case Nr::kGetEuid: return Ok(static_cast<uint32_t>(::geteuid()));
        case Nr::kGetGid: return Ok(static_cast<uint32_t>(::getgid()));
        case Nr::kGetEgid: return Ok(static_cast<uint32_t>(::getegid()));
        case Nr::kIoctl: return Ioctl(a[0], a[1], a[2]);
        case Nr::kClockGetTime: return ClockGetTime(a[0], a[1], false);
        case Nr::kClockGetTime64: return ClockGetTime(a[0], a[1], true);
        case Nr::kTime: return Ok(static_cast<uint32_t>(std::time(nullptr)));
        case Nr::kGetRandom: return GetRandom(a[0], a[1]);
        case Nr::kKill:
        case Nr::kTkill:
            if (a[1] == 0) return Ok(0);  // only asks whether the process exists
            RaiseOnHost(a[1]);
        case Nr::kTgkill:
            if (a[2] == 0) return Ok(0);
            RaiseOnHost(a[2]);
        default: return Fail(GuestErrno::kNoSys);
    }
}

}  // namespace ZrqLinux

// Out of line in the runtime library, so never inlined: a translated function reaches
// its context through a parameter the compiler may assume nothing else reaches, and this
// reads the registers it flushed there (and writes r3 and CR) through the thread's
// context pointer instead. Inlined, the compiler may move those reads before the flush:
// a program whose main is a leaf inlined into its start-up code then made the exit call
// with a stale r0, and ran forever. A call it cannot see into may read and write what the
// parameter reaches.
void OSSystemCall() {
    CpuContext* ctx = CurrentCpuContext();
    const ZrqLinux::Result result = ZrqLinux::Dispatch(ctx);
    ctx->gpr[3] = result.value;
    if (result.failed)
        ctx->cr |= 0x10000000u;
    else
        ctx->cr &= ~0x10000000u;
}
