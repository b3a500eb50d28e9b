#pragma once

// The Linux PowerPC system calls the stand-in serves to the guest program (and to a
// static C library's start-up), behaving as qemu-user serves them: number in r0,
// arguments in r3..r8, result in r3, and on failure the positive error number in r3 with
// cr0.SO set. Files and descriptors are the host's, paths relative to the host's current
// folder; the heap lies in guest RAM (GuestAddressSpace). Calls it does not serve fail
// with ENOSYS. `OSSystemCall`, which translated code calls for `sc`, runs Dispatch.

#include <cstdint>

#include "guest_abi/cpu_context.h"
#include "runtime/GuestAddressSpace.h"

// The guest program ended through exit or exit_group; the entry catches it and returns
// the status.
struct ZrqGuestExit {
    int status;
};

namespace ZrqLinux {

struct Process {
    GuestAddressSpace heap;
    // While the entry runs the program, exit unwinds to it instead of ending the process.
    bool entryActive = false;
};
Process& GetProcess();

// The program break starts at `breakStart` (the page-aligned end of the loaded image);
// mappings are taken below `mapTop` (the bottom of the stack).
void ConfigureHeap(uint32_t breakStart, uint32_t mapTop);

struct Result {
    uint32_t value;
    bool failed;
};

// Serves the call that `ctx` holds; the caller writes the result back.
Result Dispatch(CpuContext* ctx);

}  // namespace ZrqLinux
