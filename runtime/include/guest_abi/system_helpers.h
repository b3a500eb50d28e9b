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
// start-up) makes, as qemu-user does (runtime/LinuxSystemCalls.h).

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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

// `sc`: serves the Linux system call the context holds (runtime/LinuxSystemCalls.h). It
// lives in the runtime library, out of line, and reads and writes the registers through
// the current context, so the code before the call must have flushed r0 and r3..r8 and
// reloads r3 and CR after it.
void OSSystemCall();
