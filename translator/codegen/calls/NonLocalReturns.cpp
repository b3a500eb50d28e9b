#include "codegen/calls/NonLocalReturns.h"

#include <fmt/format.h>

#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/registers/ResidencyBoundarySync.h"

namespace recomp {

// The check follows the call's reloads, so every resident register the context does not
// hold yet is one the callee left alone: a landing pad of this frame reads it from the
// context, as the processor would find it untouched in the register.
void NonLocalReturns::AppendReturnCheck(std::string& out, std::string_view pad, std::optional<uint32_t> returnAddress) {
    if (!returnAddress) return;
    const std::string inner = fmt::format("{}    ", pad);
    std::string flush;
    CurrentResidency::AppendExitFlush(flush, inner);
    auto line = std::back_inserter(out);
    if (flush.empty()) {
        fmt::format_to(line, "{}ZrqCheckReturn(ctx, 0x{:08X}u);\n", pad, *returnAddress);
        return;
    }
    fmt::format_to(line, "{}if (ctx->lr != 0x{:08X}u) [[unlikely]] {{\n{}{}ZrqNonLocalReturn(ctx);\n{}}}\n", pad,
                   *returnAddress, flush, inner, pad);
}

std::string NonLocalReturns::GuardedBodySignature(std::string_view symbol) {
    return fmt::format("static void {}_guarded(CpuContext* ZRQ_RESTRICT ctx)", symbol);
}

std::string NonLocalReturns::LandingPadGuard(std::string_view symbol, const std::vector<uint32_t>& pads) {
    std::string text = CxxIdentifiers::FunctionDefinitionSignature(symbol);
    auto out = std::back_inserter(text);
    fmt::format_to(out, "\n{{\n    static constexpr uint32_t kLandingPads[] = {{");
    for (size_t i = 0; i < pads.size(); ++i) fmt::format_to(out, "{}0x{:08X}u", i == 0 ? "" : ", ", pads[i]);
    fmt::format_to(out,
                   "}};\n"
                   "    const uint32_t entryR1 = ctx->gpr[1];\n"
                   "    const uint32_t entryLr = ctx->lr;\n"
                   "    try {{\n"
                   "        {}_guarded(ctx);\n"
                   "    }} catch (const GuestNonLocalTransfer& transfer) {{\n"
                   "        ZrqResumeAtLandingPad(ctx, transfer, entryR1, entryLr, kLandingPads, {}u);\n"
                   "    }}\n"
                   "}}\n",
                   symbol, pads.size());
    return text;
}

}  // namespace recomp
