#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "analysis/IgnoreCase.h"

namespace recomp {

class RegisterResidency;
struct GpuFifoBurstSlot;

// The emission state of the calling thread: what the operations called while one function
// body is emitted read instead of taking parameters. The body emitter installs it for the
// time it runs (EmissionContextScope) and the previous contents come back afterwards, also
// on failure, so any number of threads emit functions at once without sharing anything.
struct EmissionSlots {
    std::set<uint32_t>* DirectCallTargets = nullptr;
    std::set<uint32_t>* LocalLabelAddresses = nullptr;
    RegisterResidency* Residency = nullptr;
    const GpuFifoBurstSlot* FifoSlot = nullptr;
    // The GQR numbers whose values the body keeps in locals (zrq_gqrN).
    const std::set<int32_t>* HoistedGqrs = nullptr;
    // The code being written runs only where FPSCR enables no exception.
    bool EnablesClear = false;
    // There, FPSCR as the loop being written read it on entry (nothing in the loop changes
    // its controls), or empty.
    std::string_view ClearFpscr;
};

class EmissionContext {
public:
    static EmissionSlots& Slots() noexcept;
    static RegisterResidency* Residency() noexcept { return Slots().Residency; }
    static const GpuFifoBurstSlot* FifoSlot() noexcept { return Slots().FifoSlot; }
    static const std::set<int32_t>* HoistedGqrs() noexcept { return Slots().HoistedGqrs; }
    static bool EnablesClear() noexcept { return Slots().EnablesClear; }
    static std::string_view ClearFpscr() noexcept { return Slots().ClearFpscr; }

    // The thread's reusable text buffer for whole bodies (initial capacity 16384).
    static std::string& TextBuffer();

    // Adds the address to the current direct-call recorder; nothing without one.
    static void RecordEmittedDirectCallTarget(uint32_t address);
    // Adds the address of a "loc_" + hexadecimal label to the current label recorder;
    // continuation labels (whose rest is not hexadecimal) and labels without the prefix are
    // not recorded.
    static void RecordEmittedLocalLabel(std::string_view label);
};

// Installs slots on the calling thread and puts the previous ones back when it ends.
class EmissionContextScope {
public:
    explicit EmissionContextScope(const EmissionSlots& slots) : saved_(EmissionContext::Slots()) {
        EmissionContext::Slots() = slots;
    }
    ~EmissionContextScope() { EmissionContext::Slots() = saved_; }
    EmissionContextScope(const EmissionContextScope&) = delete;
    EmissionContextScope& operator=(const EmissionContextScope&) = delete;

private:
    EmissionSlots saved_;
};

// Publishes one planned FIFO slot for the emission of one instruction.
class FifoSlotScope {
public:
    explicit FifoSlotScope(const GpuFifoBurstSlot* slot) : saved_(EmissionContext::Slots().FifoSlot) {
        EmissionContext::Slots().FifoSlot = slot;
    }
    ~FifoSlotScope() { EmissionContext::Slots().FifoSlot = saved_; }
    FifoSlotScope(const FifoSlotScope&) = delete;
    FifoSlotScope& operator=(const FifoSlotScope&) = delete;

private:
    const GpuFifoBurstSlot* saved_;
};

// Marks the code written while it lives as running only where a test of FPSCR's enables
// found them clear and nothing since can have changed them; with `fpscr`, a local that holds
// FPSCR there.
class EnablesClearScope {
public:
    explicit EnablesClearScope(std::string_view fpscr = {})
        : saved_(EmissionContext::Slots().EnablesClear), savedFpscr_(EmissionContext::Slots().ClearFpscr) {
        EmissionContext::Slots().EnablesClear = true;
        EmissionContext::Slots().ClearFpscr = fpscr;
    }
    ~EnablesClearScope() {
        EmissionContext::Slots().EnablesClear = saved_;
        EmissionContext::Slots().ClearFpscr = savedFpscr_;
    }
    EnablesClearScope(const EnablesClearScope&) = delete;
    EnablesClearScope& operator=(const EnablesClearScope&) = delete;

private:
    bool saved_;
    std::string_view savedFpscr_;
};

}  // namespace recomp
