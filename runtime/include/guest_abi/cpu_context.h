#pragma once

// The guest processor's architectural state as translated code sees it. Every translated
// function takes a `CpuContext*` and reads and writes guest registers through it; the
// member names and index layouts are the ones generated code spells out.

#include <cstdint>

// One floating-point register as the processor holds it: ps0 a double (the view `d` and its
// 64 raw bits `raw` over the same storage) and ps1 a single (`ps1`, its bit pattern, so a NaN
// keeps its payload and its signalling state). Scalar instructions read and write `d` and
// leave ps1 as it is (lfd, the double-precision arithmetic, the moves); the single-precision
// instructions and lfs write both; the paired-single instructions read and write both.
// Generated code moves registers by copying the whole value, which keeps every bit pattern.
//
// `ps0Single` beside ps1 is ps0's single bit pattern where the last writer that knew it left
// it (a paired result, a quantized load, a single-precision result); a write of `d` alone
// leaves it behind. The second eightbyte is then the two-singles encoding the paired
// arithmetic computes on (`pair`: ps1 the low word, ps0's single the high one), which it
// takes as it is wherever `d` is still that single's value (paired_helpers.h,
// `ZrqPairedDetail::PairHolds`): the test is on the value, so a stale word costs only the
// slower path, never a wrong ps0.
struct PPC_FPR {
    union {
        double d;
        uint64_t raw;
    };
    union {
        double pair;
        struct {
            uint32_t ps1;
            uint32_t ps0Single;
        };
    };
};
static_assert(sizeof(PPC_FPR) == 16, "a guest FPR is ps0's 64 bits and the two singles' 64");

struct CpuContext {
    uint32_t gpr[32];
    PPC_FPR fpr[32];
    uint32_t cr;
    uint32_t xer;
    uint32_t ctr;
    uint32_t lr;
    uint32_t fpscr;
    uint32_t msr;
    uint32_t srr0;
    uint32_t srr1;
    uint32_t hid0;
    uint32_t hid1;
    uint32_t hid2;
    uint32_t gqr[8];
};

// Helpers that the generated code calls without a context argument (the carry reader,
// the FPSCR-updating float operations, the condition-register setters) reach the guest
// state of the calling thread through this pointer. The entry and every dispatcher that
// switches guest threads keep it pointing at the context being executed.
namespace ZrqRuntimeDetail {
inline thread_local CpuContext* currentCpuContext = nullptr;
}

inline CpuContext* CurrentCpuContext() { return ZrqRuntimeDetail::currentCpuContext; }
inline void SetCurrentCpuContext(CpuContext* ctx) { ZrqRuntimeDetail::currentCpuContext = ctx; }

// A resident general-purpose register written back to its context slot where translated code
// hands the context to someone else (a call, an exit). It is the plain word store it looks
// like; spelling it as a volatile store keeps g++ from merging the stores of adjacent
// registers into vector stores, for which it then holds a loop's registers in vector lanes
// and extracts each one where the loop reads it, on every pass. A relaxed atomic store did
// that too, but it takes the slot's address as a value of its own: g++ hoisted those out of
// the loops that hold calls and spilled them, so each store became a reload and a store
// through it (a recursive function's calls syncing ten registers: 18 extra instructions on
// entry and one a store). A volatile store keeps the offset from the context in the store.
inline __attribute__((always_inline)) void ZrqSyncGpr(uint32_t& slot, uint32_t value) {
    *static_cast<volatile uint32_t*>(&slot) = value;
}
