/*
 * Builds the direct-call pattern on first use and returns that same object afterwards.
 */
#include "ir/GuestDirectCallText.h"

namespace recomp {

const Pcre2Pattern& GuestDirectCallText::Pattern() {
    static const Pcre2Pattern pattern(R"(InvokeDirectCpu<0x(?<address>[0-9A-Fa-f]{8})u>\s*\(\s*ctx\s*\))");
    return pattern;
}

}  // namespace recomp
