#pragma once

// The order of floating-point arithmetic against changes of the host's rounding mode. The
// host's mode follows the guest's FPSCR[RN] (PpcSyncHostFloatMode), so arithmetic the host
// rounds must stay on its side of every change: a change is fenced (ModeFence) and the
// operands and results of such arithmetic are pinned (Pin).

#include <cmath>

namespace ZrqFloatDetail {

// The host's rounding mode as the compiler sees it: an object that every change of the mode
// writes (ModeFence) and every pin reads. Nothing ever loads or stores it, the asm
// statements only say they do; what that buys is the order, as a dependence through memory
// that every compiler keeps (that a volatile asm stays after another, or after a call, no
// compiler manual promises). A pin that claimed all of memory would order it too, but would
// also make the compiler reload, after every floating-point operation, whatever a loop
// keeps in memory, and store back what it changed.
#if defined(__GNUC__)
__attribute__((visibility("hidden")))
#endif
inline unsigned char hostRoundingMode = 0;

// Placed on both sides of every change of the host's mode: no pin moves across it, and the
// memory clobber keeps it where it is among the calls that change the mode.
inline void ModeFence() { __asm__ volatile("" : "+m"(hostRoundingMode) : : "memory"); }

// Keeps a value in a register at this point of the program, after the last change of the
// host's rounding mode and before the next one, so that the compiler neither moves the
// arithmetic around it across a change of mode nor folds it.
template <typename T>
inline void Pin(T& value) {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("" : "+x"(value) : "m"(hostRoundingMode));
#elif defined(__aarch64__)
    __asm__ volatile("" : "+w"(value) : "m"(hostRoundingMode));
#else
    __asm__ volatile("" : "+m"(value) : "m"(hostRoundingMode));
#endif
}

template <typename T>
inline void Pin(T& first, T& second) {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("" : "+x"(first), "+x"(second) : "m"(hostRoundingMode));
#elif defined(__aarch64__)
    __asm__ volatile("" : "+w"(first), "+w"(second) : "m"(hostRoundingMode));
#else
    __asm__ volatile("" : "+m"(first), "+m"(second) : "m"(hostRoundingMode));
#endif
}

// a * c + b rounded once in the host's mode, ordered like a pinned operation. A build for
// the architecture's baseline has no fused multiply-add instruction, so std::fma is a call
// through the PLT that also spills every live vector register; where the processor has the
// instruction, it is used in place (the same exactly rounded result, IEEE's fusedMultiplyAdd)
// without building everything else with VEX encodings. The test reads the feature word the
// compiler's runtime fills in once, so it stays one predicted branch. A build for the
// processor it runs on (ZRQ_HOST_RUNS_FMA, from the native build's probe) knows the answer
// and leaves the test out, and with it the library call's path and the spills around it
// that the compiler lays out in every function using the operation.
inline double FusedMultiplyAdd(double a, double c, double b) {
#if defined(__x86_64__) && !defined(__FMA__) && defined(__GNUC__)
#if defined(ZRQ_HOST_RUNS_FMA)
    constexpr bool hostRunsFma = true;
#else
    const bool hostRunsFma = __builtin_cpu_supports("fma");
#endif
    if (hostRunsFma) [[likely]] {
        __asm__("vfmadd231sd %2, %1, %0" : "+x"(b) : "x"(a), "x"(c), "m"(hostRoundingMode));
        return b;
    }
#endif
    Pin(a, c);
    Pin(b);
    double result = std::fma(a, c, b);
    Pin(result);
    return result;
}

// The fused multiply-add of operands pinned first, so that none of them is computed after a
// change of mode that the operation follows.
inline double PinnedFusedMultiplyAdd(double a, double c, double b) {
    Pin(a);
    Pin(c, b);
    return FusedMultiplyAdd(a, c, b);
}

}  // namespace ZrqFloatDetail
