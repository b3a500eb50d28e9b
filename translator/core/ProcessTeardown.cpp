/*
 * Holds one process-wide flag that, once raised, makes Finish give up ownership of a command's
 * working state instead of destroying it; nothing here lowers it again.
 */
#include "core/ProcessTeardown.h"

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
#define RECOMP_LEAKS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define RECOMP_LEAKS_CHECKED 1
#endif
#endif

namespace recomp {

namespace {

std::atomic<bool> leftToOperatingSystem{false};

}  // namespace

void ProcessTeardown::LeaveToOperatingSystem() noexcept {
#ifndef RECOMP_LEAKS_CHECKED
    // Relaxed order is enough, since the flag publishes no other data.
    leftToOperatingSystem.store(true, std::memory_order_relaxed);
#endif
}

bool ProcessTeardown::LeftToOperatingSystem() noexcept { return leftToOperatingSystem.load(std::memory_order_relaxed); }

}  // namespace recomp
