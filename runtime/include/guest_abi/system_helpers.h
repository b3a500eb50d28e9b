#pragma once

// Time base, special-purpose registers, traps and the system call of the guest.
//
// The lifter keeps the registers the generated code models (XER, LR, CTR, SRR0/1, the
// GQRs, HID0-2) in CpuContext and hands every other mfspr/mtspr to PPC_ReadSpr and
// PPC_WriteSpr. The machine has one processor, so those registers are one set for the
// whole process. The time base and the decrementer count at the Wii's bus clock / 4
// (60.75 MHz) from the host's monotonic clock.
//
// `sc` reaches OSSystemCall. The stand-in runs test programs built for Linux, so it
// serves the Linux PowerPC system calls such a program (and a static C library's
// start-up) makes: number in r0, arguments in r3..r8, result in r3, and on failure the
// positive error number in r3 with cr0.SO set. Calls it does not serve fail with ENOSYS.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "guest_abi/cpu_context.h"
#include "guest_abi/macros.h"
#include "memory.h"

namespace ZrqSystem {

constexpr uint32_t kBroadwayPvr = 0x00087102u;
constexpr uint64_t kTimeBaseHz = 60750000u;

// SPR numbers the runtime gives meaning to.
enum Spr : uint32_t {
    kSprXer = 1,
    kSprLr = 8,
    kSprCtr = 9,
    kSprDec = 22,
    kSprSrr0 = 26,
    kSprSrr1 = 27,
    kSprTbl = 268,  // read form
    kSprTbu = 269,
    kSprTblWrite = 284,
    kSprTbuWrite = 285,
    kSprPvr = 287,
    kSprGqr0 = 912,
    kSprHid2 = 920,
    kSprHid0 = 1008,
    kSprHid1 = 1009,
};

struct State {
    uint32_t spr[1024] = {};
    int64_t timeBaseOffset = 0;  // time base = host ticks + offset
    uint32_t decrementerAtWrite = 0;
    uint64_t timeBaseAtDecrementerWrite = 0;
};
inline State& GetState() {
    static State state;
    return state;
}

inline uint64_t HostTicks() {
    static const auto start = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const uint64_t ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    // 60.75 MHz is 243 ticks every 4000 ns; split to keep the product in 64 bits.
    return (ns / 4000u) * 243u + (ns % 4000u) * 243u / 4000u;
}

inline uint64_t TimeBase() { return HostTicks() + static_cast<uint64_t>(GetState().timeBaseOffset); }

inline void SetTimeBase(uint64_t value) {
    GetState().timeBaseOffset = static_cast<int64_t>(value - HostTicks());
}

// The registers the generated code keeps in the context, when a helper is asked for one
// anyway; null for every other number.
inline uint32_t* ContextRegister(CpuContext* ctx, uint32_t spr) {
    if (ctx == nullptr) return nullptr;
    switch (spr) {
        case kSprXer: return &ctx->xer;
        case kSprLr: return &ctx->lr;
        case kSprCtr: return &ctx->ctr;
        case kSprSrr0: return &ctx->srr0;
        case kSprSrr1: return &ctx->srr1;
        case kSprHid2: return &ctx->hid2;
        case kSprHid0: return &ctx->hid0;
        case kSprHid1: return &ctx->hid1;
        default: break;
    }
    if (spr >= kSprGqr0 && spr < kSprGqr0 + 8) return &ctx->gqr[spr - kSprGqr0];
    return nullptr;
}

}  // namespace ZrqSystem

inline uint32_t PPC_Mftb() { return static_cast<uint32_t>(ZrqSystem::TimeBase()); }
inline uint32_t PPC_Mftbu() { return static_cast<uint32_t>(ZrqSystem::TimeBase() >> 32); }

inline uint32_t PPC_ReadSpr(uint32_t spr) {
    using namespace ZrqSystem;
    spr &= 1023u;
    if (uint32_t* reg = ContextRegister(CurrentCpuContext(), spr)) return *reg;
    State& state = GetState();
    switch (spr) {
        case kSprTbl: return PPC_Mftb();
        case kSprTbu: return PPC_Mftbu();
        case kSprPvr: return kBroadwayPvr;
        case kSprDec:
            return state.decrementerAtWrite - static_cast<uint32_t>(TimeBase() - state.timeBaseAtDecrementerWrite);
        default: return state.spr[spr];
    }
}

inline void PPC_WriteSpr(uint32_t spr, uint32_t value) {
    using namespace ZrqSystem;
    spr &= 1023u;
    if (uint32_t* reg = ContextRegister(CurrentCpuContext(), spr)) {
        *reg = value;
        return;
    }
    State& state = GetState();
    switch (spr) {
        case kSprTblWrite: SetTimeBase((TimeBase() & 0xFFFFFFFF00000000ull) | value); return;
        case kSprTbuWrite:
            SetTimeBase((static_cast<uint64_t>(value) << 32) | (TimeBase() & 0xFFFFFFFFull));
            return;
        case kSprPvr: return;  // read-only
        case kSprDec:
            state.decrementerAtWrite = value;
            state.timeBaseAtDecrementerWrite = TimeBase();
            return;
        default: state.spr[spr] = value; return;
    }
}

// tw/twi: TO bits 0x10 signed less, 0x08 signed greater, 0x04 equal, 0x02 unsigned less,
// 0x01 unsigned greater. A trap taken is a program exception, which a Linux program
// receives as SIGTRAP.
inline void PPC_TrapWord(uint32_t to, uint32_t a, uint32_t b) {
    const int32_t sa = static_cast<int32_t>(a);
    const int32_t sb = static_cast<int32_t>(b);
    const bool taken = ((to & 0x10u) && sa < sb) || ((to & 0x08u) && sa > sb) || ((to & 0x04u) && a == b) ||
                       ((to & 0x02u) && a < b) || ((to & 0x01u) && a > b);
    if (!taken) return;
    std::fflush(stdout);
    std::fprintf(stderr, "[runtime] guest trap taken (TO 0x%02X, 0x%08X, 0x%08X)\n", to & 0x1Fu, a, b);
    std::fflush(stderr);
    std::raise(SIGTRAP);
    std::abort();
}

// The guest program ended through exit or exit_group; the entry catches it and returns
// the status.
struct ZrqGuestExit {
    int status;
};

namespace ZrqLinux {

// Where the guest's heap may grow: the program break rises from `breakStart`, anonymous
// mappings are taken downwards from `mapTop`, and neither may pass the other.
struct Process {
    uint32_t breakStart = 0;
    uint32_t currentBreak = 0;
    uint32_t mapTop = 0;
    uint32_t mapLow = 0;
    bool entryActive = false;
};
inline Process& GetProcess() {
    static Process process;
    return process;
}

inline void ConfigureHeap(uint32_t breakStart, uint32_t mapTop) {
    Process& p = GetProcess();
    p.breakStart = p.currentBreak = breakStart;
    p.mapTop = p.mapLow = mapTop;
}

namespace Errno {
constexpr uint32_t kBadFd = 9, kNoMemory = 12, kFault = 14, kInvalid = 22, kNotTty = 25, kNameTooLong = 36,
                   kNoSys = 38;
}

namespace Nr {
enum : uint32_t {
    kExit = 1, kRead = 3, kWrite = 4, kClose = 6, kTime = 13, kGetPid = 20, kGetUid = 24, kKill = 37, kBrk = 45,
    kGetGid = 47, kGetEuid = 49, kGetEgid = 50, kIoctl = 54, kGetPpid = 64, kGetTimeOfDay = 78, kMmap = 90,
    kMunmap = 91, kUname = 122, kMprotect = 125, kWritev = 146, kRtSigAction = 173, kRtSigProcMask = 174,
    kUGetRLimit = 190, kMmap2 = 192, kFstat64 = 197, kMadvise = 205, kGetTid = 207, kTkill = 208, kFutex = 221,
    kSetTidAddress = 232, kExitGroup = 234, kClockGetTime = 246, kTgkill = 250, kFstatat64 = 291,
    kSetRobustList = 300,
    kPrLimit64 = 325, kGetRandom = 359, kClockGetTime64 = 403,
};
}

struct Result {
    uint32_t value;
    bool failed;
};
inline Result Ok(uint32_t value) { return {value, false}; }
inline Result Fail(uint32_t error) { return {error, true}; }

inline uint8_t* GuestBuffer(uint32_t address, uint32_t length) { return Memory::GetPointer(address, length); }

inline void PutBE32(uint8_t* p, uint32_t v) { Memory::Detail::StoreBE32(p, v); }
inline void PutBE64(uint8_t* p, uint64_t v) { Memory::Detail::StoreBE64(p, v); }

inline Result Write(uint32_t fd, uint32_t buffer, uint32_t length) {
    if (length == 0) return Ok(0);
    const uint8_t* p = GuestBuffer(buffer, length);
    if (p == nullptr) return Fail(Errno::kFault);
    if (fd == 1) std::fflush(stdout);
    const ssize_t n = ::write(static_cast<int>(fd), p, length);
    if (n < 0) return Fail(static_cast<uint32_t>(errno));
    return Ok(static_cast<uint32_t>(n));
}

inline Result Writev(uint32_t fd, uint32_t iov, uint32_t count) {
    uint32_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = GuestBuffer(iov + 8u * i, 8);
        if (entry == nullptr) return Fail(Errno::kFault);
        Result r = Write(fd, Memory::Detail::LoadBE32(entry), Memory::Detail::LoadBE32(entry + 4));
        if (r.failed) return total != 0 ? Ok(total) : r;
        total += r.value;
    }
    return Ok(total);
}

inline Result Read(uint32_t fd, uint32_t buffer, uint32_t length) {
    if (length == 0) return Ok(0);
    uint8_t* p = GuestBuffer(buffer, length);
    if (p == nullptr) return Fail(Errno::kFault);
    const ssize_t n = ::read(static_cast<int>(fd), p, length);
    if (n < 0) return Fail(static_cast<uint32_t>(errno));
    return Ok(static_cast<uint32_t>(n));
}

// brk never fails: it answers the break in force, moved when the request is possible.
inline Result Brk(uint32_t requested) {
    Process& p = GetProcess();
    if (requested >= p.breakStart && requested <= p.mapLow && p.breakStart != 0) {
        if (requested > p.currentBreak) std::memset(Memory::GetPointer(p.currentBreak, requested - p.currentBreak), 0,
                                                    requested - p.currentBreak);
        p.currentBreak = requested;
    }
    return Ok(p.currentBreak);
}

// Anonymous private mappings only: a test program's C library asks for memory, never for
// files. The pages come zeroed, as the kernel gives them.
inline Result Mmap(uint32_t length, uint32_t flags, int32_t fd) {
    constexpr uint32_t kMapAnonymous = 0x20;
    if ((flags & kMapAnonymous) == 0 || fd != -1) return Fail(Errno::kNoSys);
    Process& p = GetProcess();
    const uint32_t size = (length + 0xFFFu) & ~0xFFFu;
    if (length == 0 || size < length) return Fail(Errno::kInvalid);
    if (p.mapLow < size || p.mapLow - size < p.currentBreak) return Fail(Errno::kNoMemory);
    p.mapLow -= size;
    std::memset(Memory::GetPointer(p.mapLow, size), 0, size);
    return Ok(p.mapLow);
}

inline Result Uname(uint32_t buffer) {
    uint8_t* p = GuestBuffer(buffer, 6 * 65);
    if (p == nullptr) return Fail(Errno::kFault);
    std::memset(p, 0, 6 * 65);
    const char* fields[6] = {"Linux", "kvse1-runtime", "6.1.0", "#1", "ppc", "(none)"};
    for (int i = 0; i < 6; ++i) std::memcpy(p + 65 * i, fields[i], std::strlen(fields[i]));
    return Ok(0);
}

// Only the terminal query a C library makes to choose its buffering (TCGETS); it is
// answered for the host descriptor, with a blank terminal description.
inline Result Ioctl(uint32_t fd, uint32_t request, uint32_t argument) {
    constexpr uint32_t kTcgets = 0x402C7413u;
    constexpr uint32_t kTermiosSize = 44;
    if (request != kTcgets || !::isatty(static_cast<int>(fd))) return Fail(Errno::kNotTty);
    uint8_t* p = GuestBuffer(argument, kTermiosSize);
    if (p == nullptr) return Fail(Errno::kFault);
    std::memset(p, 0, kTermiosSize);
    return Ok(0);
}

// The 32-bit PowerPC `struct stat64` (104 bytes) of a host file: a C library sizes and
// chooses its stdio buffering from it.
inline Result PutStat64(const struct stat& st, uint32_t out) {
    uint8_t* p = GuestBuffer(out, 104);
    if (p == nullptr) return Fail(Errno::kFault);
    std::memset(p, 0, 104);
    PutBE64(p, static_cast<uint64_t>(st.st_dev));
    PutBE64(p + 8, static_cast<uint64_t>(st.st_ino));
    PutBE32(p + 16, static_cast<uint32_t>(st.st_mode));
    PutBE32(p + 20, static_cast<uint32_t>(st.st_nlink));
    PutBE32(p + 24, static_cast<uint32_t>(st.st_uid));
    PutBE32(p + 28, static_cast<uint32_t>(st.st_gid));
    PutBE64(p + 32, static_cast<uint64_t>(st.st_rdev));
    PutBE64(p + 48, static_cast<uint64_t>(st.st_size));
    PutBE32(p + 56, static_cast<uint32_t>(st.st_blksize));
    PutBE64(p + 64, static_cast<uint64_t>(st.st_blocks));
    PutBE32(p + 72, static_cast<uint32_t>(st.st_atim.tv_sec));
    PutBE32(p + 76, static_cast<uint32_t>(st.st_atim.tv_nsec));
    PutBE32(p + 80, static_cast<uint32_t>(st.st_mtim.tv_sec));
    PutBE32(p + 84, static_cast<uint32_t>(st.st_mtim.tv_nsec));
    PutBE32(p + 88, static_cast<uint32_t>(st.st_ctim.tv_sec));
    PutBE32(p + 92, static_cast<uint32_t>(st.st_ctim.tv_nsec));
    return Ok(0);
}

inline Result Fstat64(uint32_t fd, uint32_t out) {
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) != 0) return Fail(static_cast<uint32_t>(errno));
    return PutStat64(st, out);
}

// fstatat64 with a path in guest memory; the directory descriptor, AT_FDCWD and the flags
// (AT_EMPTY_PATH, AT_SYMLINK_NOFOLLOW) mean the same on the host.
inline Result Fstatat64(uint32_t dirfd, uint32_t path, uint32_t out, uint32_t flags) {
    constexpr uint32_t kMaxPath = 4096;
    const char* text = nullptr;
    for (uint32_t length = 0; length < kMaxPath; ++length) {
        const uint8_t* c = GuestBuffer(path + length, 1);
        if (c == nullptr) return Fail(Errno::kFault);
        if (*c == 0) {
            text = reinterpret_cast<const char*>(GuestBuffer(path, 1));
            break;
        }
    }
    if (text == nullptr) return Fail(Errno::kNameTooLong);
    struct stat st {};
    if (::fstatat(static_cast<int32_t>(dirfd), text, &st, static_cast<int>(flags)) != 0)
        return Fail(static_cast<uint32_t>(errno));
    return PutStat64(st, out);
}

inline Result ClockGetTime(uint32_t clock, uint32_t out, bool time64) {
    timespec ts{};
    if (::clock_gettime(static_cast<clockid_t>(clock), &ts) != 0) return Fail(static_cast<uint32_t>(errno));
    uint8_t* p = GuestBuffer(out, time64 ? 16 : 8);
    if (p == nullptr) return Fail(Errno::kFault);
    if (time64) {
        PutBE64(p, static_cast<uint64_t>(ts.tv_sec));
        PutBE64(p + 8, static_cast<uint64_t>(ts.tv_nsec));
    } else {
        PutBE32(p, static_cast<uint32_t>(ts.tv_sec));
        PutBE32(p + 4, static_cast<uint32_t>(ts.tv_nsec));
    }
    return Ok(0);
}

inline Result GetRandom(uint32_t buffer, uint32_t length) {
    uint8_t* p = GuestBuffer(buffer, length);
    if (p == nullptr && length != 0) return Fail(Errno::kFault);
    std::random_device device;
    for (uint32_t i = 0; i < length; ++i) p[i] = static_cast<uint8_t>(device());
    return Ok(length);
}

// A signal the program sends itself (abort sends SIGABRT): delivered to the host process
// with its default action, which is what the program would have met under Linux.
[[noreturn]] inline void RaiseOnHost(uint32_t signal) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::signal(static_cast<int>(signal), SIG_DFL);
    std::raise(static_cast<int>(signal));
    std::abort();
}

[[noreturn]] inline void Exit(uint32_t status) {
    std::fflush(stdout);
    if (GetProcess().entryActive) throw ZrqGuestExit{static_cast<int>(status & 0xFFu)};
    std::exit(static_cast<int>(status & 0xFFu));
}

inline Result Dispatch(CpuContext* ctx) {
    const uint32_t* a = &ctx->gpr[3];
    switch (ctx->gpr[0]) {
        case Nr::kExit:
        case Nr::kExitGroup: Exit(a[0]);
        case Nr::kWrite: return Write(a[0], a[1], a[2]);
        case Nr::kWritev: return Writev(a[0], a[1], a[2]);
        case Nr::kRead: return Read(a[0], a[1], a[2]);
        case Nr::kClose: return a[0] <= 2 ? Ok(0) : Fail(Errno::kBadFd);
        case Nr::kBrk: return Brk(a[0]);
        case Nr::kMmap:
        case Nr::kMmap2: return Mmap(a[1], a[3], static_cast<int32_t>(a[4]));
        case Nr::kMunmap:
        case Nr::kMprotect:
        case Nr::kMadvise:
        case Nr::kRtSigAction:
        case Nr::kRtSigProcMask:
        case Nr::kSetRobustList:
        case Nr::kFutex: return Ok(0);
        case Nr::kUname: return Uname(a[0]);
        case Nr::kFstat64: return Fstat64(a[0], a[1]);
        case Nr::kFstatat64: return Fstatat64(a[0], a[1], a[2], a[3]);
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
        default: return Fail(Errno::kNoSys);
    }
}

}  // namespace ZrqLinux

// Never inlined: a translated function reaches its context through a parameter the
// compiler may assume nothing else reaches, and this reads the registers it flushed there
// (and writes r3 and CR) through the thread's context pointer instead. Inlined, the
// compiler may move those reads before the flush: a program whose main is a leaf inlined
// into its start-up code then made the exit call with a stale r0, and ran forever. A
// call it cannot see into may read and write what the parameter reaches.
[[gnu::noinline]] inline void OSSystemCall() {
    CpuContext* ctx = CurrentCpuContext();
    const ZrqLinux::Result result = ZrqLinux::Dispatch(ctx);
    ctx->gpr[3] = result.value;
    if (result.failed)
        ctx->cr |= 0x10000000u;
    else
        ctx->cr &= ~0x10000000u;
}
