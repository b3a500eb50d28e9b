#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/shards/BaseFunctionRecord.h"

namespace recomp {

// The first guest address of every function shard, strictly ascending.
struct ShardBoundaryTable {
    std::vector<uint32_t> StartAddresses;

    bool operator==(const ShardBoundaryTable&) const = default;
};

struct ShardBoundaryResolution {
    ShardBoundaryTable Table;
    std::string Path;
    bool Reused = false;  // the table on disk was valid and kept

    bool operator==(const ShardBoundaryResolution&) const = default;
};

// Cuts the address-ordered functions into contiguous runs. The first emission packs runs
// of about equal compile cost and freezes their first addresses in
// base_common_shard_map.json; later emissions keep those boundaries, so a function added,
// removed or changed moves no other function into another shard.
class ShardPartitioner {
public:
    static constexpr std::string_view kTableFileName = "base_common_shard_map.json";
    static constexpr std::string_view kTableFormat = "zrq-base-common-shard-boundaries";
    static constexpr int32_t kTableFormatVersion = 1;

    // Absent when there is no active function (nothing is read or written then).
    static std::optional<ShardBoundaryResolution> ResolveBaseCommonBoundaries(
        const std::string& outputDirectory, const std::vector<BaseFunctionRecord>& functions, int32_t requestedShardCount);
    // Absent for a missing file or any content it cannot use.
    static std::optional<ShardBoundaryTable> ReadShardBoundaryTable(const std::string& path, size_t expectedShardCount);
    static void WriteShardBoundaryTable(const std::string& path, std::string_view partition,
                                        const ShardBoundaryTable& table);
    static std::string FormatShardBoundaryTable(std::string_view partition, const ShardBoundaryTable& table);

    // Contiguous runs of about equal weight, each in address order.
    static std::vector<std::vector<BaseFunctionRecord>> PartitionWeightedSequential(
        const std::vector<BaseFunctionRecord>& functions, int32_t binCount);
    // Greedy one pass: a bin closes when the next item would take it no closer to its share
    // of what remains (a tie closes it), or when every later bin needs one of the items left.
    static std::vector<std::vector<size_t>> PartitionWeightedIndices(const std::vector<int64_t>& weights,
                                                                     int32_t binCount);
    // One bin per start address; an address below the second start falls into the first bin.
    static std::vector<std::vector<BaseFunctionRecord>> PartitionFrozenBoundaries(
        const std::vector<BaseFunctionRecord>& functions, const ShardBoundaryTable& table);
};

}  // namespace recomp
