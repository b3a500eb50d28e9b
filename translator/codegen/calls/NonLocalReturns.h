#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recomp {

// Non-local returns in generated code. The guest's unwinder and longjmp leave a function
// by a blr whose LR is not the return address its caller wrote; translated, that blr is
// an ordinary C++ return. The call site tells them apart (after a normal return LR holds
// exactly the address written before the call) and hands the rest to the runtime, which
// throws it up the host stack. A function that owns landing pads catches what lands in
// its own frame and runs the pad, translated as an entry of its own.
class NonLocalReturns {
public:
    // The check after a call that wrote `returnAddress` into LR; nothing without one.
    static void AppendReturnCheck(std::string& out, std::string_view pad, std::optional<uint32_t> returnAddress);

    // The definition line of the body of a function with landing pads: the function's own
    // symbol is its guard, which calls the body.
    static std::string GuardedBodySignature(std::string_view symbol);
    // The guard: the function's entry with its pad table, the body inside a try and the
    // resumption of what lands in its frame. `pads` is ascending and not empty.
    static std::string LandingPadGuard(std::string_view symbol, const std::vector<uint32_t>& pads);
};

}  // namespace recomp
