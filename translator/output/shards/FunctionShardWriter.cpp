#include "output/shards/FunctionShardWriter.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "core/IndexedParallel.h"
#include "core/Pcre2Pattern.h"
#include "core/RecordText.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/GuestTargetParser.h"
#include "output/FileOutput.h"
#include "output/shards/ShardText.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

bool IsLowerableTo(const TraitTable& traits, uint32_t address, std::string& symbol) {
    auto it = traits.find(address);
    if (it == traits.end()) return false;
    const Trait& trait = it->second;
    if (!trait.Available || trait.NonvolatileFprWriteMask != 0 || trait.MustRemainDynamicallyDispatchable ||
        !trait.WinnerSymbol || EqualsIgnoreCase(trait.WinnerKind, "native"))
        return false;
    symbol = *trait.WinnerSymbol;
    return true;
}

// A function file as its shard holds it: without its registration lines, which the
// registration shard holds instead, and with the lines the compiler has no use for in a
// shard left empty (the markers other tools read from the function files, and the includes
// the shard's own first lines made), so the line numbers under #line stay the file's.
std::string ShardSourceText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    for (const Pcre2Match& match : ShardText::RegistrationLinePattern().Matches(text)) {
        out.append(text, copied, match.Position() - copied);
        copied = match.End();
    }
    out.append(text, copied, std::string::npos);
    std::string kept;
    kept.reserve(out.size());
    copied = 0;
    for (const Pcre2Match& match : ShardText::LinesShardsLeaveEmptyPattern().Matches(out)) {
        kept.append(out, copied, match.Position() - copied);
        copied = match.End();
    }
    kept.append(out, copied, std::string::npos);
    return kept;
}

std::optional<ShardInfo> WriteOneShard(const fs::path& directory, const std::string& subdirectory,
                                       const std::vector<BaseFunctionRecord>& bin, const TraitTable& traits,
                                       std::string_view label) {
    if (bin.empty()) return std::nullopt;
    // A state-free call is taken only when every function it can reach is available by
    // name, and its condition names each of them; an address without a trait here would fall
    // to the runtime's "must remain dynamic" answer, so the shard carries the traits of every
    // address its sources name in such a condition, not just of its direct callees.
    static const Pcre2Pattern conditionTerm(R"(KnownTranslatedCpuCall<0x(?<address>[0-9A-Fa-f]{8})u>)");
    std::unordered_map<const BaseFunctionRecord*, std::string> sources;
    TraitTable shardTraits;
    auto addTrait = [&](uint32_t address) {
        if (auto it = traits.find(address); it != traits.end()) shardTraits.emplace(address, it->second);
    };
    for (const BaseFunctionRecord& function : bin) {
        for (uint32_t target : function.DirectCallTargets) addTrait(target);
        const std::string& text = sources.emplace(&function, ShardSourceText(function.LoadSource())).first->second;
        for (const Pcre2Match& term : conditionTerm.Matches(text))
            addTrait(static_cast<uint32_t>(std::stoul(std::string(*term.Group("address")), nullptr, 16)));
    }

    std::string fingerprintText = subdirectory;
    fingerprintText += '\n';
    for (size_t i = 0; i < bin.size(); ++i)
        fingerprintText += fmt::format("{}{}:{}", i == 0 ? "" : "\n", Hex8(bin[i].Address), bin[i].Sha256);
    fingerprintText += '\n';
    bool firstTrait = true;
    for (const auto& [address, trait] : shardTraits) {
        fingerprintText += fmt::format("{}{}:{}:{}:{}:{}", firstTrait ? "" : "\n", Hex8(address),
                                       ShardText::Capitalized(trait.Available),
                                       ShardText::Capitalized(trait.PreservesNonvolatileFprs),
                                       Hex8(trait.NonvolatileFprWriteMask), trait.WinnerSymbol.value_or(""));
        firstTrait = false;
    }
    std::string fingerprint = ShardText::Sha256Hex(fingerprintText);
    std::string stem = "shard_" + fingerprint.substr(0, 24);
    std::string shardPath = (directory / (stem + ".cpp")).string();
    std::string traitsName = stem + "_traits.h";
    FileOutput::WriteTextIfChanged((directory / traitsName).string(), FunctionShardWriter::BuildTraitsHeader(shardTraits, label));

    std::vector<const BaseFunctionRecord*> ordered;
    int64_t weight = 0;
    for (const BaseFunctionRecord& function : bin) {
        ordered.push_back(&function);
        if (__builtin_add_overflow(weight, function.CompileCostWeight, &weight))
            Fail(ErrorKind::ArithmeticOverflow, "Shard compile cost weights overflow 64 bits.");
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
        return a->Address != b->Address ? a->Address < b->Address : a->Symbol < b->Symbol;
    });
    std::string source = "// Translator-owned content-addressed aggregate shard; do not edit.\n"
                         "#include \"guest_abi/guest_abi.h\"\n";
    source += "#include \"" + traitsName + "\"\n";
    source += "#define ZRQ_STATIC_TRANSLATED_CALL(Target, Entry, Context) do { Entry(Context); } while (false)\n";
    for (const BaseFunctionRecord* function : ordered) {
        source += "#line 1 \"" + ShardText::Escape(fs::path(function->SourcePath).filename().string()) + "\"\n";
        std::string text =
            FunctionShardWriter::LowerStableDirectCalls(sources.at(function), traits);
        source += text;
        if (!text.ends_with('\n')) source += '\n';
    }
    source += "#undef ZRQ_STATIC_TRANSLATED_CALL\n";
    FileOutput::WriteTextIfChanged(shardPath, source);
    return ShardInfo{shardPath, fingerprint, weight, bin};
}

}  // namespace

std::string FunctionShardWriter::TraitsHeaderPathFor(const std::string& shardPath) {
    fs::path path(shardPath);
    return (path.parent_path() / (path.stem().string() + "_traits.h")).string();
}

std::vector<ShardInfo> FunctionShardWriter::WriteFunctionShards(const std::string& outputDirectory,
                                                                const std::string& subdirectory,
                                                                const std::vector<BaseFunctionRecord>& functions,
                                                                int32_t requestedShardCount, const TraitTable& traits,
                                                                std::string_view label,
                                                                const std::optional<ShardBoundaryTable>& boundaries) {
    if (functions.empty()) return {};
    std::vector<std::vector<BaseFunctionRecord>> bins =
        boundaries ? ShardPartitioner::PartitionFrozenBoundaries(functions, *boundaries)
                   : ShardPartitioner::PartitionWeightedSequential(
                         functions, std::min(requestedShardCount, static_cast<int32_t>(functions.size())));
    fs::path directory = fs::path(outputDirectory) / subdirectory;
    std::error_code error;
    fs::create_directories(directory, error);
    if (error)
        throw TranslatorError(ErrorKind::InputOutput,
                              fmt::format("Could not create directory '{}': {}", directory.string(), error.message()),
                              directory.string());

    std::vector<std::optional<ShardInfo>> slots(bins.size());
    // All processors, not the driver's --threads: shard writing is bound by the file system.
    // One failed bin surfaces as it was; several as one error of their common kind.
    IndexedParallel::For(static_cast<int32_t>(bins.size()), LoopOptions::SharedPool(), [&](int32_t i) {
        slots[i] = WriteOneShard(directory, subdirectory, bins[i], traits, label);
    });
    std::vector<ShardInfo> shards;
    for (std::optional<ShardInfo>& slot : slots)
        if (slot) shards.push_back(std::move(*slot));
    return shards;
}

std::string FunctionShardWriter::BuildTraitsHeader(const TraitTable& shardTraits, std::string_view label) {
    std::string header = fmt::format("#pragma once\n// Translator-owned direct-call traits: {}.\n", label);
    for (const auto& [address, trait] : shardTraits)
        if (trait.Available && trait.WinnerSymbol && !IsBlank(*trait.WinnerSymbol))
            header += fmt::format("ZRQ_TRANSLATED_TRAIT({}, {}, 0x{}u);\n", Hex8(address), *trait.WinnerSymbol,
                                  Hex8(trait.NonvolatileFprWriteMask));
    return header;
}

std::string FunctionShardWriter::LowerStableDirectCalls(std::string_view text, const TraitTable& traits) {
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    for (const Pcre2Match& match : ShardText::DirectCallRegex().Matches(text)) {
        uint32_t address = GuestTargetParser::ParseHexAddress(match.Group("address"));
        std::string symbol;
        if (!IsLowerableTo(traits, address, symbol)) continue;
        out.append(text.substr(copied, match.Position() - copied));
        out += fmt::format("ZRQ_STATIC_TRANSLATED_CALL(0x{}u, {}, ctx)", Hex8(address), symbol);
        copied = match.End();
    }
    out.append(text.substr(copied));
    return out;
}

std::string ToString(const ShardInfo& shard) {
    return RecordText("ShardInfo")
        .Field("Path", shard.Path)
        .Field("Fingerprint", shard.Fingerprint)
        .Field("CompileCostWeight", shard.CompileCostWeight)
        .Field("Functions", shard.Functions.size())
        .Done();
}

}  // namespace recomp
