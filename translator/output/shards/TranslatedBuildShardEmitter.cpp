/*
 * Runs the whole shard emission, from the base translation's metadata to the generated sources and
 * their CMake manifest. Emit checks the inputs, reads the native registrations and the function
 * records, drops the functions that native code replaces, and builds one trait table that the
 * function, registration and dispatch writers share. Stale files are pruned last, against the
 * lists of what was just written. Function details come from the metadata's build record where
 * there is one, and otherwise from the source text, so both routes must yield the same kind of
 * record.
 */
#include "output/shards/TranslatedBuildShardEmitter.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "core/RecordText.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/GuestTargetParser.h"
#include "native/RuntimeNativeIndexBuilder.h"
#include "output/BaseTranslationOutputMetadataFile.h"
#include "output/shards/RegistrationShardWriter.h"
#include "output/shards/ShardCMakeManifest.h"
#include "output/shards/ShardPartitioner.h"
#include "output/shards/ShardText.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

// Normalising can leave a slash at the end, so "/out/shards/" and "/out/shards" would give
// different text in the manifest. The size test keeps the root "/" from becoming empty.
std::string Absolute(const std::string& path) {
    std::string absolute = fs::absolute(path).lexically_normal().string();
    while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    return absolute;
}

// The error code is dropped on purpose: a path that cannot be examined counts as no directory, and
// the caller reports it as missing.
bool IsDirectory(const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

[[noreturn]] void FailMissingDirectory(const std::string& path) {
    throw TranslatorError(ErrorKind::MissingDirectory, path, path);
}

// Adds when `add` is true, else multiplies. Signed overflow is undefined in C++, so the check has
// to be part of the operation and cannot follow it.
int64_t Checked(int64_t a, int64_t b, bool add) {
    int64_t result = 0;
    if (add ? __builtin_add_overflow(a, b, &result) : __builtin_mul_overflow(a, b, &result))
        Fail(ErrorKind::ArithmeticOverflow, "A base function's compile cost weight overflows 64 bits.");
    return result;
}

}  // namespace

double TranslatedShardBalance::MeanCompileCostWeight() const noexcept {
    return ShardCount == 0 ? 0.0 : static_cast<double>(TotalCompileCostWeight) / ShardCount;
}

// The heaviest shard relative to the lightest: 300 against 200 gives 1.5, and 1.0 means perfectly
// even. A minimum of zero gives 0 instead of a division by zero.
double TranslatedShardBalance::SpreadRatio() const noexcept {
    return MinCompileCostWeight > 0 ? static_cast<double>(MaxCompileCostWeight) / MinCompileCostWeight : 0.0;
}

// A folder is demanded only when it will be read: a named source bundle stands in for the
// functions folder, and a ready native index for the native sources.
void TranslatedBuildShardEmitter::ValidateOptions(const TranslatedBuildShardOptions& options, bool sourceBundleNamed) {
    std::error_code error;
    if (!fs::is_regular_file(options.BaseMetadataPath, error))
        throw TranslatorError(ErrorKind::MissingFile, "Required shard input is missing.", options.BaseMetadataPath);
    if (!sourceBundleNamed && !IsDirectory(options.BaseFunctionsDirectory))
        FailMissingDirectory(options.BaseFunctionsDirectory);
    if (!options.NativeIndex && !IsDirectory(options.NativeSourceDirectory))
        FailMissingDirectory(options.NativeSourceDirectory);
    if (options.BaseShardCount <= 0 || options.RegistrationShardCount <= 0)
        throw TranslatorError(ErrorKind::InvalidArgument, "Shard counts must be positive.", "options");
}

NativeOverrideSets TranslatedBuildShardEmitter::ReadNativeOverrides(const std::string& nativeSourceDirectory,
                                                                    const std::optional<RuntimeNativeIndex>& nativeIndex) {
    RuntimeNativeIndex scanned;
    if (!nativeIndex) scanned = RuntimeNativeIndexBuilder::Build(nativeSourceDirectory);
    // Binds to the caller's index when there is one, to avoid a copy. `scanned` is declared
    // outside the condition because the reference may point to it until the function returns.
    const RuntimeNativeIndex& index = nativeIndex ? *nativeIndex : scanned;
    NativeOverrideSets sets;
    for (const RuntimeNativeRegistration& registration : index.Registrations) {
        sets.Winners.insert(registration.Address);
        if (registration.ExcludesBaseTranslation) sets.TranslationExclusions.insert(registration.Address);
        // The address goes into Winners as well, and BuildTraitTable relies on handling this map
        // last. The registration gives no FPR facts here, so the cautious values are used: nothing
        // preserved, every mask bit set. If an address is registered twice, try_emplace keeps the
        // first symbol.
        if (registration.IsTranslatedOverride)
            sets.RawTranslatedOverrides.try_emplace(registration.Address,
                                                    RawTranslatedOverride{registration.Symbol, false, 0xFFFFFFFFu});
    }
    return sets;
}

// Uses the first registration line found in the text. The file path serves only the error message,
// and comparing the address with the expected one is left to the caller.
TranslatedBuildShardEmitter::Registration TranslatedBuildShardEmitter::ParseBaseRegistration(
    const std::string& source, const std::string& filePath) {
    std::optional<Pcre2Match> match = ShardText::BaseRegistrationPattern().Search(source);
    if (!match)
        Fail(ErrorKind::InvalidData, fmt::format("Missing base registration metadata in '{}'.", filePath));
    Registration registration;
    registration.Address = GuestTargetParser::ParseHexAddress(match->Group("address"));
    registration.Symbol = std::string(*match->Group("symbol"));
    registration.NonvolatileFprWriteMask = GuestTargetParser::ParseHexAddress(match->Group("mask"));
    // The pattern admits only "true" or "false", so anything that is not "true" is "false".
    registration.PreservesNonvolatileFprs = *match->Group("preserves") == "true";
    return registration;
}

// Builds one record and works out its compile cost. Direct calls and the instruction count may
// each be absent, and whichever is absent is derived from the source text.
BaseFunctionRecord TranslatedBuildShardEmitter::CreateRecord(uint32_t address, std::string symbol,
                                                             std::string registrationName, std::string filePath,
                                                             std::string sha256, int64_t size, bool preserves,
                                                             uint32_t fprMask, std::optional<std::string> source,
                                                             const std::optional<std::vector<uint32_t>>& directCalls,
                                                             std::optional<int64_t> estimatedIrInstructions) {
    BaseFunctionRecord record;
    record.Symbol = std::move(symbol);
    record.RegistrationName = std::move(registrationName);
    record.SourcePath = std::move(filePath);
    record.Sha256 = std::move(sha256);
    record.Source = std::move(source);
    record.Address = address;
    record.PreservesNonvolatileFprs = preserves;
    record.NonvolatileFprWriteMask = fprMask;

    // The source is loaded only if something has to be derived from it. When both values are
    // given, the record may stay without its text, and the file is not opened here.
    if ((!directCalls || !estimatedIrInstructions) && !record.Source) record.Source = record.LoadSource();
    if (directCalls) {
        record.DirectCallTargets = *directCalls;
    } else {
        for (const Pcre2Match& match : ShardText::DirectCallRegex().Matches(*record.Source))
            record.DirectCallTargets.push_back(GuestTargetParser::ParseHexAddress(match.Group("address")));
    }
    // Sorting first is required, since std::unique removes only neighbouring duplicates. A target
    // called ten times therefore counts once in the weight, and the order of calls in the source
    // has no effect.
    std::sort(record.DirectCallTargets.begin(), record.DirectCallTargets.end());
    record.DirectCallTargets.erase(std::unique(record.DirectCallTargets.begin(), record.DirectCallTargets.end()),
                                   record.DirectCallTargets.end());

    // Without an estimate, the semicolons in the source stand in for the instruction count,
    // including any in comments or strings. It is a rough measure of cost, not an exact count.
    int64_t irCount = estimatedIrInstructions
                          ? *estimatedIrInstructions
                          : static_cast<int64_t>(std::count(record.Source->begin(), record.Source->end(), ';'));
    int64_t calls = static_cast<int64_t>(record.DirectCallTargets.size());
    // The upper 16 bits name the region: 0x82010010 and 0x8201FF00 share 0x8201, while 0x82020000
    // lies outside.
    int64_t sameRegion = std::count_if(record.DirectCallTargets.begin(), record.DirectCallTargets.end(),
                                       [&](uint32_t target) { return (target >> 16) == (address >> 16); });
    // Bytes to parse, IR lines to optimise, and calls, of which those into the function's
    // own 64 KiB region are cheaper (they tend to be lowered to direct calls).
    int64_t weight = Checked(size, Checked(24, std::max<int64_t>(1, irCount), false), true);
    weight = Checked(weight, Checked(96, calls, false), true);
    // Example: 1000 bytes, 50 instructions and 3 targets, 2 of them in the region, give 1000 + 24
    // * 50 + 96 * 3 - 16 * 2 = 2456. A nearby call thus costs 80 instead of 96.
    weight = Checked(weight, -Checked(16, sameRegion, false), true);
    // ShardPartitioner rejects weights below 1, so the lowest weight is held at 1 whatever size
    // was passed in.
    record.CompileCostWeight = std::max<int64_t>(1, weight);
    return record;
}

// Returns one record per metadata function, excluded ones included, in ascending address order. A
// null `bundle` means that sources are separate files below `functionsDirectory`.
std::vector<BaseFunctionRecord> TranslatedBuildShardEmitter::ReadBaseFunctions(
    const BaseTranslationOutputMetadata& metadata, const std::string& functionsDirectory,
    const TranslationSourceBundle* bundle) {
    // Pointers are sorted instead of the metadata itself, which is const and costly to copy. They
    // stay valid as long as `metadata` does.
    std::vector<const BaseTranslationFunctionMetadata*> ordered;
    for (const BaseTranslationFunctionMetadata& function : metadata.Functions) ordered.push_back(&function);
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->EntryPoint < b->EntryPoint; });

    // This only computes path text and does not need the folder to exist, which matters because
    // with a bundle it may be absent.
    const std::string root = Absolute(functionsDirectory);
    std::vector<BaseFunctionRecord> records;
    records.reserve(ordered.size());
    for (const BaseTranslationFunctionMetadata* function : ordered) {
        const uint32_t entry = function->EntryPoint;
        const std::string sha = function->Sha256.value_or("");
        std::string file = (fs::path(root) / function->RelativePath.value_or("")).lexically_normal().string();

        std::optional<std::string> source;
        if (bundle) {
            const TranslationSourceBundleEntry* found = bundle->Find(entry);
            if (!found)
                Fail(ErrorKind::InvalidData, fmt::format("Source bundle is missing base function {}.", FormatAddress(entry)));
            int64_t length = found->SourceByteLength;
            std::string digest;
            // Length and digest have to describe the same bytes. An entry with its own digest is
            // compared by that and its SourceByteLength; otherwise both are computed from the
            // text. Case is ignored in the digest comparison, since hexadecimal may be written
            // either way.
            if (found->Sha256) {
                digest = *found->Sha256;
            } else {
                length = static_cast<int64_t>(found->Source.size());
                digest = ShardText::Sha256Hex(found->Source);
            }
            if (length != function->Size || !EqualsIgnoreCase(digest, sha))
                Fail(ErrorKind::InvalidData, fmt::format("Source bundle metadata mismatch for {}.", FormatAddress(entry)));
            source = found->Source;
        } else if (!function->Build) {
            BaseFunctionRecord reader;
            reader.SourcePath = file;
            source = reader.LoadSource();
        }

        Registration registration;
        if (function->Build) {
            // The address is the entry point itself here, so the mismatch check is needed only for
            // a registration parsed from text.
            registration = {function->Build->Symbol.value_or(""), entry, function->Build->NonvolatileFprWriteMask,
                            function->Build->PreservesNonvolatileFprs};
        } else {
            registration = ParseBaseRegistration(*source, file);
            if (registration.Address != entry)
                Fail(ErrorKind::InvalidData, fmt::format("Base registration address mismatch in '{}'.", file));
        }

        std::optional<std::vector<uint32_t>> calls;
        std::optional<int64_t> irCount;
        if (function->Build) {
            calls = function->Build->DirectCallDependencies;
            irCount = function->Build->EstimatedIrInstructions;
        }
        // Must be worked out before CreateRecord, because `source` is moved into that call and can
        // no longer be read afterwards.
        const bool volatileGprsOnly = function->Build
                                          ? ShardText::TouchesOnlyVolatileGprs(function->Build->GuestAbiComment.value_or(""))
                                          : ShardText::TouchesOnlyVolatileGprs(*source);
        // The symbol is passed twice, as the function's symbol and as its registration name, which
        // are the same for base functions.
        records.push_back(CreateRecord(entry, registration.Symbol, registration.Symbol, file, sha, function->Size,
                                       registration.PreservesNonvolatileFprs, registration.NonvolatileFprWriteMask,
                                       std::move(source), calls, irCount));
        records.back().VolatileGprsOnly = volatileGprsOnly;
    }
    return records;
}

// Excluded functions are not in `activeFunctions`, so they get no entry here unless a translated
// override supplies one. Callers of an address without an entry can assume nothing about it from
// this table.
TraitTable TranslatedBuildShardEmitter::BuildTraitTable(const std::vector<BaseFunctionRecord>& activeFunctions,
                                                        const NativeOverrideSets& overrides) {
    TraitTable traits;
    for (const BaseFunctionRecord& function : activeFunctions) {
        Trait trait;
        trait.PreservesNonvolatileFprs = function.PreservesNonvolatileFprs;
        trait.NonvolatileFprWriteMask = function.NonvolatileFprWriteMask;
        if (overrides.Winners.contains(function.Address)) {
            // A native implementation that keeps the base translation registered wins at
            // run time, so callers must keep going through the dispatch.
            trait.MustRemainDynamicallyDispatchable = true;
            trait.WinnerKind = "native";
        } else {
            trait.Available = true;
            trait.WinnerSymbol = function.Symbol;
            trait.WinnerKind = "base";
        }
        // emplace does not overwrite, so a repeated address is reported instead of one function
        // silently hiding the other.
        if (!traits.emplace(function.Address, std::move(trait)).second)
            throw TranslatorError(ErrorKind::InvalidArgument,
                                  fmt::format("Two active base functions share the address {}.",
                                              FormatAddress(function.Address)),
                                  "activeFunctions");
    }
    // Has to run after the loop above. A translated override is also a native winner, so an active
    // function at its address was just marked as dispatch-only; assignment replaces that with an
    // entry callable by name. It also adds addresses that have no active function.
    for (const auto& [address, translated] : overrides.RawTranslatedOverrides)
        traits[address] = Trait{true, translated.PreservesNonvolatileFprs, translated.NonvolatileFprWriteMask, false,
                                translated.Symbol, "base"};
    return traits;
}

// Minimum and maximum start from the first shard, since a minimum starting at 0 would never rise.
// The sum is checked because single weights may each fit in 64 bits while their total does not.
std::optional<TranslatedShardBalance> TranslatedBuildShardEmitter::MeasureBalance(const std::vector<ShardInfo>& shards) {
    if (shards.empty()) return std::nullopt;
    TranslatedShardBalance balance;
    balance.ShardCount = static_cast<int32_t>(shards.size());
    balance.MinCompileCostWeight = shards.front().CompileCostWeight;
    balance.MaxCompileCostWeight = shards.front().CompileCostWeight;
    for (const ShardInfo& shard : shards) {
        balance.MinCompileCostWeight = std::min(balance.MinCompileCostWeight, shard.CompileCostWeight);
        balance.MaxCompileCostWeight = std::max(balance.MaxCompileCostWeight, shard.CompileCostWeight);
        balance.TotalCompileCostWeight = Checked(balance.TotalCompileCostWeight, shard.CompileCostWeight, true);
    }
    return balance;
}

TranslatedBuildShardResult TranslatedBuildShardEmitter::Emit(const TranslatedBuildShardOptions& options) {
    // The metadata is read before the other checks: whether it names a source bundle
    // decides whether the functions folder must exist.
    std::error_code error;
    if (!fs::is_regular_file(options.BaseMetadataPath, error))
        throw TranslatorError(ErrorKind::MissingFile, "Required shard input is missing.", options.BaseMetadataPath);
    BaseTranslationOutputMetadata metadata = BaseTranslationOutputMetadataFile::Read(options.BaseMetadataPath);
    // Comes before the output directory is created, so metadata refused here leaves the output
    // untouched.
    BaseTranslationOutputMetadata::RequireReleaseEligible(metadata, options.BaseMetadataPath,
                                                          options.AllowUnsupportedInstructions);
    const bool bundleNamed = metadata.SourceBundlePath && !IsBlank(*metadata.SourceBundlePath);
    ValidateOptions(options, bundleNamed);

    const std::string outputDirectory = Absolute(options.OutputDirectory);
    // A directory that already exists is no error. The call reports through `error`, so a failure
    // can be raised with the path in the message.
    fs::create_directories(outputDirectory, error);
    if (error)
        throw TranslatorError(ErrorKind::InputOutput,
                              fmt::format("Could not create directory '{}': {}", outputDirectory, error.message()),
                              outputDirectory);

    std::optional<TranslationSourceBundle> bundle;
    if (bundleNamed) {
        fs::path bundlePath(*metadata.SourceBundlePath);
        // A relative bundle path is taken from the metadata file's folder, not the working
        // directory: "src.bundle" named in /work/base/meta.json becomes /work/base/src.bundle. The
        // metadata and its bundle can therefore be moved together.
        if (!metadata.SourceBundlePath->starts_with("/"))
            bundlePath = fs::absolute(options.BaseMetadataPath).parent_path() / bundlePath;
        bundle = TranslationSourceBundle::Read(bundlePath.lexically_normal().string());
    }

    NativeOverrideSets overrides = ReadNativeOverrides(options.NativeSourceDirectory, options.NativeIndex);
    std::vector<BaseFunctionRecord> records =
        ReadBaseFunctions(metadata, options.BaseFunctionsDirectory, bundle ? &*bundle : nullptr);
    std::vector<BaseFunctionRecord> active;
    for (BaseFunctionRecord& record : records) {
        // The flag is set before the copy is made. Everything after this loop uses `active`;
        // `records` keeps the excluded functions too.
        record.Excluded = overrides.TranslationExclusions.contains(record.Address);
        if (!record.Excluded) active.push_back(record);
    }
    bundle.reset();  // the records hold what they need of it

    const TraitTable traits = BuildTraitTable(active, overrides);
    // The boundaries are settled before any shard is written, as the writer needs them to assign
    // functions. With no active function there are none, and an empty optional is passed on.
    std::optional<ShardBoundaryResolution> boundaries =
        ShardPartitioner::ResolveBaseCommonBoundaries(outputDirectory, active, options.BaseShardCount);
    std::vector<ShardInfo> shards = FunctionShardWriter::WriteFunctionShards(
        outputDirectory, std::string(ShardCMakeManifest::kFunctionShardFolder), active, options.BaseShardCount, traits,
        "profile-neutral shared base", boundaries ? std::optional<ShardBoundaryTable>(boundaries->Table) : std::nullopt);

    std::vector<std::string> registrationSources = RegistrationShardWriter::WriteRegistrationShards(
        outputDirectory, "base", active, traits, options.RegistrationShardCount);
    // The dispatch source joins the registration list so that the manifest names it and the
    // pruning step keeps it. Left out, it would be deleted as stale right after being written.
    registrationSources.push_back(RegistrationShardWriter::WriteIndirectDispatchTable(outputDirectory, "base", traits));

    const std::string manifestPath = (fs::path(outputDirectory) / "shards.cmake").string();
    ShardCMakeManifest::WriteCMakeManifest(manifestPath, outputDirectory, static_cast<int32_t>(active.size()), shards,
                                           registrationSources);
    // Pruning follows the manifest write. If the run stops between the two, the manifest names
    // files that exist and only leftovers remain; the other order could leave an old manifest
    // naming deleted files.
    ShardCMakeManifest::PruneStaleShardSources(outputDirectory, shards, registrationSources);

    TranslatedBuildShardResult result;
    // Counts every function in the metadata, so the difference from the active count is the number
    // replaced by native code.
    result.BaseFunctionCount = static_cast<int32_t>(metadata.Functions.size());
    result.ActiveBaseFunctionCount = static_cast<int32_t>(active.size());
    result.BaseShardCount = static_cast<int32_t>(shards.size());
    result.CMakeManifestPath = manifestPath;
    // Without boundaries no table was read or written, so the path and the reuse flag keep their
    // defaults.
    if (boundaries) {
        result.BaseCommonShardMapPath = boundaries->Path;
        result.BaseCommonBoundariesReused = boundaries->Reused;
    }
    result.BaseCommonBalance = MeasureBalance(shards);
    if (metadata.Quality) result.UnsupportedInstructionCount = metadata.Quality->UnsupportedInstructionCount;
    return result;
}

// Prints the stored values only; the mean and the spread ratio follow from them and are left out.
std::string ToString(const TranslatedShardBalance& balance) {
    return RecordText("TranslatedShardBalance")
        .Field("ShardCount", balance.ShardCount)
        .Field("MinCompileCostWeight", balance.MinCompileCostWeight)
        .Field("MaxCompileCostWeight", balance.MaxCompileCostWeight)
        .Field("TotalCompileCostWeight", balance.TotalCompileCostWeight)
        .Done();
}

// The balance is nested as its own record text, and an absent one is printed as an empty string.
std::string ToString(const TranslatedBuildShardResult& result) {
    return RecordText("TranslatedBuildShardResult")
        .Field("BaseFunctionCount", result.BaseFunctionCount)
        .Field("ActiveBaseFunctionCount", result.ActiveBaseFunctionCount)
        .Field("BaseShardCount", result.BaseShardCount)
        .Field("CMakeManifestPath", result.CMakeManifestPath)
        .Field("BaseCommonShardMapPath", result.BaseCommonShardMapPath)
        .Field("BaseCommonBoundariesReused", result.BaseCommonBoundariesReused)
        .Field("BaseCommonBalance", result.BaseCommonBalance ? ToString(*result.BaseCommonBalance) : std::string())
        .Done();
}

}  // namespace recomp
