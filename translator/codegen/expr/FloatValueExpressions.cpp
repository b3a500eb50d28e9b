#include "codegen/expr/FloatValueExpressions.h"

#include <optional>

#include <fmt/format.h>

#include "codegen/context/EmissionContext.h"
#include "codegen/expr/CxxExpressions.h"
#include "codegen/registers/CxxRegisterAccess.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/registers/RegisterResidency.h"
#include "core/TranslatorError.h"
#include "native/IGuestFunctionAbiProvider.h"

namespace recomp {

bool FloatValueExpressions::IsPairedFloatValue(const IrValue& value, const PairedFprState& paired) {
    if (!value.IsRegisterKind() || !value.HasName()) return false;
    const std::string_view name = value.Name();
    if (!RegisterNames::IsFloatRegister(name)) return false;
    auto found = paired.find(RegisterNames::RegisterBaseSpan(name));
    return found != paired.end() && found->second;
}

std::string FloatValueExpressions::ToScalarFloatExpression(const IrValue& value, const PairedFprState& paired) {
    std::string expression = CxxExpressions::ToExpression(value);
    if (!IsPairedFloatValue(value, paired)) return expression;
    return fmt::format("PPC_PsToScalarInline({})", expression);
}

namespace {

// For a value whose form is known only when the code runs (an entry value a caller may have
// handed over as a pair, a phi that keeps the form of its edge), the test that is nonzero
// where it is a pair; none for any other value.
std::optional<std::string> PairedFormTest(const IrValue& value) {
    const IgnoreCaseMap<std::string>* tests = EmissionContext::PairedFormTests();
    if (tests == nullptr || !value.IsRegisterKind() || !value.HasName()) return std::nullopt;
    auto found = tests->find(value.Name());
    if (found == tests->end()) return std::nullopt;
    return found->second;
}

}  // namespace

std::string FloatValueExpressions::ToPairedFloatExpression(const IrValue& value, const PairedFprState& paired,
                                                           bool noNi) {
    std::string expression = CxxExpressions::ToExpression(value);
    if (std::optional<std::string> test = PairedFormTest(value))
        return fmt::format("{}({}, {})", noNi ? "PPC_PsFromHandedNoNiInline" : "PPC_PsFromHandedInline", expression,
                           *test);
    if (IsPairedFloatValue(value, paired)) return expression;
    return fmt::format("{}({})", noNi ? "PPC_PsFromScalarNoNiInline" : "PPC_PsFromScalarInline", expression);
}

std::string FloatValueExpressions::ToStoredPairedExpression(const IrValue& value, const PairedFprState& paired) {
    std::string expression = CxxExpressions::ToExpression(value);
    if (std::optional<std::string> test = PairedFormTest(value))
        return fmt::format("PPC_PsFromHandedForStoreInline({}, {})", expression, *test);
    if (IsPairedFloatValue(value, paired)) return expression;
    return fmt::format("PPC_PsFromScalarForStoreInline({})", expression);
}

std::string FloatValueExpressions::FprStorageExpression(std::string_view name) {
    RegisterClassification c = RegisterNames::Classify(name);
    if (c.Class != RegisterClass::Fpr)
        Fail(ErrorKind::BrokenInvariant, fmt::format("Invalid FPR register '{}'.", name));
    if (RegisterResidency* residency = EmissionContext::Residency()) return residency->FprStorage(c.Number, true);
    return fmt::format("ctx->fpr[{}]", c.Number);
}

std::string FloatValueExpressions::PairedAssignment(std::string_view destination, std::string_view value) {
    RegisterClass c = RegisterNames::Classify(destination).Class;
    if (c == RegisterClass::Fpr) return fmt::format("PpcSetPairedFprInline({}, {});", FprStorageExpression(destination), value);
    std::string target = c != RegisterClass::None ? CxxRegisterAccess::RegisterToCtxWrite(destination)
                                                  : std::string(destination);
    return fmt::format("{} = {};", target, value);
}

bool FloatValueExpressions::IsGuestPairedScalarFloatReturn(const IGuestFunctionAbiProvider& provider,
                                                           std::string_view target) {
    SharedGuestFunctionAbi abi;
    return provider.TryGetGuestFunctionAbi(target, abi) && abi && abi->ReturnsPairedScalarFloat();
}

}  // namespace recomp
