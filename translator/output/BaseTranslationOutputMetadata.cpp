/*
 * Builds, checks and prints the metadata that describes a set of generated function files.
 * FromTranslation makes one entry from the facts of a translated function, and Create collects the
 * entries into a sorted, duplicate-free record stamped with the format. RequireReleaseEligible
 * later judges the quality counts of such a record. Failures are raised as errors, so a returned
 * record has passed the checks of the method that made it.
 */
#include "output/BaseTranslationOutputMetadata.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include <fmt/format.h>

#include "core/RecordText.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "guest/ChecksumUtilities.h"
#include "ir/GuestTargetParser.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

// lexically_normal keeps a trailing slash, so "/out/" is cut to "/out" here. The size test leaves
// the root "/" intact.
std::string AbsoluteWithoutTrailingSlash(const std::string& path) {
    std::string absolute = fs::absolute(path).lexically_normal().string();
    while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    return absolute;
}

std::string JoinAddresses(const std::vector<uint32_t>& addresses) {
    std::string text;
    for (uint32_t address : addresses) text += (text.empty() ? "" : " ") + FormatAddress(address);
    return text;
}

}  // namespace

// Zero is valid; `source` only names the origin of the counts in the message.
void TranslationQualityMetadata::Validate(const TranslationQualityMetadata& quality, std::string_view source) {
    if (quality.UnsupportedInstructionCount < 0 || quality.InvalidSsaFunctionCount < 0)
        Fail(ErrorKind::InvalidData, fmt::format("Translation quality counts cannot be negative in '{}'.", source));
}

// Size and hash come from the code held in memory; functionFile supplies nothing but the path and
// is not opened. The code in `facts` must therefore be exactly what is written to that file.
BaseTranslationFunctionMetadata BaseTranslationFunctionMetadata::FromTranslation(const std::string& outputRoot,
                                                                                 const std::string& functionFile,
                                                                                 const TranslatedFunctionFacts& facts) {
    std::string root = AbsoluteWithoutTrailingSlash(outputRoot);
    std::string file = fs::absolute(functionFile).lexically_normal().string();
    // The closing slash stops "/out" from accepting "/output/a.cpp". With root "/out" the file
    // "/out/fn/a.cpp" loses the five characters of "/out/" and is stored as "fn/a.cpp". The root
    // "/" already ends in a slash and gets no second one.
    std::string prefix = root == "/" ? root : root + "/";
    // Case is ignored, so the root may be spelled differently in the two arguments; the stored
    // path keeps the spelling of the file argument.
    if (!StartsWithIgnoreCase(file, prefix))
        Fail(ErrorKind::BrokenInvariant,
             fmt::format("Generated function path '{}' is outside output root '{}'.", file, root));

    BaseTranslationFunctionMetadata entry;
    entry.RelativePath = file.substr(prefix.size());
    entry.Size = static_cast<int64_t>(facts.CxxCode.size());
    entry.Sha256 = ChecksumUtilities::Sha256Hex(
        {reinterpret_cast<const uint8_t*>(facts.CxxCode.data()), facts.CxxCode.size()});
    entry.EntryPoint = facts.EntryPoint;
    // Labels that hold no address are skipped, and so are those at or below the entry point. With
    // entry 0x80001000, labels for 80001020, 80001000, 80001010 and 80001020 end up as 80001010
    // and 80001020.
    for (const std::string& label : facts.BlockLabels)
        if (auto address = GuestTargetParser::TryParseLocalLabelAddress(label); address && *address > facts.EntryPoint)
            entry.LocalLabelAddresses.push_back(*address);
    // unique drops only neighbouring repeats, so the sort has to come first.
    std::sort(entry.LocalLabelAddresses.begin(), entry.LocalLabelAddresses.end());
    entry.LocalLabelAddresses.erase(std::unique(entry.LocalLabelAddresses.begin(), entry.LocalLabelAddresses.end()),
                                    entry.LocalLabelAddresses.end());

    // Must come before the reads of facts.Registration below, which need a value.
    if (!facts.HasEmissionResult || !facts.Registration)
        Fail(ErrorKind::InvalidData, fmt::format("Translated function {} has no build registration metadata.",
                                                 FormatAddress(facts.EntryPoint)));
    BaseTranslationFunctionBuildMetadata build;
    build.Symbol = facts.Registration->Symbol;
    build.PreservesNonvolatileFprs = facts.Registration->PreservesNonvolatileFprs;
    build.NonvolatileFprWriteMask = facts.Registration->NonvolatileFprWriteMask;
    build.DirectCallDependencies = facts.EmittedDirectCallTargets;
    // A blank marker leaves GuestAbiComment at its default instead of storing whitespace.
    if (!IsBlank(facts.GuestAbiMarker)) build.GuestAbiComment = facts.GuestAbiMarker;
    // Guards the cast below: 2147483647 instructions still fit, one more is an error and not a
    // negative estimate.
    if (facts.IrInstructionCount > INT32_MAX)
        Fail(ErrorKind::ArithmeticOverflow,
             fmt::format("Translated function {} has too many IR instructions.", FormatAddress(facts.EntryPoint)));
    build.EstimatedIrInstructions = static_cast<int32_t>(facts.IrInstructionCount);
    entry.Build = std::move(build);
    return entry;
}

// Takes the entries by value and sorts them by path, so the order in which they arrive does not
// matter. An empty list, negative counts and repeated paths are errors.
BaseTranslationOutputMetadata BaseTranslationOutputMetadata::Create(std::vector<BaseTranslationFunctionMetadata> functions,
                                                                    const TranslationQualityMetadata& quality,
                                                                    std::optional<std::string> identityHash,
                                                                    std::optional<std::string> sourceBundlePath) {
    // Views, not value_or(""): a copy of each path at every comparison was most of the sort.
    auto path = [](const BaseTranslationFunctionMetadata& function) {
        // A missing path is treated as an empty one: it sorts first, and two entries without a
        // path count as duplicates further down.
        return function.RelativePath ? std::string_view(*function.RelativePath) : std::string_view();
    };
    auto before = [&](const auto& a, const auto& b) { return path(a) < path(b); };
    // Emission usually hands them over in path order already; a merge sort would still move
    // every entry.
    if (!std::is_sorted(functions.begin(), functions.end(), before))
        std::stable_sort(functions.begin(), functions.end(), before);
    if (functions.empty()) Fail(ErrorKind::BrokenInvariant, "Base translation output metadata cannot be empty.");
    TranslationQualityMetadata::Validate(quality, "base translation output metadata");

    // Groups in order of first appearance: the reported path is the first of the group that
    // first appears with a second member, which in sorted order is the ordinally smallest.
    std::unordered_map<std::string, std::pair<size_t, size_t>> groups;  // lower-case path -> (first index, members)
    groups.reserve(functions.size());
    for (size_t i = 0; i < functions.size(); ++i) {
        // try_emplace leaves an existing group alone, so `first` stays at the earliest index while
        // the count grows. Keys are lower-case, so paths that differ only in case collide: for
        // "B.cpp", "a.cpp", "b.cpp" the group "b.cpp" holds index 0 and two members, and the error
        // names "B.cpp".
        auto [it, added] = groups.try_emplace(ToLowerAscii(functions[i].RelativePath.value_or("")), i, 0);
        ++it->second.second;
    }
    std::optional<size_t> duplicate;
    // The map is walked in no fixed order; taking the smallest first index gives the same message
    // on every run.
    for (const auto& [key, group] : groups)
        if (group.second > 1 && (!duplicate || group.first < *duplicate)) duplicate = group.first;
    if (duplicate)
        Fail(ErrorKind::BrokenInvariant,
             fmt::format("Base translation output metadata contains duplicate path '{}'.",
                         functions[*duplicate].RelativePath.value_or("")));

    BaseTranslationOutputMetadata metadata;
    metadata.Format = std::string(kFormat);
    metadata.FormatVersion = kFormatVersion;
    metadata.TranslationIdentityHash = std::move(identityHash);
    metadata.Quality = quality;
    // Moved only here, since the duplicate error above still reads the paths.
    metadata.Functions = std::move(functions);
    metadata.SourceBundlePath = std::move(sourceBundlePath);
    return metadata;
}

// allowUnsupportedInstructions waives just the unsupported count: 3 unsupported and 0 invalid
// functions pass with it, while a single invalid SSA function fails either way.
void BaseTranslationOutputMetadata::RequireReleaseEligible(const BaseTranslationOutputMetadata& metadata,
                                                           std::string_view path, bool allowUnsupportedInstructions) {
    // A record without Quality is judged by the default values of TranslationQualityMetadata.
    TranslationQualityMetadata quality = metadata.Quality.value_or(TranslationQualityMetadata{});
    TranslationQualityMetadata::Validate(quality, path);
    if ((allowUnsupportedInstructions || quality.UnsupportedInstructionCount == 0) &&
        quality.InvalidSsaFunctionCount == 0)
        return;
    Fail(ErrorKind::InvalidData,
         fmt::format("Release translation quality failure in '{}': {} unsupported instruction(s), {} invalid SSA "
                     "function(s).",
                     path, quality.UnsupportedInstructionCount, quality.InvalidSsaFunctionCount));
}

std::string ToString(const TranslationQualityMetadata& value) {
    return RecordText("TranslationQualityMetadata")
        .Field("UnsupportedInstructionCount", value.UnsupportedInstructionCount)
        .Field("InvalidSsaFunctionCount", value.InvalidSsaFunctionCount)
        .Done();
}

// The write mask is printed in the same form as an address.
std::string ToString(const BaseTranslationFunctionBuildMetadata& value) {
    return RecordText("BaseTranslationFunctionBuildMetadata")
        .Field("Symbol", value.Symbol)
        .Field("PreservesNonvolatileFprs", value.PreservesNonvolatileFprs)
        .Field("NonvolatileFprWriteMask", FormatAddress(value.NonvolatileFprWriteMask))
        .Field("DirectCallDependencies", JoinAddresses(value.DirectCallDependencies))
        .Field("GuestAbiComment", value.GuestAbiComment)
        .Field("EstimatedIrInstructions", value.EstimatedIrInstructions)
        .Done();
}

// A missing Build prints as an empty field, a present one as its own nested record text.
std::string ToString(const BaseTranslationFunctionMetadata& value) {
    return RecordText("BaseTranslationFunctionMetadata")
        .Field("RelativePath", value.RelativePath)
        .Field("Size", value.Size)
        .Field("Sha256", value.Sha256)
        .Field("EntryPoint", FormatAddress(value.EntryPoint))
        .Field("LocalLabelAddresses", JoinAddresses(value.LocalLabelAddresses))
        .Field("Build", value.Build ? ToString(*value.Build) : std::string())
        .Field("InteriorToOtherTranslation", value.InteriorToOtherTranslation)
        .Done();
}

// Functions appears as a count, so two records with different entries can print the same text.
std::string ToString(const BaseTranslationOutputMetadata& value) {
    return RecordText("BaseTranslationOutputMetadata")
        .Field("Format", value.Format)
        .Field("FormatVersion", value.FormatVersion)
        .Field("TranslationIdentityHash", value.TranslationIdentityHash)
        .Field("Quality", value.Quality ? ToString(*value.Quality) : std::string())
        .Field("Functions", value.Functions.size())
        .Field("SourceBundlePath", value.SourceBundlePath)
        .Done();
}

}  // namespace recomp
