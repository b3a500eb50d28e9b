#include "codegen/calls/InlineCallSpecs.h"

#include <fmt/format.h>


namespace recomp {

namespace {

const std::vector<int32_t> kUnary{0};
const std::vector<int32_t> kBinary{0, 1};
const std::vector<int32_t> kTernary{0, 1, 2};
const std::vector<int32_t> kQuaternary{0, 1, 2, 3};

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
        {"PPC_PSADD", "PPC_PsAddInline", kTernary},           {"PPC_PSADDNONI", "PPC_PsAddNoNiInline", kBinary},
        {"PPC_PSSUB", "PPC_PsSubInline", kTernary},           {"PPC_PSSUBNONI", "PPC_PsSubNoNiInline", kBinary},
        {"PPC_PSDIV", "PPC_PsDivInline", kTernary},           {"PPC_PSMUL", "PPC_PsMulInline", kTernary},
        {"PPC_PSMULNONI", "PPC_PsMulNoNiInline", kBinary},   {"PPC_PSNEG", "PPC_PsNegInline", kUnary},
        {"PPC_PSABS", "PPC_PsAbsInline", kUnary},            {"PPC_PSMULS0", "PPC_PsMuls0Inline", kTernary},
        {"PPC_PSMULS1", "PPC_PsMuls1Inline", kTernary},       {"PPC_PSMADD", "PPC_PsMaddInline", kQuaternary},
        {"PPC_PSMADDNONI", "PPC_PsMaddNoNiInline", kTernary}, {"PPC_PSMSUB", "PPC_PsMsubInline", kQuaternary},
        {"PPC_PSMSUBNONI", "PPC_PsMsubNoNiInline", kTernary}, {"PPC_PSNMSUB", "PPC_PsNmsubInline", kQuaternary},
        {"PPC_PSNMSUBNONI", "PPC_PsNmsubNoNiInline", kTernary}, {"PPC_PSNMADD", "PPC_PsNmaddInline", kQuaternary},
        {"PPC_PSMADDS0", "PPC_PsMadds0Inline", kQuaternary},    {"PPC_PSMADDS1", "PPC_PsMadds1Inline", kQuaternary},
        {"PPC_PSSUM0", "PPC_PsSum0Inline", kQuaternary},        {"PPC_PSSUM1", "PPC_PsSum1Inline", kQuaternary},
    };
    // The arithmetic forms take frD as it was last (an enabled exception keeps it), and the
    // function's context first for FPSCR; the NoNi forms, for code whose floating-point mode
    // cannot matter, take neither, nor do the moves and merges.
    PairedInlineSpecs specs;
    for (const Row& row : rows) {
        const std::string_view key = row.Key;
        const bool noNi = key.ends_with("NONI");
        const bool moves = key.starts_with("PPC_PSMERGE") || key == "PPC_PSNEG" || key == "PPC_PSABS";
        specs.emplace(row.Key, PairedInlineSpec{row.Helper, noNi, row.Order, !noNi && !moves});
    }
    return specs;
}

ScalarInlineSpecs InlineCallSpecs::BuildScalarInlineCallSpecs() {
    ScalarInlineSpecs specs;
    auto addHelperNoNi = [&](const char* key, const char* noNiKey, const char* helper, const char* noNiHelper,
                             const std::vector<int32_t>& order, const std::vector<int32_t>& noNiOrder) {
        specs.emplace(key, ScalarInlineSpec{ScalarInlineKind::HelperCall, helper, std::nullopt, false, order, true});
        specs.emplace(noNiKey, ScalarInlineSpec{ScalarInlineKind::HelperCall, noNiHelper, std::nullopt, true, noNiOrder});
    };
    auto addHelper = [&](const char* key, const char* helper, const std::vector<int32_t>& order,
                         bool takesContext = true) {
        specs.emplace(key, ScalarInlineSpec{ScalarInlineKind::HelperCall, helper, std::nullopt, false, order,
                                            takesContext});
    };
    // The single-precision operations are the runtime's in-place forms, not a C++ operator
    // rounded to single: an operator would round a double operand's result twice and give
    // the host's NaNs.
    // The forms an enabled exception suppresses take frD as it was last, and the function's
    // context to test the enables in; the no-NI forms, for code whose floating-point mode
    // cannot matter, take neither.
    addHelperNoNi("PPC_FADDS", "PPC_FADDSNONI", "PpcFaddsInline", "PpcFaddsNoNiInline", kTernary, kBinary);
    addHelperNoNi("PPC_FSUBS", "PPC_FSUBSNONI", "PpcFsubsInline", "PpcFsubsNoNiInline", kTernary, kBinary);
    addHelperNoNi("PPC_FMULS", "PPC_FMULSNONI", "PpcFmulsInline", "PpcFmulsNoNiInline", kTernary, kBinary);
    addHelperNoNi("PPC_FDIVS", "PPC_FDIVSNONI", "PpcFdivsInline", "PpcFdivsNoNiInline", kTernary, kBinary);
    addHelper("PPC_FSQRT", "std::sqrt", kUnary, false);
    addHelper("PPC_FADD", "PpcFaddInline", kTernary);
    addHelper("PPC_FSUB", "PpcFsubInline", kTernary);
    addHelper("PPC_FMUL", "PpcFmulInline", kTernary);
    addHelper("PPC_FDIV", "PpcFdivInline", kTernary);
    addHelper("PPC_FMADD", "PpcFmaddInline", kQuaternary);
    addHelper("PPC_FMSUB", "PpcFmsubInline", kQuaternary);
    addHelper("PPC_FNMADD", "PpcFnmaddInline", kQuaternary);
    addHelper("PPC_FNMSUB", "PpcFnmsubInline", kQuaternary);
    // The estimate records its status through the function's context rather than the
    // thread's, where the compiler sees FPSCR stored and read again.
    addHelper("PPC_FRSQRTE", "PpcFrsqrteInline", kBinary);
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
