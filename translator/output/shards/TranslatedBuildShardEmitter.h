#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native/RuntimeNativeIndex.h"
#include "output/BaseTranslationOutputMetadata.h"
#include "output/TranslationSourceBundle.h"
#include "output/shards/BaseFunctionRecord.h"
#include "output/shards/FunctionShardWriter.h"
#include "output/shards/ShardTrait.h"

namespace recomp {

struct TranslatedBuildShardOptions {
    std::string BaseMetadataPath;
    std::string BaseFunctionsDirectory;  // the metadata's relative paths start here
    std::string OutputDirectory;
    std::string NativeSourceDirectory;  // scanned when no index is given
    int32_t BaseShardCount = 72;
    int32_t RegistrationShardCount = 16;
    std::optional<RuntimeNativeIndex> NativeIndex;
    // The project's translation.allow_unsupported_instructions: its translation may keep
    // unsupported instructions as run-time traps and is built with them.
    bool AllowUnsupportedInstructions = false;

    bool operator==(const TranslatedBuildShardOptions&) const = default;
};

// The compile-cost spread of the written function shards.
struct TranslatedShardBalance {
    int32_t ShardCount = 0;
    int64_t MinCompileCostWeight = 0;
    int64_t MaxCompileCostWeight = 0;
    int64_t TotalCompileCostWeight = 0;

    bool operator==(const TranslatedShardBalance&) const = default;

    double MeanCompileCostWeight() const noexcept;
    double SpreadRatio() const noexcept;
};

struct TranslatedBuildShardResult {
    int32_t BaseFunctionCount = 0;
    int32_t ActiveBaseFunctionCount = 0;
    int32_t BaseShardCount = 0;
    std::string CMakeManifestPath;
    std::optional<std::string> BaseCommonShardMapPath;
    bool BaseCommonBoundariesReused = false;
    std::optional<TranslatedShardBalance> BaseCommonBalance;
    int32_t UnsupportedInstructionCount = 0;  // built as run-time traps

    bool operator==(const TranslatedBuildShardResult&) const = default;
};

// Turns a finished translation (its metadata and function sources, or its source bundle)
// and the native runtime's registrations into the native build's inputs: the frozen shard
// boundary table, the function shards with their traits headers, the registration shards,
// the indirect dispatch table and shards.cmake; then deletes the shard sources it no
// longer produces.
class TranslatedBuildShardEmitter {
public:
    static TranslatedBuildShardResult Emit(const TranslatedBuildShardOptions& options);

    // The checks made before anything is written. The functions folder may be missing when
    // the metadata names a source bundle: the bundle supplies every source then.
    static void ValidateOptions(const TranslatedBuildShardOptions& options, bool sourceBundleNamed);
    static NativeOverrideSets ReadNativeOverrides(const std::string& nativeSourceDirectory,
                                                  const std::optional<RuntimeNativeIndex>& nativeIndex);
    // Ascending by entry point.
    static std::vector<BaseFunctionRecord> ReadBaseFunctions(const BaseTranslationOutputMetadata& metadata,
                                                             const std::string& functionsDirectory,
                                                             const TranslationSourceBundle* bundle);
    struct Registration {
        std::string Symbol;
        uint32_t Address = 0;
        uint32_t NonvolatileFprWriteMask = 0;
        bool PreservesNonvolatileFprs = false;
    };
    // The first registration line of a function source.
    static Registration ParseBaseRegistration(const std::string& source, const std::string& filePath);
    static BaseFunctionRecord CreateRecord(uint32_t address, std::string symbol, std::string registrationName,
                                           std::string filePath, std::string sha256, int64_t size, bool preserves,
                                           uint32_t fprMask, std::optional<std::string> source,
                                           const std::optional<std::vector<uint32_t>>& directCalls,
                                           std::optional<int64_t> estimatedIrInstructions);
    // Keyed by address; translated overrides replace what the active functions give.
    static TraitTable BuildTraitTable(const std::vector<BaseFunctionRecord>& activeFunctions,
                                      const NativeOverrideSets& overrides);
    static std::optional<TranslatedShardBalance> MeasureBalance(const std::vector<ShardInfo>& shards);
};

std::string ToString(const TranslatedShardBalance& balance);
std::string ToString(const TranslatedBuildShardResult& result);

}  // namespace recomp
