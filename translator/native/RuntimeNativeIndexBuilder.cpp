/*
 * Produces the native index either by scanning the runtime sources or by loading an index file
 * that still describes them. Resolve makes that choice and falls back to Build, which reads the
 * directory once and passes the same source list to the registration scan, the void stub analysis
 * and the effect analysis. Assemble then brings the results into a fixed order, which matters
 * because index lists compare element by element.
 */
#include "native/RuntimeNativeIndexBuilder.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "core/IndexedParallel.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/GuestTargetParser.h"
#include "native/NativeSourceParsing.h"
#include "native/OrdinalIgnoreCase.h"
#include "native/RuntimeNativeFunctionAbiProvider.h"
#include "native/RuntimeNativeGuestEffectAnalyzer.h"
#include "native/RuntimeNativeIndexFile.h"
#include "native/RuntimeNativePatterns.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

// The error_code overload turns a failed lookup into false instead of an exception.
bool DirectoryExists(const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// A directory at the path counts as no file, so Resolve scans the sources instead of trying to
// load it.
bool FileExists(const std::string& path) {
    std::error_code error;
    return fs::exists(path, error) && !fs::is_directory(path, error);
}

// Runs the four macro patterns one after another, so the result is grouped by macro kind, not by
// position in the file; ScanRegistrations sorts it later.
std::vector<RuntimeNativeRegistration> ScanFile(const NativeSourceFile& source) {
    std::vector<RuntimeNativeRegistration> found;
    // The address group is dereferenced without a check, so every pattern passed through here must
    // capture it in each match.
    auto add = [&](const Pcre2Match& match, std::string symbol, bool translated, bool excludes) {
        found.push_back(RuntimeNativeRegistration{GuestTargetParser::ParseHexAddress(*match.Group("address")),
                                                  std::move(symbol), source.RelativePath, translated, excludes});
    };
    // The last flag depends on the optional "as" group here: true when the group is absent, false
    // when it took part in the match. The other three patterns set it to true unconditionally.
    for (const Pcre2Match& match : RuntimeNativePatterns::NativeFunctionRegistrationPattern().Matches(source.Content))
        add(match, std::string(*match.Group("symbol")), false, !match.Participated("as"));
    for (const Pcre2Match& match : RuntimeNativePatterns::TranslatedFunctionRegistrationPattern().Matches(source.Content))
        add(match, std::string(*match.Group("symbol")), true, true);
    for (const Pcre2Match& match : RuntimeNativePatterns::NativeOverridePattern().Matches(source.Content))
        add(match, std::string(*match.Group("symbol")), false, true);
    // This pattern supplies no symbol, so one is made from the address digits as the source spells
    // them: 82001234 becomes GX_FATAL_STUB_82001234.
    for (const Pcre2Match& match : RuntimeNativePatterns::FatalStubPattern().Matches(source.Content))
        add(match, "GX_FATAL_STUB_" + std::string(*match.Group("address")), false, true);
    return found;
}

void SortIgnoringCase(std::vector<std::string>& names) {
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return LessOrdinalIgnoreCase(a, b); });
}

}  // namespace

std::vector<RuntimeNativeRegistration> RuntimeNativeIndexBuilder::ScanRegistrations(
    const std::vector<NativeSourceFile>& sources) {
    // Each file's result lands in the slot of its index, so the list joined below follows the
    // order of the sources however the threads are scheduled.
    std::vector<std::vector<RuntimeNativeRegistration>> perFile =
        ComputeSlotsInParallel<std::vector<RuntimeNativeRegistration>>(
            sources.size(), LoopOptions::SharedPool(), [&](size_t i) { return ScanFile(sources[i]); });
    std::vector<RuntimeNativeRegistration> registrations;
    for (std::vector<RuntimeNativeRegistration>& file : perFile)
        registrations.insert(registrations.end(), std::make_move_iterator(file.begin()),
                             std::make_move_iterator(file.end()));
    // Sorting has to come first, because std::unique drops only equal neighbours: A, B, A would
    // keep both copies of A, while A, A, B shrinks to A, B.
    std::sort(registrations.begin(), registrations.end());
    registrations.erase(std::unique(registrations.begin(), registrations.end()), registrations.end());
    return registrations;
}

RuntimeNativeIndex RuntimeNativeIndexBuilder::Assemble(std::vector<RuntimeNativeRegistration> registrations,
                                                       std::vector<RuntimeNativeAbiEntry> voidStubAbis,
                                                       const RuntimeNativeGuestEffectSet& effects) {
    RuntimeNativeIndex index;
    index.Registrations = std::move(registrations);
    // The sort is stable, so entries that share an address keep their incoming order; none are
    // merged or rejected here.
    std::stable_sort(voidStubAbis.begin(), voidStubAbis.end(),
                     [](const RuntimeNativeAbiEntry& a, const RuntimeNativeAbiEntry& b) { return a.Address < b.Address; });
    for (RuntimeNativeAbiEntry& abi : voidStubAbis) {
        SortIgnoringCase(abi.ArgumentRegisters);
        SortIgnoringCase(abi.ScalarFloatArgumentRegisters);
    }
    index.VoidStubAbis = std::move(voidStubAbis);
    // The map iterates in ascending address order, so Effects needs no sort. An address missing
    // from PreciseContracts is recorded as not precise.
    for (const auto& [address, contract] : *effects.Contracts)
        index.Effects.push_back(RuntimeNativeEffectEntry{address, contract, effects.PreciseContracts->contains(address)});
    return index;
}

RuntimeNativeIndex RuntimeNativeIndexBuilder::Build(const std::string& directory) {
    std::string root = NativeSourceParsing::AbsoluteDirectory(directory);
    if (!DirectoryExists(root)) return RuntimeNativeIndex{};
    std::vector<NativeSourceFile> sources = NativeSourceParsing::ReadDirectory(root);
    std::vector<RuntimeNativeAbiEntry> voidStubAbis;
    for (const auto& [address, abi] : RuntimeNativeFunctionAbiProvider::AnalyzeVoidStubAbis(sources))
        voidStubAbis.push_back(RuntimeNativeAbiEntry{address, SortedRegisterNames(abi->ArgumentRegisters()),
                                                     SortedRegisterNames(abi->ScalarFloatArgumentRegisters())});
    return Assemble(ScanRegistrations(sources), std::move(voidStubAbis),
                    RuntimeNativeGuestEffectAnalyzer::AnalyzeSources(sources));
}

RuntimeNativeIndex RuntimeNativeIndexBuilder::Resolve(const std::string& directory,
                                                      const std::optional<std::string>& indexPath, std::ostream* log) {
    std::string root = NativeSourceParsing::AbsoluteDirectory(directory);
    // Without an index file there is nothing to reject, so this scan is not logged, and a missing
    // source directory gives the empty index.
    if (!indexPath || IsBlank(*indexPath) || !FileExists(*indexPath)) return Build(root);
    std::optional<std::string> digest;
    // The digest stays empty when the sources are gone, which tells TryLoad that there is nothing
    // to compare the file with.
    if (DirectoryExists(root)) digest = RuntimeNativeIndexFile::ComputeSourceDigest(root);
    RuntimeNativeIndex index;
    std::string reason;
    if (RuntimeNativeIndexFile::TryLoad(*indexPath, digest, index, reason)) return index;
    // Falling through to Build would return an empty index for the missing directory and hide that
    // every native function was lost, so this case fails instead.
    if (!digest)
        Fail(ErrorKind::BrokenInvariant,
             fmt::format("The native index {} is unusable ({}) and the native sources it describes are missing: {}",
                         *indexPath, reason, root));
    if (log != nullptr) *log << fmt::format("[translator] ignoring native index {} ({}); scanning {}\n", *indexPath, reason, root);
    return Build(root);
}

}  // namespace recomp
