#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recomp {

// How many guest instructions a run left as runtime traps and how many functions had
// invalid SSA; a release build needs both at 0.
struct TranslationQualityMetadata {
    int32_t UnsupportedInstructionCount = 0;
    int32_t InvalidSsaFunctionCount = 0;

    bool operator==(const TranslationQualityMetadata&) const = default;

    // A negative counter is invalid data naming `source`.
    static void Validate(const TranslationQualityMetadata& quality, std::string_view source);
};

// What the native build needs to know of one function beyond its text.
struct BaseTranslationFunctionBuildMetadata {
    std::optional<std::string> Symbol;
    bool PreservesNonvolatileFprs = false;
    uint32_t NonvolatileFprWriteMask = 0;  // bit n stands for FPR n
    std::vector<uint32_t> DirectCallDependencies;  // as the code generator emitted them
    std::optional<std::string> GuestAbiComment;     // absent when blank
    int32_t EstimatedIrInstructions = 0;

    bool operator==(const BaseTranslationFunctionBuildMetadata&) const = default;
};

// The registration facts of one emitted function: "func_" + eight digits, and its FPR use.
struct TranslatedFunctionRegistration {
    std::string Symbol;
    bool PreservesNonvolatileFprs = false;
    uint32_t NonvolatileFprWriteMask = 0;

    bool operator==(const TranslatedFunctionRegistration&) const = default;
};

// The plain facts of one emitted function that its metadata entry is made from; the
// driver fills it from the code generator's emission result and the function's SSA form.
struct TranslatedFunctionFacts {
    uint32_t EntryPoint = 0;
    std::string CxxCode;
    std::vector<std::string> BlockLabels;    // the SSA function's block labels, in block order
    int64_t IrInstructionCount = 0;          // over all blocks of the SSA form
    bool HasEmissionResult = false;
    std::optional<TranslatedFunctionRegistration> Registration;
    std::vector<uint32_t> EmittedDirectCallTargets;
    std::string GuestAbiMarker;  // "RECOMP_GUEST_ABI ..." or empty

    bool operator==(const TranslatedFunctionFacts&) const = default;
};

// One emitted function source file.
struct BaseTranslationFunctionMetadata {
    std::optional<std::string> RelativePath;  // relative to the output root, "/" separated
    int64_t Size = 0;                         // UTF-8 bytes of the C++ text
    std::optional<std::string> Sha256;        // 64 lower-case hex digits
    uint32_t EntryPoint = 0;
    std::vector<uint32_t> LocalLabelAddresses;  // own blocks above the entry, ascending
    std::optional<BaseTranslationFunctionBuildMetadata> Build;
    bool InteriorToOtherTranslation = false;

    bool operator==(const BaseTranslationFunctionMetadata&) const = default;

    // The entry of a function written (or to be written) at `functionFile` under
    // `outputRoot`. A file outside the root is a broken invariant; facts without an
    // emission result or registration facts are invalid data.
    static BaseTranslationFunctionMetadata FromTranslation(const std::string& outputRoot,
                                                           const std::string& functionFile,
                                                           const TranslatedFunctionFacts& facts);
};

// The result of one complete translation: every emitted function file, the run's
// quality counters and where the production source bundle lies.
struct BaseTranslationOutputMetadata {
    static constexpr std::string_view kFormat = "zrq-base-translation-output";
    static constexpr int32_t kFormatVersion = 2;

    std::optional<std::string> Format;
    int32_t FormatVersion = 0;
    std::optional<std::string> TranslationIdentityHash;
    std::optional<TranslationQualityMetadata> Quality;
    std::vector<BaseTranslationFunctionMetadata> Functions;  // ascending by RelativePath
    std::optional<std::string> SourceBundlePath;  // relative to the metadata file's folder

    bool operator==(const BaseTranslationOutputMetadata&) const = default;

    // Sorts the functions by path (stable); refuses an empty list, negative counters and
    // two paths that differ only in case.
    static BaseTranslationOutputMetadata Create(std::vector<BaseTranslationFunctionMetadata> functions,
                                                const TranslationQualityMetadata& quality,
                                                std::optional<std::string> identityHash,
                                                std::optional<std::string> sourceBundlePath);
    // Invalid data naming `path` unless both quality counters are 0. A project that allows
    // unsupported instructions builds them as run-time traps, so for it only invalid SSA
    // refuses the translation.
    static void RequireReleaseEligible(const BaseTranslationOutputMetadata& metadata, std::string_view path,
                                       bool allowUnsupportedInstructions = false);
};

std::string ToString(const TranslationQualityMetadata& value);
std::string ToString(const BaseTranslationFunctionBuildMetadata& value);
std::string ToString(const BaseTranslationFunctionMetadata& value);
std::string ToString(const BaseTranslationOutputMetadata& value);

}  // namespace recomp
