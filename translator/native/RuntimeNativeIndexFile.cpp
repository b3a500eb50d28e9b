/*
 * Turns a runtime native index into JSON text and back, and computes the digest that ties such a
 * text to its source files. Writing copies and sorts the index, fills an IndexDocument and prints
 * it. Reading parses the bytes, checks the header members on the raw JSON, then decodes the
 * document and lets ToIndex build the index. Missing or malformed content is raised as a
 * TranslatorError deep in the helpers, and TryLoad turns the expected kinds into a reason string
 * at the top.
 */
#include "native/RuntimeNativeIndexFile.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/IndexedParallel.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "guest/ChecksumUtilities.h"
#include "ir/GuestTargetParser.h"
#include "native/NativeSourceParsing.h"

namespace recomp {
namespace {

using Json = nlohmann::ordered_json;

// Takes the list by value, so callers passing a member of a const index get a sorted copy. The
// sort is stable: entries that share an address keep their index order, which therefore shows in
// the written text.
template <typename Entry>
std::vector<Entry> SortedByAddress(std::vector<Entry> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.Address < b.Address; });
    return entries;
}

// An empty list becomes a present list without elements, not a missing one, so FromNames accepts
// it when the text is read back.
OptionalNames ToNames(const std::vector<std::string>& names) {
    return std::vector<std::optional<std::string>>(names.begin(), names.end());
}

// Checks both levels of optional: a missing list is reported under listName, a null element inside
// it as 'register'.
std::vector<std::string> FromNames(const OptionalNames& names, std::string_view listName) {
    std::vector<std::string> result;
    for (const std::optional<std::string>& name : RuntimeNativeIndexFile::Present(names, listName))
        result.push_back(RuntimeNativeIndexFile::Present(name, "register"));
    return result;
}

// A version member: false when absent or not a number; a number that is not a 32-bit
// integer is malformed.
bool VersionEquals(const Json& root, const char* member, int32_t expected) {
    auto found = root.find(member);
    if (found == root.end() || !found->is_number()) return false;
    // 3.0 is parsed as a floating-point number, so it is malformed here and does not equal 3,
    // while a quoted "3" is no number and has already returned false.
    bool integral = found->is_number_integer() || found->is_number_unsigned();
    if (!integral) Fail(ErrorKind::MalformedText, fmt::format("'{}' is not a 32-bit integer: {}.", member, found->dump()));
    // Unsigned values are compared as uint64_t, because 18446744073709551615 read as int64_t would
    // come out as -1 and pass the range test.
    if (found->is_number_unsigned() ? found->get<uint64_t>() > 0x7FFFFFFFull
                                    : (found->get<int64_t>() < INT32_MIN || found->get<int64_t>() > INT32_MAX))
        Fail(ErrorKind::MalformedText, fmt::format("'{}' is not a 32-bit integer: {}.", member, found->dump()));
    return found->get<int64_t>() == expected;
}

// Entries keep the order of the document; nothing is sorted or checked for duplicates here. A null
// list, entry or required member ends the conversion with a malformed-text error, so a partly
// filled index is never returned.
RuntimeNativeIndex ToIndex(const IndexDocument& document) {
    using File = RuntimeNativeIndexFile;
    RuntimeNativeIndex index;
    for (const std::optional<RegistrationDto>& entry : File::Present(document.Registrations, "registrations")) {
        const RegistrationDto& dto = File::Present(entry, "registration");
        RuntimeNativeRegistration registration;
        registration.Address = GuestTargetParser::ParseHexAddress(dto.Address);
        registration.Symbol = File::Present(dto.Symbol, "symbol");
        registration.SourceFile = File::Present(dto.SourceFile, "sourceFile");
        registration.IsTranslatedOverride = dto.IsTranslatedOverride;
        registration.ExcludesBaseTranslation = dto.ExcludesBaseTranslation;
        index.Registrations.push_back(std::move(registration));
    }
    for (const std::optional<AbiDto>& entry : File::Present(document.VoidStubAbis, "voidStubAbis")) {
        const AbiDto& dto = File::Present(entry, "voidStubAbi");
        RuntimeNativeAbiEntry abi;
        abi.Address = GuestTargetParser::ParseHexAddress(dto.Address);
        abi.ArgumentRegisters = FromNames(dto.ArgumentRegisters, "argumentRegisters");
        abi.ScalarFloatArgumentRegisters = FromNames(dto.ScalarFloatArgumentRegisters, "scalarFloatArgumentRegisters");
        index.VoidStubAbis.push_back(std::move(abi));
    }
    for (const std::optional<EffectDto>& entry : File::Present(document.Effects, "effects")) {
        const EffectDto& dto = File::Present(entry, "effect");
        RuntimeNativeEffectEntry effect;
        effect.Address = GuestTargetParser::ParseHexAddress(dto.Address);
        effect.Contract = File::FromDto(File::Present(dto.Contract, "contract"));
        effect.IsPrecise = dto.IsPrecise;
        index.Effects.push_back(std::move(effect));
    }
    return index;
}

}  // namespace

// Hashes each file, then hashes the listing of those hashes and the relative paths, so a renamed
// file changes the result even when its bytes stay the same.
std::string RuntimeNativeIndexFile::ComputeSourceDigest(const std::string& directory) {
    std::string root = NativeSourceParsing::AbsoluteDirectory(directory);
    struct Source {
        std::string Relative;
        std::string Full;
    };
    std::vector<Source> sources;
    // Braced initializers are evaluated left to right: the relative path is computed before `path`
    // is moved from. Swapping the two members of Source would break this.
    for (std::string& path : NativeSourceParsing::EnumerateSourcePaths(root))
        sources.push_back({NativeSourceParsing::RelativeSourcePath(root, path), std::move(path)});
    // The sort makes the digest independent of the order in which the paths were enumerated.
    std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.Relative < b.Relative; });
    // Slot i belongs to sources[i], whichever thread fills it, so scheduling cannot change the
    // listing. The list of sources must stay unchanged while the hashes are computed.
    std::vector<std::string> digests = ComputeSlotsInParallel<std::string>(
        sources.size(), LoopOptions::SharedPool(), [&](size_t i) { return ChecksumUtilities::Sha256HexOfFile(sources[i].Full); });
    std::string listing;
    for (size_t i = 0; i < sources.size(); ++i) {
        listing += digests[i];
        listing += "  ";
        listing += sources[i].Relative;
        listing += '\n';
    }
    return ChecksumUtilities::Sha256Hex(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(listing.data()), listing.size()));
}

ContractDto RuntimeNativeIndexFile::ToDto(uint32_t address, const GuestAbiContract& c) {
    // The initializers are positional and must follow the member order of ContractDto. FromDto
    // reads the members by name, so a mix-up shows in the comparison below as soon as the swapped
    // values differ.
    ContractDto dto{c.GprReadBeforeWriteMask,
                    c.GprPossibleWriteMask,
                    c.GprReturnMask,
                    c.FprReadBeforeWriteMask,
                    c.FprPossibleWriteMask,
                    c.FprReturnMask,
                    c.CrReadBeforeWriteMask,
                    c.CrPossibleWriteMask,
                    c.ReadsXerBeforeWrite,
                    c.MayWriteXer,
                    c.ReadsCtrBeforeWrite,
                    c.MayWriteCtr,
                    c.ReadsLrBeforeWrite,
                    c.MayWriteLr,
                    static_cast<int32_t>(static_cast<uint32_t>(c.BoundaryFlags))};
    // Rebuilds a contract from the DTO alone and compares it with the original. A field added to
    // the contract but not to the DTO fails here once it has a value other than the one FromDto
    // leaves, instead of being dropped silently.
    if (!(FromDto(dto) == c))
        Fail(ErrorKind::BrokenInvariant,
             fmt::format("Native contract for {} uses fields the native index does not serialize.", FormatAddress(address)));
    return dto;
}

GuestAbiContract RuntimeNativeIndexFile::FromDto(const ContractDto& dto) {
    GuestAbiContract c;
    c.GprReadBeforeWriteMask = dto.GprReadBeforeWriteMask;
    c.GprPossibleWriteMask = dto.GprPossibleWriteMask;
    c.GprReturnMask = dto.GprReturnMask;
    c.FprReadBeforeWriteMask = dto.FprReadBeforeWriteMask;
    c.FprPossibleWriteMask = dto.FprPossibleWriteMask;
    c.FprReturnMask = dto.FprReturnMask;
    c.CrReadBeforeWriteMask = dto.CrReadBeforeWriteMask;
    c.CrPossibleWriteMask = dto.CrPossibleWriteMask;
    c.ReadsXerBeforeWrite = dto.ReadsXerBeforeWrite;
    c.MayWriteXer = dto.MayWriteXer;
    c.ReadsCtrBeforeWrite = dto.ReadsCtrBeforeWrite;
    c.MayWriteCtr = dto.MayWriteCtr;
    c.ReadsLrBeforeWrite = dto.ReadsLrBeforeWrite;
    c.MayWriteLr = dto.MayWriteLr;
    // Undoes the cast in ToDto. Going through uint32_t keeps the bit pattern, so a flag in bit 31,
    // stored as a negative number, comes back unchanged.
    c.BoundaryFlags = static_cast<GuestCallBoundaryFlags>(static_cast<uint32_t>(dto.BoundaryFlags));
    // Call targets are not part of the DTO, so a contract that was read back carries the empty
    // set.
    c.DirectCallTargets = GuestAbiContract::EmptyTargets();
    return c;
}

// Raises MalformedText, one of the kinds that TryLoad reports as an unreadable file.
void RuntimeNativeIndexFile::FailNull(std::string_view name) {
    Fail(ErrorKind::MalformedText, fmt::format("'{}' is null.", name));
}

// Leaves the index untouched and works on copies. Without a sourceDigest the text can still be
// loaded, but only by a TryLoad call that expects no digest.
std::string RuntimeNativeIndexFile::SerializeText(const RuntimeNativeIndex& index,
                                                  const std::optional<std::string>& sourceDigest) {
    IndexDocument document;
    document.Format = std::string(kFormat);
    document.FormatVersion = kFormatVersion;
    document.ExtractorVersion = kExtractorVersion;
    document.SourceDigest = sourceDigest;

    std::vector<RuntimeNativeRegistration> registrations = index.Registrations;
    // Compares whole registrations, not just addresses: with equal addresses the symbol decides,
    // then the source file and the flags. The input order therefore leaves no trace in the text.
    std::stable_sort(registrations.begin(), registrations.end());
    // emplace makes the list present even when there is nothing to add. ToIndex rejects a missing
    // list, so an empty index could not be read back without this, and the same holds for the two
    // lists below.
    auto& registrationDtos = document.Registrations.emplace();
    for (const RuntimeNativeRegistration& r : registrations)
        registrationDtos.push_back(RegistrationDto{FormatAddress(r.Address), r.Symbol, r.SourceFile,
                                                   r.IsTranslatedOverride, r.ExcludesBaseTranslation});

    auto& abiDtos = document.VoidStubAbis.emplace();
    for (const RuntimeNativeAbiEntry& abi : SortedByAddress(index.VoidStubAbis))
        abiDtos.push_back(AbiDto{FormatAddress(abi.Address), ToNames(abi.ArgumentRegisters),
                                 ToNames(abi.ScalarFloatArgumentRegisters)});

    auto& effectDtos = document.Effects.emplace();
    for (const RuntimeNativeEffectEntry& effect : SortedByAddress(index.Effects))
        effectDtos.push_back(
            EffectDto{FormatAddress(effect.Address), effect.IsPrecise, ToDto(effect.Address, effect.Contract)});

    return IndexJsonContext::WriteIndented(IndexJsonContext::ToJson(document));
}

std::vector<uint8_t> RuntimeNativeIndexFile::Serialize(const RuntimeNativeIndex& index,
                                                       const std::optional<std::string>& sourceDigest) {
    std::string text = SerializeText(index, sourceDigest);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Both outputs are reset first and `index` is assigned only after the whole document has been
// converted, so no early return or error leaves partial content in it.
bool RuntimeNativeIndexFile::TryLoad(const std::string& path, const std::optional<std::string>& expectedDigest,
                                     RuntimeNativeIndex& index, std::string& reason) {
    index = RuntimeNativeIndex{};
    reason.clear();
    try {
        Json root;
        // A parse error is not a TranslatorError and would slip past the outer handler, so it is
        // raised again as InvalidData with the path in the message.
        try {
            root = Json::parse(NativeSourceParsing::ReadFileBytes(path));
        } catch (const Json::parse_error& error) {
            Fail(ErrorKind::InvalidData, fmt::format("The file {} is not valid JSON: {}", path, error.what()));
        }
        auto format = root.is_object() ? root.find("format") : root.end();
        // The tests run in this order because get_ref throws on a value that is not a string.
        if (!root.is_object() || format == root.end() || !format->is_string() ||
            format->get_ref<const std::string&>() != kFormat) {
            reason = "not a runtime native index";
            return false;
        }
        // Versions are compared before the document is decoded, so a file with another layout is
        // reported by its version and not by the first member that fails to decode. A
        // formatVersion of 2 gives "format version differs"; 3.5 raises an error and ends as
        // "unreadable: ...".
        if (!VersionEquals(root, "formatVersion", kFormatVersion)) {
            reason = "format version differs";
            return false;
        }
        if (!VersionEquals(root, "extractorVersion", kExtractorVersion)) {
            reason = "extractor version differs";
            return false;
        }
        IndexDocument document = IndexJsonContext::FromJson(root);
        // Without an expected digest any file passes. With one, a file that has no digest counts
        // as changed. Case is ignored because the digests are hex text.
        if (expectedDigest && !(document.SourceDigest && EqualsIgnoreCase(*document.SourceDigest, *expectedDigest))) {
            reason = "native sources changed";
            return false;
        }
        index = ToIndex(document);
        return true;
    } catch (const TranslatorError& error) {
        // Just these three kinds mean a bad or unreadable file. Anything else, such as a broken
        // invariant, goes on to the caller and is not mistaken for an outdated index.
        if (!error.Is(ErrorKind::InputOutput) && !error.Is(ErrorKind::InvalidData) &&
            !error.Is(ErrorKind::MalformedText))
            throw;
        index = RuntimeNativeIndex{};
        reason = std::string("unreadable: ") + error.what();
        return false;
    }
}

}  // namespace recomp
