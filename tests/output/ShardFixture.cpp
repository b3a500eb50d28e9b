/*
 * Builds small finished translations on disk for the shard tests and takes snapshots of folders.
 * Functions are collected by address, then Write emits their files, the optional source bundle and
 * finally the metadata that lists them. The facts behind the metadata are made up from the same
 * fixture fields as the text, so both agree unless a test replaces the text. The tree helpers let
 * a test compare contents or file times before and after a run.
 */
#include "output/ShardFixture.h"

#include <chrono>

#include <fmt/format.h>

#include "guest/ChecksumUtilities.h"
#include "output/BaseTranslationOutputMetadataFile.h"
#include "output/FileOutput.h"
#include "output/TranslationSourceBundle.h"
#include "support/TestFiles.h"

namespace recomp::test {

namespace fs = std::filesystem;

// Doubled braces are literal braces in the format string, and argument 0 is reused for every
// mention of the address. The text opens the function and its label block; both are closed at the
// end, so Extra must leave its own braces balanced.
std::string FixtureFunctionText(const FixtureFunction& function) {
    std::string text = fmt::format(
        "#include <cstdint>\n#include \"guest_abi/guest_abi.h\"\n\n"
        "// RECOMP_REGISTRATION base 0x{0:08X} func_{0:08X} preserves={1} fpr_mask=0x{2:08X}\n"
        "extern \"C\" void func_{0:08X}(CpuContext* ZRQ_RESTRICT ctx) {{\n"
        "    goto loc_{0:08X};\nloc_{0:08X}: {{\n    ctx->gpr[3] = ctx->gpr[3] + 1u;\n",
        function.Address, function.Preserves ? "true" : "false", function.Mask);
    for (uint32_t call : function.Calls) text += fmt::format("    InvokeDirectCpu<0x{:08X}u>(ctx);\n", call);
    text += function.Extra;
    text += "    return;\n}\n}\n";
    return text;
}

// A second function with the same address replaces the first. The map orders by address, so the
// order of Add calls does not affect the output.
FixtureTranslation& FixtureTranslation::Add(FixtureFunction function) {
    functionsByAddress_[function.Address] = std::move(function);
    return *this;
}

fs::path FixtureTranslation::FileOf(uint32_t address) const {
    return functions_ / fmt::format("func_{:08X}.cpp", address);
}

void FixtureTranslation::Write(const std::optional<std::string>& bundle, TranslationQualityMetadata quality) const {
    std::vector<BaseTranslationFunctionMetadata> entries;
    std::vector<TranslationSourceBundleEntry> sources;
    for (const auto& [address, function] : functionsByAddress_) {
        // A replacement text changes the file, the recorded code and the bundle entry, but calls,
        // registration and the instruction count below still come from the fields. That is how a
        // test makes text and facts disagree.
        std::string text = function.Text.empty() ? FixtureFunctionText(function) : function.Text;
        fs::path file = FileOf(address);
        FileOutput::WriteTextIfChanged(file.string(), text);
        TranslatedFunctionFacts facts;
        facts.EntryPoint = address;
        facts.CxxCode = text;
        facts.BlockLabels = {fmt::format("0x{:08X}", address)};
        // Grows with the calls so that functions differ in size: two calls give 5.
        facts.IrInstructionCount = 3 + static_cast<int64_t>(function.Calls.size());
        facts.HasEmissionResult = true;
        facts.Registration = TranslatedFunctionRegistration{fmt::format("func_{:08X}", address), function.Preserves,
                                                            function.Mask};
        facts.EmittedDirectCallTargets = function.Calls;
        BaseTranslationFunctionMetadata entry =
            BaseTranslationFunctionMetadata::FromTranslation(functions_.string(), file.string(), facts);
        // Dropped only after FromTranslation has filled the entry, so the rest of it stays as
        // usual.
        if (!function.WithBuildFacts) entry.Build.reset();
        entries.push_back(std::move(entry));
        sources.push_back({address, file.filename().string(), text, std::nullopt, -1});
    }
    // The bundle is placed beside the metadata, while the metadata records the name as given. It
    // is completed before the metadata that names it is written.
    if (bundle) {
        auto writer = TranslationSourceBundle::CreateWriter((metadata_.parent_path() / *bundle).string(),
                                                            static_cast<int32_t>(sources.size()));
        for (const TranslationSourceBundleEntry& entry : sources) writer->Write(entry);
        writer->Complete();
    }
    BaseTranslationOutputMetadata metadata = BaseTranslationOutputMetadata::Create(std::move(entries), {}, std::nullopt, bundle);
    metadata.Quality = quality;  // Create refuses nothing a test wants to feed the emitter
    BaseTranslationOutputMetadataFile::WriteIfChangedAtomic(metadata_.string(), metadata);
}

RuntimeNativeRegistration NativeRegistration(uint32_t address, std::string symbol, bool translatedOverride,
                                             bool excludesBase) {
    return RuntimeNativeRegistration{address, std::move(symbol), "hw/native.cpp", translatedOverride, excludesBase};
}

// A missing root gives an empty map, so a test can compare against output that was never created.
// Keys use forward slashes on any platform.
std::map<std::string, std::string> ReadTree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) return tree;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) tree[fs::relative(entry.path(), root).generic_string()] = ReadFile(entry.path());
    return tree;
}

// Unlike ReadTree, this needs an existing root; the iterator throws otherwise.
std::map<std::string, fs::file_time_type> TreeTimes(const fs::path& root) {
    std::map<std::string, fs::file_time_type> times;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) times[fs::relative(entry.path(), root).generic_string()] = entry.last_write_time();
    return times;
}

std::map<std::string, fs::file_time_type> AgeTree(const fs::path& root) {
    // Taken once, so the files share one time, far enough back that any later rewrite stands out.
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) fs::last_write_time(entry.path(), old);
    // Read back from disk instead of returning `old`, since a file system may round times; a later
    // TreeTimes then compares equal for untouched files.
    return TreeTimes(root);
}

}  // namespace recomp::test
