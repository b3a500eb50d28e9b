#pragma once

#include <cstdint>

#include <fmt/format.h>

#include "core/Pcre2Pattern.h"

namespace recomp {

// The generated code's call of a translated guest function at a known address through the
// runtime's dispatch. The code generator writes it and the shard writers read it back from
// the generated sources to lower and count direct calls, so both sides share this one
// spelling: "InvokeDirectCpu<0x" + eight upper-case hexadecimal digits + "u>(ctx)".
struct GuestDirectCallText {
    uint32_t Target = 0;

    // The call read back: the address as group "address", blanks allowed around "(ctx)".
    static const Pcre2Pattern& Pattern();
};

}  // namespace recomp

template <>
struct fmt::formatter<recomp::GuestDirectCallText> {
    constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }
    template <typename FormatContext>
    auto format(const recomp::GuestDirectCallText& call, FormatContext& context) const {
        return fmt::format_to(context.out(), "InvokeDirectCpu<0x{:08X}u>(ctx)", call.Target);
    }
};
