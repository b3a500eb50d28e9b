#pragma once

#include <atomic>

namespace recomp::setup {

// Set from a signal handler (a lock-free atomic store is async-signal-safe) and
// polled by every step that waits on a child process.
class CancellationSignal {
public:
    void Cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool IsCancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    // Throws the cancellation error when the signal is set.
    void ThrowIfCancelled() const;

private:
    std::atomic<bool> cancelled_{false};
};

}  // namespace recomp::setup
