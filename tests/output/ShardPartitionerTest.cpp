/*
 * Checks how functions are divided among shards and how that division is kept stable between runs.
 * Weights are first packed into runs of neighbouring functions, and the first address of each run
 * becomes a boundary table stored as JSON. A later run that finds a usable table sorts functions
 * by those addresses and does not pack again, so new functions do not shift the others. An
 * unusable table is replaced by a fresh packing.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/TranslatorError.h"
#include "output/shards/ShardPartitioner.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

// The fields beyond address and weight do not matter to these tests, so the symbol is the same
// everywhere.
BaseFunctionRecord At(uint32_t address, int64_t weight = 1) {
    BaseFunctionRecord record;
    record.Address = address;
    record.Symbol = "f";
    record.CompileCostWeight = weight;
    return record;
}

std::vector<uint32_t> Addresses(const std::vector<BaseFunctionRecord>& bin) {
    std::vector<uint32_t> addresses;
    for (const BaseFunctionRecord& record : bin) addresses.push_back(record.Address);
    return addresses;
}

TEST(ShardPartitioner, WeightedIndexPartition) {
    // Expected holds indices into Weights, not weights. Bins are runs of consecutive indices, none
    // of them empty, so the weights only decide where one run ends and the next begins.
    struct Case {
        std::vector<int64_t> Weights;
        int32_t Bins;
        std::vector<std::vector<size_t>> Expected;
    };
    // In the fifth case the total of 12 over three bins gives 4 each: the two heavy items stand
    // alone and the four light ones share the last bin. Seven equal items in three bins give 3, 2
    // and 2, the larger bin first.
    const Case cases[] = {
        {{5, 5, 5, 5}, 2, {{0, 1}, {2, 3}}},
        // Target 5: a third item would leave the first bin as far from it as before, so it closes.
        {{2, 2, 2, 2, 2}, 2, {{0, 1}, {2, 3, 4}}},
        {{1, 10, 1}, 2, {{0}, {1, 2}}},  // tie of 5 against 5 closes the bin
        {{10, 1, 1}, 3, {{0}, {1}, {2}}},
        {{4, 4, 1, 1, 1, 1}, 3, {{0}, {1}, {2, 3, 4, 5}}},
        {{1, 1, 1, 1, 1, 1, 1}, 3, {{0, 1, 2}, {3, 4}, {5, 6}}},
        {{1, 1, 1}, 3, {{0}, {1}, {2}}},  // every later bin must keep one item
        {{7}, 1, {{0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Weights));
        EXPECT_EQ(ShardPartitioner::PartitionWeightedIndices(c.Weights, c.Bins), c.Expected);
    }
    // Refused are zero bins, more bins than items, and a weight of 0. The last has a valid bin
    // count, yet it reports the same subject, "count".
    for (auto [weights, bins] : {std::pair<std::vector<int64_t>, int32_t>{{1, 1}, 0}, {{1, 1}, 3}, {{1, 0}, 1}}) {
        try {
            ShardPartitioner::PartitionWeightedIndices(weights, bins);
            ADD_FAILURE() << "accepted " << bins << " bins";
        } catch (const TranslatorError& error) {
            EXPECT_TRUE(error.Is(ErrorKind::InvalidArgument));
            EXPECT_EQ(error.Subject(), "count");
        }
    }
}

TEST(ShardPartitioner, FrozenBoundariesKeepEveryFunctionInTheRangeOfItsAddress) {
    ShardBoundaryTable table{{0x80004000u, 0x80008000u, 0x8000C000u}};
    // A start belongs to its own shard: 0x80008000 goes to the second, while 0x80007FFC, just
    // below it, stays in the first.
    auto bins = ShardPartitioner::PartitionFrozenBoundaries(
        {At(0x80008000), At(0x80001000), At(0x80005000), At(0x80007FFC)}, table);
    ASSERT_EQ(bins.size(), 3u);
    // Below the first start still goes to the first shard; the third stays empty.
    EXPECT_EQ(Addresses(bins[0]), (std::vector<uint32_t>{0x80001000u, 0x80005000u, 0x80007FFCu}));
    EXPECT_EQ(Addresses(bins[1]), (std::vector<uint32_t>{0x80008000u}));
    EXPECT_TRUE(bins[2].empty());
}

TEST(ShardPartitioner, PacksRecordsAndReusesTheBoundaryTable) {
    test::TempDir dir;
    // Four equal weights make 20, or 10 for each of two shards, so the second shard starts at the
    // third function, 0x80003200.
    std::vector<BaseFunctionRecord> functions = {At(0x80003000, 5), At(0x80003100, 5), At(0x80003200, 5),
                                                 At(0x80003300, 5)};
    fs::path path = dir.Path() / "base_common_shard_map.json";
    // Compared byte for byte, so key order, indentation and the final line feed are part of the
    // format.
    const std::string written = "{\n"
                                "  \"format\": \"zrq-base-common-shard-boundaries\",\n"
                                "  \"formatVersion\": 1,\n"
                                "  \"partition\": \"base_common\",\n"
                                "  \"shardCount\": 2,\n"
                                "  \"shardStartAddresses\": [\n"
                                "    \"0x80003000\",\n"
                                "    \"0x80003200\"\n"
                                "  ]\n"
                                "}\n";

    auto packed = ShardPartitioner::ResolveBaseCommonBoundaries(dir.Path().string(), functions, 2);
    ASSERT_TRUE(packed);
    EXPECT_FALSE(packed->Reused);
    EXPECT_EQ(packed->Path, path.string());
    EXPECT_EQ(test::ReadFile(path), written);

    // The exact written form is reused without touching the file.
    auto stamp = fs::last_write_time(path) - std::chrono::hours(1);
    fs::last_write_time(path, stamp);
    // Packing anew in address order would move the boundary: of 120 units each shard should get
    // 60, and after the first two functions (10) adding the 100 gives 110, just as far off, so the
    // second shard would start at 0x80003180. An unchanged table therefore proves the reuse.
    functions.push_back(At(0x80003180, 100));  // a new function joins the shard of its address range
    auto reused = ShardPartitioner::ResolveBaseCommonBoundaries(dir.Path().string(), functions, 2);
    ASSERT_TRUE(reused);
    EXPECT_TRUE(reused->Reused);
    EXPECT_EQ(reused->Table, packed->Table);
    EXPECT_EQ(fs::last_write_time(path), stamp);

    // Another form of a valid table is reused and rewritten in the written form.
    dir.Write("base_common_shard_map.json",
              "{\"shardStartAddresses\":[\" 0x80003000 \",\"80003200\"],\"formatVersion\":1,\"extra\":true,"
              "\"format\":\"zrq-base-common-shard-boundaries\"}");
    // Accepted here are blanks around an address, a missing 0x prefix, another key order, an
    // unknown key, and the absence of "partition" and "shardCount".
    EXPECT_TRUE(ShardPartitioner::ResolveBaseCommonBoundaries(dir.Path().string(), functions, 2)->Reused);
    EXPECT_EQ(test::ReadFile(path), written);

    // Fewer functions than shards asked for: one start per function.
    auto few = ShardPartitioner::ResolveBaseCommonBoundaries((dir.Path() / "few").string(), {At(1), At(2)}, 72);
    EXPECT_EQ(few->Table.StartAddresses, (std::vector<uint32_t>{1u, 2u}));
    // Without functions there is no table to return, and not even the output folder is created.
    EXPECT_FALSE(ShardPartitioner::ResolveBaseCommonBoundaries((dir.Path() / "none").string(), {}, 72));
    EXPECT_FALSE(fs::exists(dir.Path() / "none"));
}

TEST(ShardPartitioner, UnusableTablesArePackedAnew) {
    test::TempDir dir;
    const std::string head = "{\"format\":\"zrq-base-common-shard-boundaries\",";
    const std::string starts = "\"shardStartAddresses\":[\"0x80003000\",\"0x80003200\"]}";
    // The version must be the integer 1; text and 1.0 are refused. The number 2147496448 equals
    // 0x80003200, the right start, but an address has to be a string. 0x180003200 cut to 32 bits
    // would also give that start, so it must be rejected and not truncated.
    const std::pair<const char*, std::string> cases[] = {
        {"version as text", head + "\"formatVersion\":\"1\"," + starts},
        {"version 2", head + "\"formatVersion\":2," + starts},
        {"version 1.0", head + "\"formatVersion\":1.0," + starts},
        {"other format", "{\"format\":\"Zrq-base-common-shard-boundaries\",\"formatVersion\":1," + starts},
        {"one address short", head + "\"formatVersion\":1,\"shardStartAddresses\":[\"0x80003000\"]}"},
        {"not ascending", head + "\"formatVersion\":1,\"shardStartAddresses\":[\"0x80003200\",\"0x80003200\"]}"},
        {"blank address", head + "\"formatVersion\":1,\"shardStartAddresses\":[\"0x80003000\",\" \"]}"},
        {"number address", head + "\"formatVersion\":1,\"shardStartAddresses\":[\"0x80003000\",2147496448]}"},
        {"too wide", head + "\"formatVersion\":1,\"shardStartAddresses\":[\"0x80003000\",\"0x180003200\"]}"},
        {"not JSON", head},
        {"array root", "[]"},
    };
    // Four equal weights in two shards pack to 0x80003000 and 0x80003200, the same starts as in
    // the usable part of the cases. The table alone would not show a wrongly accepted file, so the
    // Reused flag is checked too.
    std::vector<BaseFunctionRecord> functions = {At(0x80003000), At(0x80003100), At(0x80003200), At(0x80003300)};
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // Written again for each case, because resolving replaces an unusable file with a valid
        // one. For the same reason the direct read comes before the resolve.
        dir.Write("base_common_shard_map.json", text);
        EXPECT_FALSE(ShardPartitioner::ReadShardBoundaryTable((dir.Path() / "base_common_shard_map.json").string(), 2));
        auto resolution = ShardPartitioner::ResolveBaseCommonBoundaries(dir.Path().string(), functions, 2);
        EXPECT_FALSE(resolution->Reused);
        EXPECT_EQ(resolution->Table.StartAddresses, (std::vector<uint32_t>{0x80003000u, 0x80003200u}));
    }
}

}  // namespace
}  // namespace recomp
