#pragma once

// The guest processor's architectural state as translated code sees it. Every translated
// function takes a `CpuContext*` and reads and writes guest registers through it; the
// member names and index layouts are the ones generated code spells out.

#include <cstdint>

// One floating-point register: the double view `d` and its 64 raw bits `raw` over the
// same storage.
//
// A register that holds a paired-single value keeps both halves in those same 64 bits:
// the high word holds ps0 and the low word ps1, each as an IEEE single's bit pattern.
// Generated code moves registers by copying `.d` (a 64-bit SSE move on the host, which
// keeps every bit pattern, NaN payloads included), so a paired value survives any copy
// without the copier knowing which form the register holds. Whether a register is paired
// is known statically by the translator, and stored only for the time of a call:
// CpuContext::paired_fprs.
union PPC_FPR {
    double d;
    uint64_t raw;
};
static_assert(sizeof(PPC_FPR) == 8, "a guest FPR is 64 bits");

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
    // Bit n = fn: the FPRs a caller holds as pairs among those its callee reads as pairs in
    // whatever form they come (the callee's flow states take every FPR as a scalar on
    // entry). Set by the caller just before the call, taken and cleared by the callee on
    // entry; zero at every other time.
    uint32_t paired_fprs;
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
// like; spelling it as a relaxed atomic store keeps g++ from merging the stores of adjacent
// registers into vector stores, for which it then holds a loop's registers in vector lanes
// and extracts each one where the loop reads it, on every pass.
inline __attribute__((always_inline)) void ZrqSyncGpr(uint32_t& slot, uint32_t value) {
    __atomic_store_n(&slot, value, __ATOMIC_RELAXED);
}
