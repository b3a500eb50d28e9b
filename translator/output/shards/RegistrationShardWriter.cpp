#include "output/shards/RegistrationShardWriter.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/Text.h"
#include "core/TranslatorError.h"
#include "output/FileOutput.h"
#include "output/shards/ShardText.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

std::string_view Bool(bool value) { return value ? "true" : "false"; }

std::string ExternDeclarations(const std::set<std::string>& symbols) {
    std::string text;
    for (const std::string& symbol : symbols) text += fmt::format("extern \"C\" void {}(CpuContext* ctx);\n", symbol);
    return text;
}

std::string RegistrationShardText(const std::vector<BaseFunctionRecord>& bucket, const TraitTable& traits) {
    std::set<std::string> symbols;
    for (const BaseFunctionRecord& function : bucket) symbols.insert(function.Symbol);
    std::vector<const BaseFunctionRecord*> ordered;
    for (const BaseFunctionRecord& function : bucket) ordered.push_back(&function);
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->Address < b->Address; });

    std::string text = "// Translator-owned bulk registration; do not edit.\n"
                       "#include \"guest_abi/guest_abi.h\"\n"
                       "#include <cstddef>\n";
    text += ExternDeclarations(symbols);
    text += "namespace {\nconst BulkTranslatedFunctionRecord kRecords[] = {\n";
    for (const BaseFunctionRecord* function : ordered) {
        auto trait = traits.find(function->Address);
        bool dynamic = trait != traits.end() && trait->second.MustRemainDynamicallyDispatchable;
        // The footprint flag kZrqFootprintVolatileGprsOnly.
        text += fmt::format("    {{0x{}u, \"{}\", &{}, FunctionKind::BaseTranslated, {}, 0x{}u, {}u, 0ull, {}}},\n",
                            Hex8(function->Address), ShardText::Escape(function->RegistrationName), function->Symbol,
                            Bool(function->PreservesNonvolatileFprs), Hex8(function->NonvolatileFprWriteMask),
                            function->VolatileGprsOnly ? 1 : 0, Bool(dynamic));
    }
    text += "};\nconst BulkTranslatedFunctionRegistrar kRegistrar(kRecords, std::size(kRecords));\n} // namespace\n";
    return text;
}

struct DispatchEntry {
    uint32_t Address;
    const Trait* Winner;
};

// Callers may assume nothing of the FPRs a winner writes unless it preserves them; only the
// non-volatile FPRs 14 to 31 matter to a caller.
uint32_t DispatchMask(const Trait& trait) {
    return trait.PreservesNonvolatileFprs ? 0u : (trait.NonvolatileFprWriteMask & 0xFFFFC000u);
}

}  // namespace

uint32_t RegistrationShardWriter::BucketOf(uint32_t address, uint32_t bucketCount) noexcept {
    uint32_t hash = address ^ (address >> 11) ^ (address >> 19);
    return hash % bucketCount;
}

std::vector<std::vector<BaseFunctionRecord>> RegistrationShardWriter::PartitionStableHash(
    const std::vector<BaseFunctionRecord>& functions, int32_t bucketCount) {
    if (bucketCount < 1)
        throw TranslatorError(ErrorKind::ArgumentOutOfRange, "The bucket count must be positive.", "bucketCount");
    std::vector<std::vector<BaseFunctionRecord>> buckets(static_cast<size_t>(bucketCount));
    for (const BaseFunctionRecord& function : functions)
        buckets[BucketOf(function.Address, static_cast<uint32_t>(bucketCount))].push_back(function);
    return buckets;
}

std::vector<std::string> RegistrationShardWriter::WriteRegistrationShards(const std::string& outputDirectory,
                                                                          std::string_view profile,
                                                                          const std::vector<BaseFunctionRecord>& functions,
                                                                          const TraitTable& traits,
                                                                          int32_t requestedBucketCount) {
    if (functions.empty()) return {};
    int32_t bucketCount = std::min(requestedBucketCount, static_cast<int32_t>(functions.size()));
    std::vector<std::vector<BaseFunctionRecord>> buckets = PartitionStableHash(functions, bucketCount);
    fs::path directory = fs::path(outputDirectory) / (std::string(profile) + "_registration");
    std::vector<std::string> paths;
    for (size_t index = 0; index < buckets.size(); ++index) {
        const std::vector<BaseFunctionRecord>& bucket = buckets[index];
        if (bucket.empty()) continue;
        std::string hashText = std::string(profile) + "\n";
        for (size_t i = 0; i < bucket.size(); ++i)
            hashText += fmt::format("{}{}:{}:{}", i == 0 ? "" : "\n", Hex8(bucket[i].Address), bucket[i].Symbol,
                                    bucket[i].Sha256);
        std::string path =
            (directory / fmt::format("registration_{:02}_{}.cpp", index, ShardText::Sha256Hex(hashText).substr(0, 16)))
                .string();
        FileOutput::WriteTextIfChanged(path, RegistrationShardText(bucket, traits));
        paths.push_back(std::move(path));
    }
    return paths;
}

std::string RegistrationShardWriter::WriteIndirectDispatchTable(const std::string& outputDirectory,
                                                                std::string_view profile, const TraitTable& traits) {
    std::vector<DispatchEntry> entries;
    for (const auto& [address, trait] : traits)
        if (trait.Available && trait.WinnerSymbol && !EqualsIgnoreCase(trait.WinnerKind, "native"))
            entries.push_back({address, &trait});
    if (entries.empty())
        Fail(ErrorKind::InvalidData,
             fmt::format("Profile '{}' has no verified translated indirect dispatch entries.", profile));

    std::string hashText = std::string(profile) + "\n";
    std::set<std::string> symbols;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Trait& trait = *entries[i].Winner;
        hashText += fmt::format("{}{}:{}:{}:{}:{}", i == 0 ? "" : "\n", Hex8(entries[i].Address), *trait.WinnerSymbol,
                                trait.WinnerKind, ShardText::Capitalized(trait.PreservesNonvolatileFprs),
                                Hex8(trait.NonvolatileFprWriteMask));
        symbols.insert(*trait.WinnerSymbol);
    }

    // segment (address >> 24) -> page ((address >> 12) & 0xFFF) -> (first index, count)
    std::map<uint32_t, std::map<uint32_t, std::pair<size_t, size_t>>> segments;
    for (size_t i = 0; i < entries.size(); ++i) {
        auto& page = segments[entries[i].Address >> 24][(entries[i].Address >> 12) & 0xFFFu];
        if (page.second == 0) page.first = i;
        ++page.second;
    }

    std::string text = "// Translator-owned immutable indirect dispatch table; do not edit.\n"
                       "#include \"guest_abi/guest_abi.h\"\n"
                       "#include <iterator>\n";
    text += ExternDeclarations(symbols);
    text += "namespace {\nconst RawDispatchRecord kEntries[] = {\n";
    for (const DispatchEntry& entry : entries)
        text += fmt::format("    {{0x{}u, &{}, 0x{}u, false}},\n", Hex8(entry.Address), *entry.Winner->WinnerSymbol,
                            Hex8(DispatchMask(*entry.Winner)));
    text += "};\n";
    for (const auto& [segment, pages] : segments) {
        text += fmt::format("const StaticIndirectDispatchPage kPages_{:02X}[] = {{\n", segment);
        for (uint32_t page = pages.begin()->first; page <= pages.rbegin()->first; ++page) {
            auto it = pages.find(page);
            text += it == pages.end() ? std::string("    {0u, 0u, 0u},\n")
                                      : fmt::format("    {{{}u, {}u, 0u}},\n", it->second.first, it->second.second);
        }
        text += "};\n";
    }
    text += "const StaticIndirectDispatchSegment kSegments[256] = {\n";
    for (uint32_t segment = 0; segment < 256; ++segment) {
        auto it = segments.find(segment);
        if (it == segments.end()) {
            text += "    {nullptr, 0u, 0u},\n";
            continue;
        }
        uint32_t lo = it->second.begin()->first;
        uint32_t hi = it->second.rbegin()->first;
        text += fmt::format("    {{kPages_{:02X}, 0x{:03X}u, {}u}},\n", segment, lo, hi - lo + 1);
    }
    text += "};\n";
    text += fmt::format("const StaticIndirectDispatchTable kTable{{\"{}\", kSegments, kEntries, std::size(kEntries)}};\n",
                        ShardText::Escape(profile));
    text += "const StaticIndirectDispatchTableRegistrar kRegistrar(&kTable);\n} // namespace\n";

    std::string path = (fs::path(outputDirectory) / (std::string(profile) + "_dispatch") /
                        ("indirect_dispatch_" + ShardText::Sha256Hex(hashText).substr(0, 16) + ".cpp"))
                           .string();
    FileOutput::WriteTextIfChanged(path, text);
    return path;
}

}  // namespace recomp
