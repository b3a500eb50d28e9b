#pragma once

#include <memory>

namespace recomp {

// A whole-program run builds millions of small objects (instructions, names, analysis memos).
// Freeing them one by one after the last output is written costs a visible share of the run,
// while the operating system reclaims the whole address space at once when the process ends.
// Only the translator's own `main` lets them go that way: code that runs a command inside a
// longer-lived process (the tests) keeps the ordinary teardown, and so does a build under
// the address or leak sanitizer, whose leak check would report what was left.
class ProcessTeardown {
public:
    // Called once by `main`, before any command runs.
    static void LeaveToOperatingSystem() noexcept;
    static bool LeftToOperatingSystem() noexcept;

    // The end of a command's working state: destroyed here, or, when the process leaves its
    // memory to the operating system, never destroyed at all.
    template <typename T>
    static void Finish(std::unique_ptr<T> object) noexcept {
        if (LeftToOperatingSystem()) static_cast<void>(object.release());
    }
};

}  // namespace recomp
