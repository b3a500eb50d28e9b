#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output/shards/BaseFunctionRecord.h"
#include "output/shards/ShardTrait.h"

namespace recomp {

// The generated sources that tell the native runtime which translated functions exist:
// registration shards, bucketed by a hash of the guest address so that a function added
// or removed changes only its own bucket's file, and one immutable indirect dispatch table
// with a two-level page index. Both are named after a digest of their inputs.
class RegistrationShardWriter {
public:
    // One list per bucket, each in the given order.
    static std::vector<std::vector<BaseFunctionRecord>> PartitionStableHash(
        const std::vector<BaseFunctionRecord>& functions, int32_t bucketCount);
    static uint32_t BucketOf(uint32_t address, uint32_t bucketCount) noexcept;
    // The written files in bucket order; nothing (not even the folder) without functions.
    static std::vector<std::string> WriteRegistrationShards(const std::string& outputDirectory,
                                                            std::string_view profile,
                                                            const std::vector<BaseFunctionRecord>& functions,
                                                            const TraitTable& traits, int32_t requestedBucketCount);
    // The table's path; invalid data when no trait names a translated winner.
    static std::string WriteIndirectDispatchTable(const std::string& outputDirectory, std::string_view profile,
                                                  const TraitTable& traits);
};

}  // namespace recomp
