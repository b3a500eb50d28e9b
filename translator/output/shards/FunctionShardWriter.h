#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/shards/BaseFunctionRecord.h"
#include "output/shards/ShardPartitioner.h"
#include "output/shards/ShardTrait.h"

namespace recomp {

// One written function shard.
struct ShardInfo {
    std::string Path;         // absolute path of the shard's .cpp
    std::string Fingerprint;  // 64 lower-case hex digits
    int64_t CompileCostWeight = 0;
    std::vector<BaseFunctionRecord> Functions;  // bin order

    bool operator==(const ShardInfo&) const = default;
};

// Function shards: each the concatenation of a run of translated functions, with a traits
// header declaring what may be assumed of its direct callees. Both are named after a digest
// of their functions' addresses and digests and their callees' traits, never after their
// position, so an unchanged shard keeps its name and its file's timestamp.
class FunctionShardWriter {
public:
    // The shards in bin order, without entries for empty bins. Bins are written in parallel;
    // a single failure is raised as it was, several as one error of their common kind.
    static std::vector<ShardInfo> WriteFunctionShards(const std::string& outputDirectory,
                                                      const std::string& subdirectory,
                                                      const std::vector<BaseFunctionRecord>& functions,
                                                      int32_t requestedShardCount, const TraitTable& traits,
                                                      std::string_view label,
                                                      const std::optional<ShardBoundaryTable>& boundaries);
    static std::string BuildTraitsHeader(const TraitTable& shardTraits, std::string_view label);
    // Direct calls of callees known safe to call by name become ZRQ_STATIC_TRANSLATED_CALL.
    static std::string LowerStableDirectCalls(std::string_view text, const TraitTable& traits);
    // The traits header beside a shard source: "<stem>_traits.h".
    static std::string TraitsHeaderPathFor(const std::string& shardPath);
};

std::string ToString(const ShardInfo& shard);

}  // namespace recomp
