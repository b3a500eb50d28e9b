#include "codegen/calls/InlineCallSpecs.h"

#include <fmt/format.h>


namespace recomp {

namespace {

const std::vector<int32_t> kUnary{0};
const std::vector<int32_t> kBinary{0, 1};
const std::vector<int32_t> kTernary{0, 1, 2};

}  // namespace

PairedInlineSpecs InlineCallSpecs::BuildPairedInlineCallSpecs() {
    struct Row {
        const char* Key;
        const char* Helper;
        const std::vector<int32_t>& Order;
    };
    const Row rows[] = {
        {"PPC_PSMERGE00", "PPC_PsMerge00Inline", kBinary},   {"PPC_PSMERGE01", "PPC_PsMerge01Inline", kBinary},
        {"PPC_PSMERGE10", "PPC_PsMerge10Inline", kBinary},   {"PPC_PSMERGE11", "PPC_PsMerge11Inline", kBinary},
        {"PPC_PSADD", "PPC_PsAddInline", kBinary},           {"PPC_PSADDNONI", "PPC_PsAddNoNiInline", kBinary},
        {"PPC_PSSUB", "PPC_PsSubInline", kBinary},           {"PPC_PSSUBNONI", "PPC_PsSubNoNiInline", kBinary},
        {"PPC_PSDIV", "PPC_PsDivInline", kBinary},           {"PPC_PSMUL", "PPC_PsMulInline", kBinary},
        {"PPC_PSMULNONI", "PPC_PsMulNoNiInline", kBinary},   {"PPC_PSNEG", "PPC_PsNegInline", kUnary},
        {"PPC_PSABS", "PPC_PsAbsInline", kUnary},            {"PPC_PSMULS0", "PPC_PsMuls0Inline", kBinary},
        {"PPC_PSMULS1", "PPC_PsMuls1Inline", kBinary},       {"PPC_PSMADD", "PPC_PsMaddInline", kTernary},
        {"PPC_PSMADDNONI", "PPC_PsMaddNoNiInline", kTernary}, {"PPC_PSMSUB", "PPC_PsMsubInline", kTernary},
        {"PPC_PSMSUBNONI", "PPC_PsMsubNoNiInline", kTernary}, {"PPC_PSNMSUB", "PPC_PsNmsubInline", kTernary},
        {"PPC_PSNMSUBNONI", "PPC_PsNmsubNoNiInline", kTernary}, {"PPC_PSNMADD", "PPC_PsNmaddInline", kTernary},
        {"PPC_PSMADDS0", "PPC_PsMadds0Inline", kTernary},    {"PPC_PSMADDS1", "PPC_PsMadds1Inline", kTernary},
        {"PPC_PSSUM0", "PPC_PsSum0Inline", kTernary},        {"PPC_PSSUM1", "PPC_PsSum1Inline", kTernary},
    };
    PairedInlineSpecs specs;
    for (const Row& row : rows) {
        const std::string_view key = row.Key;
        specs.emplace(row.Key, PairedInlineSpec{row.Helper, key.ends_with("NONI"), row.Order});
    }
    return specs;
}

ScalarInlineSpecs InlineCallSpecs::BuildScalarInlineCallSpecs() {
    ScalarInlineSpecs specs;
    auto addHelperNoNi = [&](const char* key, const char* noNiKey, const char* helper, const char* noNiHelper,
                             const std::vector<int32_t>& order) {
        specs.emplace(key, ScalarInlineSpec{ScalarInlineKind::HelperCall, helper, std::nullopt, false, order});
        specs.emplace(noNiKey, ScalarInlineSpec{ScalarInlineKind::HelperCall, noNiHelper, std::nullopt, true, order});
    };
    auto addHelper = [&](const char* key, const char* helper, const std::vector<int32_t>& order) {
        specs.emplace(key, ScalarInlineSpec{ScalarInlineKind::HelperCall, helper, std::nullopt, false, order});
    };
    // The single-precision operations are the runtime's in-place forms, not a C++ operator
    // rounded to single: an operator would round a double operand's result twice and give
    // the host's NaNs.
    addHelperNoNi("PPC_FADDS", "PPC_FADDSNONI", "PpcFaddsInline", "PpcFaddsNoNiInline", kBinary);
    addHelperNoNi("PPC_FSUBS", "PPC_FSUBSNONI", "PpcFsubsInline", "PpcFsubsNoNiInline", kBinary);
    addHelperNoNi("PPC_FMULS", "PPC_FMULSNONI", "PpcFmulsInline", "PpcFmulsNoNiInline", kBinary);
    addHelperNoNi("PPC_FDIVS", "PPC_FDIVSNONI", "PpcFdivsInline", "PpcFdivsNoNiInline", kBinary);
    addHelper("PPC_FSQRT", "std::sqrt", kUnary);
    addHelper("PPC_FMADD", "PpcFmaddInline", kTernary);
    addHelper("PPC_FMSUB", "PpcFmsubInline", kTernary);
    addHelper("PPC_FNMADD", "PpcFnmaddInline", kTernary);
    addHelper("PPC_FNMSUB", "PpcFnmsubInline", kTernary);
    return specs;
}

const PairedInlineSpecs& InlineCallSpecs::Paired() {
    static const PairedInlineSpecs specs = BuildPairedInlineCallSpecs();
    return specs;
}

const ScalarInlineSpecs& InlineCallSpecs::Scalar() {
    static const ScalarInlineSpecs specs = BuildScalarInlineCallSpecs();
    return specs;
}

const PairedInlineSpec* InlineCallSpecs::FindPaired(std::string_view target) {
    auto found = Paired().find(target);
    return found == Paired().end() ? nullptr : &found->second;
}

const ScalarInlineSpec* InlineCallSpecs::FindScalar(std::string_view target) {
    auto found = Scalar().find(target);
    return found == Scalar().end() ? nullptr : &found->second;
}

std::string ToString(ScalarInlineKind kind) {
    switch (kind) {
        case ScalarInlineKind::HelperCall: return "HelperCall";
        case ScalarInlineKind::RoundedBinary: return "RoundedBinary";
    }
    return fmt::format("{}", static_cast<int32_t>(kind));
}

}  // namespace recomp
