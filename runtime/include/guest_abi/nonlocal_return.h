#pragma once

// Returns that do not go back to the caller. The guest's C++ unwinder (and longjmp) end
// by loading the target into LR, the target frame's stack pointer into r1 and executing
// blr; translated, that blr is an ordinary C++ return to whichever function made the
// call. Every call site that wrote a return address into LR therefore checks LR after
// the call: after a normal return it holds exactly that address, so anything else is a
// transfer somewhere up the stack. The check throws it as a host exception; the
// translated function that owns the target (its exception tables list the address as a
// landing pad, or the address follows one of its calls to setjmp) catches it and runs the
// landing pad's code as a guest entry of its own.
//
// The unwind loses nothing on the way: all guest state is in the context when the
// check fires (the callee synced it at its return), and generated code holds no host
// resources in its frames.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "guest_abi/cpu_context.h"
#include "guest_abi/dispatch.h"
#include "guest_abi/macros.h"

struct GuestNonLocalTransfer {
    uint32_t target = 0;        // the address the guest's blr went to
    uint32_t stackPointer = 0;  // r1 at that blr: the target frame's stack pointer
};

[[noreturn]] [[gnu::cold]] [[gnu::noinline]] inline void ZrqNonLocalReturn(CpuContext* ctx) {
    throw GuestNonLocalTransfer{ctx->lr & ~3u, ctx->gpr[1]};
}

// The check after a call that wrote `returnAddress` into LR, for a call site with nothing
// to store first. Inlined, it is the same unlikely branch the site would spell out.
[[gnu::always_inline]] inline void ZrqCheckReturn(CpuContext* ctx, uint32_t returnAddress) {
    if (ctx->lr != returnAddress) [[unlikely]]
        ZrqNonLocalReturn(ctx);
}

// Whether the frame entered with r1 = entryR1 and owning `pads` is where the transfer
// lands. Frames deeper than the owner (a deeper instance of the same function among them)
// were entered with r1 at or below the owner's stack pointer, the owner itself with r1
// above it, so the first frame the exception meets that passes both tests is the owner.
inline bool ZrqOwnsNonLocalTransfer(const GuestNonLocalTransfer& transfer, uint32_t entryR1, const uint32_t* pads,
                                    size_t padCount) {
    if (transfer.stackPointer >= entryR1) return false;
    for (size_t i = 0; i < padCount; ++i)
        if (pads[i] == transfer.target) return true;
    return false;
}

// The catch of a function that owns landing pads: runs the pad the transfer names and
// returns when the pad's code returns (it ends in the owner's epilogue, whose blr goes to
// the owner's caller). A transfer thrown out of the pad's code that lands in the same
// frame again (a try inside a handler) runs its pad in turn; any other goes on up.
inline void ZrqResumeAtLandingPad(CpuContext* ctx, GuestNonLocalTransfer transfer, uint32_t entryR1, uint32_t entryLr,
                                  const uint32_t* pads, size_t padCount) {
    for (;;) {
        if (!ZrqOwnsNonLocalTransfer(transfer, entryR1, pads, padCount)) throw transfer;
        // The pad's code returns through the owner's saved LR, which is the owner's entry
        // LR; a pad that returns without reloading it finds the same value here.
        ctx->lr = entryLr;
        try {
            InvokeIndirectCpu(transfer.target, ctx);
            return;
        } catch (const GuestNonLocalTransfer& next) {
            transfer = next;
        }
    }
}

// A transfer that reached the program's entry: no translated frame owned it (a longjmp to
// a setjmp the translator did not recognise, or a pad its exception tables did not list).
// Going on would return somewhere wrong, so the program stops.
[[noreturn]] inline void ZrqUnownedNonLocalTransfer(const GuestNonLocalTransfer& transfer) {
    char message[160];
    std::snprintf(message, sizeof message,
                  "non-local return to guest address 0x%08X with stack pointer 0x%08X, which no translated frame owns",
                  transfer.target, transfer.stackPointer);
    ZrqRuntimeFatal(message);
}
