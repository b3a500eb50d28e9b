/*
 * Builds the C++ text that reads and writes floating-point registers as whole pairs, and the
 * follow-up statements that fill ps1 after a single-precision result. Names are classified first:
 * an FPR becomes its storage, while other operands go through the general expression code. The
 * storage text comes from the current RegisterResidency if EmissionContext has one, and is the ctx
 * field otherwise, so the same operand can give different text at different points of emission.
 * Reads and writes ask for storage separately and must not be mixed up.
 */
#include "codegen/expr/FloatValueExpressions.h"

#include <optional>

#include <fmt/format.h>

#include "analysis/PpcFloatCallSemantics.h"
#include "codegen/context/EmissionContext.h"
#include "codegen/expr/CxxExpressions.h"
#include "codegen/registers/CxxRegisterAccess.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/registers/RegisterResidency.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/IrInstructions.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {

std::string FloatValueExpressions::ToScalarFloatExpression(const IrValue& value) {
    return CxxExpressions::ToExpression(value);
}

namespace {

// The whole register a float value names (ps0 and ps1), for reading; none for a value that
// names no FPR.
std::optional<std::string> FprRead(const IrValue& value) {
    if (!value.IsRegisterKind() || !value.HasName()) return std::nullopt;
    const RegisterClassification c = RegisterNames::Classify(RegisterNames::RegisterBaseSpan(value.Name()));
    if (c.Class != RegisterClass::Fpr) return std::nullopt;
    // False asks for storage to read from; FprStorageExpression passes true because its result is
    // written to.
    if (RegisterResidency* residency = EmissionContext::Residency()) return residency->FprStorage(c.Number, false);
    return fmt::format("ctx->fpr[{}]", c.Number);
}

}  // namespace

// The second argument has no effect on the text, so a caller may pass either value.
std::string FloatValueExpressions::ToPairedFloatExpression(const IrValue& value, bool) {
    if (std::optional<std::string> fpr = FprRead(value)) return *fpr;
    return fmt::format("PPC_PsFromScalarInline({})", CxxExpressions::ToExpression(value));
}

std::string FloatValueExpressions::ToStoredPairedExpression(const IrValue& value) {
    return fmt::format("PPC_PsForStoreInline({})", ToPairedFloatExpression(value, false));
}

// The name is classified as given, whereas FprRead first cuts it down to its base span.
// Ps1OfSingleResult makes that cut itself before it calls here.
std::string FloatValueExpressions::FprStorageExpression(std::string_view name) {
    RegisterClassification c = RegisterNames::Classify(name);
    if (c.Class != RegisterClass::Fpr)
        Fail(ErrorKind::BrokenInvariant, fmt::format("Invalid FPR register '{}'.", name));
    if (RegisterResidency* residency = EmissionContext::Residency()) return residency->FprStorage(c.Number, true);
    return fmt::format("ctx->fpr[{}]", c.Number);
}

// An FPR goes through the paired setter, any other register through its ctx write form, and a name
// that is no register is used unchanged as the left side. For FPR 3 without residency and the
// value v the result is PpcSetPairedFprInline(ctx->fpr[3], v);
std::string FloatValueExpressions::PairedAssignment(std::string_view destination, std::string_view value) {
    RegisterClass c = RegisterNames::Classify(destination).Class;
    if (c == RegisterClass::Fpr) return fmt::format("PpcSetPairedFprInline({}, {});", FprStorageExpression(destination), value);
    std::string target = c != RegisterClass::None ? CxxRegisterAccess::RegisterToCtxWrite(destination)
                                                  : std::string(destination);
    return fmt::format("{} = {};", target, value);
}

// Works in two steps: the switch gathers the destinations of a single-precision result, then the
// loop keeps those that are FPRs and picks one statement form for each.
std::vector<std::string> FloatValueExpressions::Ps1OfSingleResult(const IrInstruction& instruction,
                                                                  std::string_view pairSource) {
    // The pointers refer into the instruction, so no name is copied.
    std::vector<const std::string*> destinations;
    // An instruction that takes its destination as it was may leave it whole (an enabled
    // exception suppresses its result): ps1 is then written only where it did not.
    bool suppressible = false;
    switch (instruction.KindId()) {
        case IrKind::Load:
            // Four bytes may also be a word load into a general register; the class check in the
            // loop below drops that case. An eight-byte load leaves ps1 alone.
            if (instruction.As<IrLoad>()->SizeBytes() == 4) destinations.push_back(&instruction.As<IrLoad>()->Destination());
            break;
        case IrKind::ResolvedLoad:
            if (instruction.As<IrResolvedLoad>()->SizeBytes() == 4)
                destinations.push_back(&instruction.As<IrResolvedLoad>()->Destination());
            break;
        case IrKind::ResolvedLoadPair: {
            const auto* pair = instruction.As<IrResolvedLoadPair>();
            if (pair->ElementSizeBytes() == 4) destinations = {&pair->FirstDestination(), &pair->SecondDestination()};
            break;
        }
        case IrKind::Binary:
            if (EqualsIgnoreCase(instruction.As<IrBinary>()->Op(), "frsp")) {
                destinations.push_back(&instruction.As<IrBinary>()->Destination());
                suppressible = !EmissionContext::EnablesClear();
            }
            break;
        case IrKind::Call: {
            const auto* call = instruction.As<IrCall>();
            // The no-NI forms (PPC_FaddsNoNi, ...) are the same instructions.
            std::string_view target = call->Target();
            // PPC_FaddsNoNi is cut to PPC_Fadds so that one lookup serves both forms. The length
            // test comes first because the subtraction would wrap on a shorter name.
            const bool noNi = target.size() > 4 && EqualsIgnoreCase(target.substr(target.size() - 4), "NoNi");
            if (noNi) target.remove_suffix(4);
            if (PpcFloatCallSemantics::IsSinglePrecisionConsumerTarget(target) || EqualsIgnoreCase(target, "PPC_Fres")) {
                destinations.push_back(&call->Destination());
                // A NoNi form is taken to write its result in every case, so its ps1 is set
                // without a test, whatever the enables are.
                suppressible = !noNi && !EmissionContext::EnablesClear();
            }
            break;
        }
        default: break;
    }
    std::vector<std::string> statements;
    for (const std::string* destination : destinations) {
        const std::string_view base = RegisterNames::RegisterBaseSpan(*destination);
        // A pair source takes precedence over the suppressible form: with the source t and FPR 1
        // held in ctx, the statement is ctx->fpr[1].pair = t.pair; with no test for a suppressed
        // result.
        if (RegisterNames::Classify(base).Class == RegisterClass::Fpr)
            statements.push_back(!pairSource.empty() ? fmt::format("{}.pair = {}.pair;", FprStorageExpression(base), pairSource)
                                 : suppressible
                                     ? fmt::format("PpcFloatSetSingleHalvesInline(ctx, {});", FprStorageExpression(base))
                                     : fmt::format("PpcSetPs1FromPs0Inline({});", FprStorageExpression(base)));
    }
    return statements;
}

}  // namespace recomp
