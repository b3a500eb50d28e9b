#include "codegen/calls/CallEmitter.h"

#include <fmt/format.h>

#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/thunks/InlineGuestThunks.h"
#include "core/TranslatorError.h"

namespace recomp {

namespace {

[[noreturn]] void NotYetEmitted(std::string_view what) {
    Fail(ErrorKind::NotImplemented, fmt::format("The code generator cannot emit {} yet.", what));
}

}  // namespace

void CallEmitter::EmitCall(const InstructionSite& site, const IrCall& call, std::string& out, std::string_view pad,
                           PairedFprState&, const FunctionEmissionFacts&) {
    uint32_t address = 0;
    if (CxxIdentifiers::TryParseAddress(call.Target(), address) &&
        InlineGuestThunks::TryEmitInlineGuestThunk(address, out, pad, site.FrameBaseProven))
        return;
    NotYetEmitted(fmt::format("the call of '{}'", call.Target()));
}

void CallEmitter::EmitIndirectCall(const InstructionSite&, const IrIndirectCall&, std::string&, std::string_view,
                                   PairedFprState&, const FunctionEmissionFacts&) {
    NotYetEmitted("an indirect call");
}

void CallEmitter::EmitIndirectJump(const InstructionSite&, const IrIndirectJump&, std::string&, std::string_view,
                                   const FunctionEmissionFacts&) {
    NotYetEmitted("an indirect jump");
}

}  // namespace recomp
