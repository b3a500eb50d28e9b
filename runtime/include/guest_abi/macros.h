#pragma once

// Compiler spellings that the generated code and the build shards use, and the runtime's
// one way of stopping the program.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The CpuContext parameter of a translated function is not declared restrict: the helpers
// that take no context (overflow forms, FPSCR updates, condition-register setters) reach the
// same context through CurrentCpuContext(), so a restrict parameter would let the compiler
// keep a field it stored before such a helper and miss what the helper wrote there (seen as
// lost XER OV bits at -O3, depending on which functions share a shard). The name stays, as
// the generated code spells the parameter with it.
#define ZRQ_RESTRICT

// State-free primary entries and GQR-versioned implementations stay real calls: they are
// reached from many call sites and inlining them everywhere only grows the shards.
#define ZRQ_PPC_NO_INLINE __attribute__((noinline))

// An entry variant keeps its external definition (callers in other shards link to it),
// but everything its body calls is inlined into it.
#define ZRQ_PPC_ALWAYS_INLINE_BODY __attribute__((flatten))

// The RAM path of a guest memory access is a compare, a move and a byte swap; translated
// functions are often far larger than the compiler's inlining limits, and a call per
// access would cost more than the access. The paths for the hardware window and for a
// fault are cold and stay out of line.
#define ZRQ_MEMORY_INLINE inline __attribute__((always_inline))
#define ZRQ_MEMORY_COLD __attribute__((noinline, cold))

// The rare paths of the paired-single arithmetic (the processor's NaN rules, enabled
// exceptions) stay out of line too, so that each operation's common path inlines where the
// generated code uses it.
#define ZRQ_FLOAT_COLD __attribute__((noinline, cold))
// ... and the common path of a double operation is inlined whatever the size of the
// translated function, as a memory access is.
#define ZRQ_FLOAT_INLINE inline __attribute__((always_inline))
// A rare path of the paired arithmetic whose result is all it gives its caller: it writes
// no memory the caller sees (it may set the host's rounding mode for an operation, and puts
// it back before it returns). Without that the compiler must read FPSCR again after each
// such call, and a value from the rare path then joins the next operation's common path,
// whose tests of the operands' words it can no longer drop.
#define ZRQ_FLOAT_COLD_RESULT __attribute__((noinline, cold, pure))

// The dispatcher's rare paths (a target its flat index does not hold, the first call that
// builds the index) stay out of line, so every indirect call site inlines only the load.
#define ZRQ_DISPATCH_COLD __attribute__((noinline, cold))

// One line of a shard's traits header: the callee `address` (eight hexadecimal digits,
// no prefix) is translated by `symbol`, which may be called by name. Declares the symbol
// and tells state-free call sites that a translated implementation exists; whether it is
// the one in force at run time is still asked of the dispatcher
// (IsBaseTranslatedCpuTargetActive), so a native override registered later wins.
#define ZRQ_TRANSLATED_TRAIT(address, symbol, fprWriteMask)                 \
    extern "C" void symbol(CpuContext* ctx);                                \
    template <>                                                             \
    struct KnownTranslatedCpuCall<0x##address##u> {                         \
        static constexpr bool kAvailable = true;                            \
        static constexpr bool kMustRemainDynamicallyDispatchable = false;   \
        static constexpr uint32_t kNonvolatileFprWriteMask = fprWriteMask;  \
        static constexpr void (*kEntry)(CpuContext*) = &symbol;             \
    }

// Ends the program for a fault of the guest by the signal Linux delivers for it (SIGSEGV
// for memory, SIGILL for code), with its default action, after the message: a shell, a
// test harness or a parent process sees the status the program has under qemu-user. The
// stand-in has no exception model to deliver faults to the guest, and carrying on after
// one would only corrupt what the program prints.
[[noreturn]] inline void ZrqRuntimeFault(const char* message, int signal) {
    std::fflush(stdout);
    std::fprintf(stderr, "[runtime] fatal: %s\n", message);
    std::fflush(stderr);
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
    std::abort();
}

// Stops the program for a failure of the runtime itself (guest RAM cannot be set up, a
// transfer nothing owns): an abort, which no guest fault ends with.
[[noreturn]] inline void ZrqRuntimeFatal(const char* message) {
    std::fflush(stdout);
    std::fprintf(stderr, "[runtime] fatal: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

// An instruction the translator could not lift. Reaching it at run time is the program
// exception of an illegal instruction, SIGILL under Linux.
[[noreturn]] inline void ZrqUndefinedInstruction(uint32_t address, uint32_t word, const char* text) {
    char message[512];
    std::snprintf(message, sizeof message, "undefined instruction at 0x%08X (0x%08X): %s", address, word, text);
    ZrqRuntimeFault(message, SIGILL);
}

#define UNDEFINED(address, word, text) ZrqUndefinedInstruction((address), (word), (text))
