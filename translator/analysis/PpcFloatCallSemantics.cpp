/*
 * Sorts runtime helpers by name according to how they treat floating-point registers: as pairs, as
 * scalars or in single precision. The tests hold no state, ignore case and are independent of each
 * other, so one target may satisfy several. An unlisted name without the paired prefix gets false
 * from each of them.
 */
#include "analysis/PpcFloatCallSemantics.h"

#include <algorithm>
#include <array>

#include "core/Text.h"

namespace recomp {
namespace {

constexpr std::string_view kPairedPrefix = "PPC_Ps";

constexpr std::array<std::string_view, 8> kSinglePrecision = {"PPC_Fadds",  "PPC_Fsubs",  "PPC_Fmuls",
                                                              "PPC_Fdivs",  "PPC_Fmadds", "PPC_Fmsubs",
                                                              "PPC_Fnmadds", "PPC_Fnmsubs"};
// fres reads and writes ps0 as a scalar (its single result is copied into ps1 after it).
constexpr std::array<std::string_view, 14> kScalarOnly = {"PPC_Fctiwz", "PPC_Fsqrt", "PPC_Frsqrte", "PPC_Fres",
                                                          "PPC_Fsel",   "PPC_Fadd",  "PPC_Fsub",    "PPC_Fmul",
                                                          "PPC_Fdiv",
                                                          "PPC_Fmadd",  "PPC_Fmsub", "PPC_Fnmadd",  "PPC_Fnmsub",
                                                          "PPC_Fcmp"};

// Compares whole names, so "PPC_Fadd" does not match "PPC_Fadds" although it is its beginning.
template <size_t N>
bool IsOneOf(std::string_view name, const std::array<std::string_view, N>& names) noexcept {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return EqualsIgnoreCase(name, n); });
}

}  // namespace

bool PpcFloatCallSemantics::IsPairedProducerTarget(std::string_view target) noexcept {
    return StartsWithIgnoreCase(target, kPairedPrefix) || EqualsIgnoreCase(target, "PPC_PsqL") ||
           EqualsIgnoreCase(target, "PPC_LoadPairedSingle");
}

bool PpcFloatCallSemantics::IsPairedConsumerTarget(std::string_view target) noexcept {
    // PPC_PsqL has to be turned away first, because it also starts with the paired prefix and
    // would pass the test below.
    if (EqualsIgnoreCase(target, "PPC_PsqL") || EqualsIgnoreCase(target, "PPC_StorePairedSingle")) return false;
    // The prefix lets PPC_PsToScalar through as well; PairedEntryArguments excludes it on its own
    // side.
    return StartsWithIgnoreCase(target, kPairedPrefix) ||
           EqualsIgnoreCase(target, "PPC_LoadPairedSingle") || EqualsIgnoreCase(target, "PPC_PsqSt");
}

bool PpcFloatCallSemantics::IsSinglePrecisionConsumerTarget(std::string_view target) noexcept {
    return IsOneOf(target, kSinglePrecision);
}

bool PpcFloatCallSemantics::IsScalarFloatConsumerTarget(std::string_view target) noexcept {
    // Single-precision helpers count as scalar consumers too: PPC_Fmuls passes both this test and
    // the one above, PPC_Fmul only this one.
    return IsOneOf(target, kScalarOnly) || IsOneOf(target, kSinglePrecision);
}

}  // namespace recomp
