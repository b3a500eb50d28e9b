/*
 * Turns a list of base functions into address-contiguous shards, either by weight or from start
 * addresses saved earlier. ResolveBaseCommonBoundaries tries the saved table first; only when that
 * cannot be used does it run the weighted split, take the first address of each bin and save
 * those. PartitionFrozenBoundaries then applies such a table to the functions. Both splits sort by
 * address themselves, so callers may pass functions in any order. The state kept between runs is
 * the JSON table on disk.
 */
#include "output/shards/ShardPartitioner.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/GuestTargetParser.h"
#include "output/FileInput.h"
#include "output/FileOutput.h"
#include "output/shards/ShardText.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

// Works on a copy, so the caller's order is left alone. The stable sort keeps functions with equal
// addresses in their input order, which makes the result repeatable.
std::vector<BaseFunctionRecord> ByAddress(const std::vector<BaseFunctionRecord>& functions) {
    std::vector<BaseFunctionRecord> sorted = functions;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.Address < b.Address; });
    return sorted;
}

// Subtracts the smaller from the larger, so the result is never negative for the non-negative
// weights used here.
int64_t Distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::optional<ShardBoundaryResolution> ShardPartitioner::ResolveBaseCommonBoundaries(
    const std::string& outputDirectory, const std::vector<BaseFunctionRecord>& functions, int32_t requestedShardCount) {
    if (functions.empty()) return std::nullopt;
    std::string path = (fs::path(outputDirectory) / kTableFileName).string();
    // A bin may not be empty, so the count is capped at the number of functions: 8 shards
    // requested for 5 functions become 5. The capped count is also what a saved table must match,
    // so a change in it leads to a new split.
    size_t shardCount = std::min(static_cast<size_t>(std::max(requestedShardCount, 0)), functions.size());

    if (std::optional<ShardBoundaryTable> table = ReadShardBoundaryTable(path, shardCount)) {
        // Saving the table again puts an accepted file into the exact form
        // FormatShardBoundaryTable gives, even if it was laid out differently or had other
        // members.
        WriteShardBoundaryTable(path, "base_common", *table);
        return ShardBoundaryResolution{std::move(*table), path, true};
    }

    // No usable table exists, so the weights decide. This moves functions between shards freely,
    // and the table written below replaces whatever was at the path.
    std::vector<std::vector<BaseFunctionRecord>> bins =
        PartitionWeightedSequential(functions, static_cast<int32_t>(shardCount));
    ShardBoundaryTable table;
    for (size_t i = 0; i < bins.size(); ++i) {
        // A start address can only be frozen when no address sits on both sides of a cut.
        if (i > 0 && bins[i].front().Address <= bins[i - 1].back().Address)
            Fail(ErrorKind::BrokenInvariant,
                 "Weighted shard partitioning produced overlapping address ranges; base_common boundaries cannot be "
                 "frozen.");
        table.StartAddresses.push_back(bins[i].front().Address);
    }
    WriteShardBoundaryTable(path, "base_common", table);
    return ShardBoundaryResolution{std::move(table), path, false};
}

// Each check that fails returns nothing instead of throwing, so a damaged or outdated table costs
// a new split, not the whole run. The table is accepted as a whole or not at all.
std::optional<ShardBoundaryTable> ShardPartitioner::ReadShardBoundaryTable(const std::string& path,
                                                                           size_t expectedShardCount) {
    using nlohmann::json;
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    json document;
    try {
        document = json::parse(FileInput::ReadText(path));
    } catch (const json::exception&) {
        return std::nullopt;
    } catch (const TranslatorError&) {
        return std::nullopt;
    }
    if (!document.is_object()) return std::nullopt;
    auto format = document.find("format");
    if (format == document.end() || !format->is_string() || format->get<std::string>() != kTableFormat)
        return std::nullopt;
    auto version = document.find("formatVersion");
    if (version == document.end() || !version->is_number_integer() || version->get<int64_t>() != kTableFormatVersion)
        return std::nullopt;
    // The array's own length is compared, not the "shardCount" member, which is written for
    // information and not read back here.
    auto addresses = document.find("shardStartAddresses");
    if (addresses == document.end() || !addresses->is_array() || addresses->size() != expectedShardCount)
        return std::nullopt;

    ShardBoundaryTable table;
    for (const json& element : *addresses) {
        uint32_t address = 0;
        if (!element.is_string()) return std::nullopt;
        const std::string& text = element.get_ref<const std::string&>();
        if (IsBlank(text) || !GuestTargetParser::TryParseHexAddress(text, address)) return std::nullopt;
        // PartitionFrozenBoundaries does a binary search over these addresses, so they must
        // ascend. Equal neighbours are refused too, as the first of the two shards could receive
        // no function.
        if (!table.StartAddresses.empty() && address <= table.StartAddresses.back()) return std::nullopt;
        table.StartAddresses.push_back(address);
    }
    return table;
}

// The text depends on the arguments alone, with one address per line, so equal tables give equal
// files and a moved boundary shows as a single changed line.
std::string ShardPartitioner::FormatShardBoundaryTable(std::string_view partition, const ShardBoundaryTable& table) {
    fmt::memory_buffer out;
    auto it = std::back_inserter(out);
    fmt::format_to(it, "{{\n  \"format\": \"{}\",\n  \"formatVersion\": {},\n  \"partition\": \"{}\",\n", kTableFormat,
                   kTableFormatVersion, ShardText::Escape(partition));
    fmt::format_to(it, "  \"shardCount\": {},\n  \"shardStartAddresses\": [\n", table.StartAddresses.size());
    for (size_t i = 0; i < table.StartAddresses.size(); ++i)
        fmt::format_to(it, "    \"{}\"{}\n", FormatAddress(table.StartAddresses[i]),
                       i + 1 < table.StartAddresses.size() ? "," : "");
    fmt::format_to(it, "  ]\n}}\n");
    return fmt::to_string(out);
}

void ShardPartitioner::WriteShardBoundaryTable(const std::string& path, std::string_view partition,
                                               const ShardBoundaryTable& table) {
    FileOutput::WriteTextIfChanged(path, FormatShardBoundaryTable(partition, table));
}

std::vector<std::vector<BaseFunctionRecord>> ShardPartitioner::PartitionWeightedSequential(
    const std::vector<BaseFunctionRecord>& functions, int32_t binCount) {
    std::vector<BaseFunctionRecord> sorted = ByAddress(functions);
    std::vector<int64_t> weights;
    weights.reserve(sorted.size());
    for (const BaseFunctionRecord& function : sorted) weights.push_back(function.CompileCostWeight);
    std::vector<std::vector<BaseFunctionRecord>> bins;
    // The indices refer to the sorted copy, not to the caller's vector, so the records must be
    // taken from `sorted`.
    for (const std::vector<size_t>& indices : PartitionWeightedIndices(weights, binCount)) {
        std::vector<BaseFunctionRecord>& bin = bins.emplace_back();
        for (size_t index : indices) bin.push_back(sorted[index]);
    }
    return bins;
}

// Example: weights 5, 1, 1, 5 in 2 bins. The first target is 12 / 2 = 6; 5 takes the next 1 to
// reach 6 and closes, since 7 would be further away. The second bin's target is the remaining 6,
// and it takes 1 and 5. The result is {0, 1} and {2, 3}.
std::vector<std::vector<size_t>> ShardPartitioner::PartitionWeightedIndices(const std::vector<int64_t>& weights,
                                                                            int32_t binCount) {
    const size_t count = weights.size();
    if (binCount < 1 || static_cast<size_t>(binCount) > count ||
        std::any_of(weights.begin(), weights.end(), [](int64_t w) { return w < 1; }))
        throw TranslatorError(ErrorKind::ArgumentOutOfRange,
                              "Weighted partitioning needs between 1 and count bins and weights of at least 1.",
                              "count");
    // The total is checked once here. Every later bin weight is a part of it, so the additions in
    // the loop below cannot overflow.
    int64_t remaining = 0;
    for (int64_t weight : weights)
        if (__builtin_add_overflow(remaining, weight, &remaining))
            Fail(ErrorKind::ArithmeticOverflow, "Shard compile cost weights overflow 64 bits.");

    std::vector<std::vector<size_t>> bins(static_cast<size_t>(binCount));
    size_t next = 0;
    for (size_t k = 0; k < bins.size(); ++k) {
        const int64_t binsLeft = static_cast<int64_t>(bins.size() - k);
        std::vector<size_t>& bin = bins[k];
        int64_t binWeight = 0;
        while (next < count) {
            // Holds back one item for each later bin. With 3 items and 3 bins, the first bin
            // closes after one item however light it is.
            if (!bin.empty() && static_cast<int64_t>(count - next) == binsLeft - 1) break;
            // The share is rounded up, so 13 over 2 bins gives 7. Adding the remainder as a
            // separate step avoids the overflow that `remaining + binsLeft - 1` could cause. An
            // empty bin takes its first item whatever the target, so one very heavy function fills
            // a bin alone.
            int64_t target = remaining / binsLeft + (remaining % binsLeft != 0 ? 1 : 0);
            if (!bin.empty() && Distance(binWeight, target) <= Distance(binWeight + weights[next], target)) break;
            bin.push_back(next);
            binWeight += weights[next];
            ++next;
        }
        // Later targets are computed from what is left, so a bin that came out too heavy or too
        // light is evened out over the bins after it. For the last bin the target is exactly the
        // remainder, and as weights are at least 1 it takes every item left.
        remaining -= binWeight;
    }
    if (next != count || std::any_of(bins.begin(), bins.end(), [](const auto& bin) { return bin.empty(); }))
        Fail(ErrorKind::BrokenInvariant, "Weighted shard partitioning failed to produce non-empty deterministic bins.");
    return bins;
}

// Weights play no part here, and a bin can come back empty when no function lies in its range any
// more. Bins keep their index, so bin i belongs to start address i.
std::vector<std::vector<BaseFunctionRecord>> ShardPartitioner::PartitionFrozenBoundaries(
    const std::vector<BaseFunctionRecord>& functions, const ShardBoundaryTable& table) {
    const std::vector<uint32_t>& starts = table.StartAddresses;
    std::vector<std::vector<BaseFunctionRecord>> bins(starts.size());
    if (starts.empty()) return bins;
    for (BaseFunctionRecord& function : ByAddress(functions)) {
        // The first start is never compared: everything below the second start is bin 0.
        auto after = std::upper_bound(starts.begin() + 1, starts.end(), function.Address);
        // `after` is the first start above the address, so the bin is the one before it. With
        // starts 0x1000, 0x2000 and 0x3000, address 0x2400 finds index 2 and goes to bin 1; 0x0800
        // finds index 1 and goes to bin 0.
        size_t bin = static_cast<size_t>(after - starts.begin()) - 1;
        bins[bin].push_back(std::move(function));
    }
    return bins;
}

}  // namespace recomp
