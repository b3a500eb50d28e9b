/*
 * Fixes the JSON form of the native index: the exact text written, the variations accepted when
 * loading, the reason given for each refusal, and the digest that ties an index to its sources.
 * Several tests serialize one sample index, change a single spot in the text and load it again, so
 * the outcome can be traced to that change. The digest test works on a real directory and uses the
 * sha256sum command as an independent reference.
 */
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/TranslatorError.h"
#include "native/RuntimeNativeIndexFile.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;
using File = RuntimeNativeIndexFile;

// It has the length of a SHA-256 digest in hex and serves both as the recorded digest and as the
// one Load expects by default, so unmodified text passes the digest check.
const std::string kDigest(64, 'a');

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

RuntimeNativeRegistration Reg(uint32_t address, std::string symbol, std::string file, bool translated = false,
                              bool excludes = true) {
    return RuntimeNativeRegistration{address, std::move(symbol), std::move(file), translated, excludes};
}

// Only fields that the format can hold are set here, since Serialize throws for others. Two masks
// are at their upper limit, 4294967295 for 32 bits and 255 for eight, so that the rejection cases
// can step just outside the range.
GuestAbiContract SampleContract() {
    GuestAbiContract c;
    c.GprReadBeforeWriteMask = 0x10;
    c.GprPossibleWriteMask = 0xFFFFFFFFu;
    c.GprReturnMask = 0x8;
    c.FprReadBeforeWriteMask = 0x2;
    c.CrPossibleWriteMask = 0xFF;
    c.MayWriteLr = true;
    c.ReadsCtrBeforeWrite = true;
    c.BoundaryFlags = GuestCallBoundaryFlags::RequiresCompleteContext | GuestCallBoundaryFlags::CanSuspend;
    return c;
}

// The lists are unsorted on purpose, and three registrations share both address and symbol so that
// file and flags must break the tie. Other tests search the serialized text for values from here,
// such as the symbol "x" or the empty register lists of the stub at 0x80002000, so changing a
// value can break them.
RuntimeNativeIndex SampleIndex() {
    RuntimeNativeIndex index;
    index.Registrations = {Reg(0x80000010, "same", "b.cpp"), Reg(0x80000004, "x", "a.cpp"),
                           Reg(0x80000010, "same", "a.cpp", true), Reg(0x80000010, "same", "a.cpp"),
                           Reg(0x80000010, "Upper", "z.cpp", false, false)};
    index.VoidStubAbis = {RuntimeNativeAbiEntry{0x80002010, {"f1", "r10", "r3"}, {"f1"}},
                          RuntimeNativeAbiEntry{0x80002000, {}, {}}};
    index.Effects = {RuntimeNativeEffectEntry{0x80001004, GuestAbiContract{}, true},
                     RuntimeNativeEffectEntry{0x80001000, SampleContract(), false}};
    return index;
}

// Gives the order in which a written index comes back. The register lists inside the stub entries
// are left alone, because the sample already has them in text order.
RuntimeNativeIndex Sorted(RuntimeNativeIndex index) {
    std::stable_sort(index.Registrations.begin(), index.Registrations.end());
    auto byAddress = [](const auto& a, const auto& b) { return a.Address < b.Address; };
    std::stable_sort(index.VoidStubAbis.begin(), index.VoidStubAbis.end(), byAddress);
    std::stable_sort(index.Effects.begin(), index.Effects.end(), byAddress);
    return index;
}

struct Loaded {
    bool Ok;
    RuntimeNativeIndex Index;
    std::string Reason;
};

// Passing std::nullopt as the expected digest turns the digest comparison off.
Loaded Load(const test::TempDir& dir, std::string_view text, const std::optional<std::string>& expected = kDigest) {
    std::string path = dir.Write("native-index.json", text);
    // Index and Reason start with leftover content, so a test notices if TryLoad fails to reset
    // them: the reason must be empty after success, and the index must be empty after a refusal.
    Loaded loaded{false, SampleIndex(), "stale"};
    loaded.Ok = File::TryLoad(path, expected, loaded.Index, loaded.Reason);
    return loaded;
}

// Only the first occurrence is replaced. A missing search text is reported, since otherwise the
// document would stay valid and the case would test nothing. It is an EXPECT because the fatal
// ASSERT form cannot be used in a function that returns a value.
std::string Replace(std::string text, std::string_view from, std::string_view to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The full text is compared, so member order, two-space indentation, the form of empty lists and
// the final line break all belong to the format. An absent digest is written as null and its
// member is kept.
TEST(RuntimeNativeIndexFile, EmptyIndexWritesEmptyListsAndTheDigest) {
    EXPECT_EQ(Text(File::Serialize(RuntimeNativeIndex{}, kDigest)),
              "{\n"
              "  \"format\": \"kvse1-runtime-native-index\",\n"
              "  \"formatVersion\": 3,\n"
              "  \"extractorVersion\": 2,\n"
              "  \"sourceDigest\": \"" + kDigest + "\",\n"
              "  \"registrations\": [],\n"
              "  \"voidStubAbis\": [],\n"
              "  \"effects\": []\n"
              "}\n");
    EXPECT_NE(Text(File::Serialize(RuntimeNativeIndex{}, std::nullopt)).find("\"sourceDigest\": null,\n"),
              std::string::npos);
}

TEST(RuntimeNativeIndexFile, OutputIsCanonicalAndLoadsBackSorted) {
    RuntimeNativeIndex index = SampleIndex();
    // Reversing also swaps the entries that tie on address and symbol. Sorting by those two alone
    // would leave them in input order and give a different text.
    RuntimeNativeIndex shuffled = index;
    std::reverse(shuffled.Registrations.begin(), shuffled.Registrations.end());
    std::reverse(shuffled.VoidStubAbis.begin(), shuffled.VoidStubAbis.end());
    std::reverse(shuffled.Effects.begin(), shuffled.Effects.end());
    std::string text = Text(File::Serialize(index, kDigest));
    EXPECT_EQ(text, Text(File::Serialize(index, kDigest)));
    EXPECT_EQ(text, Text(File::Serialize(shuffled, kDigest)));

    test::TempDir dir;
    Loaded loaded = Load(dir, text);
    ASSERT_TRUE(loaded.Ok) << loaded.Reason;
    EXPECT_EQ(loaded.Reason, "");
    EXPECT_EQ(loaded.Index, Sorted(index));
    EXPECT_EQ(loaded.Index.Registrations[1].Symbol, "Upper");  // upper-case initial before lower-case
}

TEST(RuntimeNativeIndexFile, StringsUseTheWritersEscapes) {
    RuntimeNativeIndex index;
    index.Registrations = {Reg(1, "s", "q\"b\\t\t<>&'+`\x7F\x01/\xC3\xA9\xF0\x9F\x98\x80.cpp")};
    std::string text = Text(File::Serialize(index, std::nullopt));
    EXPECT_NE(text.find(R"("sourceFile": "q\u0022b\\t\t\u003C\u003E\u0026\u0027\u002B\u0060\u007F\u0001/\u00E9\uD83D\uDE00.cpp")"),
              std::string::npos)
        << text;
    test::TempDir dir;
    Loaded loaded = Load(dir, text, std::nullopt);
    ASSERT_TRUE(loaded.Ok) << loaded.Reason;
    EXPECT_EQ(loaded.Index.Registrations, index.Registrations);
}

// These documents are valid JSON but not an index that can be used, and the whole reason is
// compared because Resolve puts it into its log message. A version that is missing or has the
// wrong type counts as a different version and not as unreadable. A null digest does not pass when
// one is expected.
TEST(RuntimeNativeIndexFile, RejectedFilesGiveTheirReasonAndAnEmptyIndex) {
    const std::string valid = Text(File::Serialize(SampleIndex(), kDigest));
    const std::pair<std::string, std::string> cases[] = {
        {Replace(valid, "kvse1-runtime-native-index", "other-index"), "not a runtime native index"},
        {"[1, 2]", "not a runtime native index"},
        {Replace(valid, "\"format\": \"kvse1-runtime-native-index\"", "\"format\": 3"), "not a runtime native index"},
        {Replace(valid, "\"formatVersion\": 3", "\"formatVersion\": 2"), "format version differs"},
        {Replace(valid, "\"formatVersion\": 3", "\"formatVersion\": \"3\""), "format version differs"},
        {Replace(valid, "  \"extractorVersion\": 2,\n", ""), "extractor version differs"},
        {Replace(valid, "\"extractorVersion\": 2", "\"extractorVersion\": 1"), "extractor version differs"},
        {Replace(valid, kDigest, std::string(64, 'b')), "native sources changed"},
        {Replace(valid, "\"" + kDigest + "\"", "null"), "native sources changed"},
    };
    test::TempDir dir;
    for (const auto& [text, reason] : cases) {
        Loaded loaded = Load(dir, text);
        EXPECT_FALSE(loaded.Ok) << reason;
        EXPECT_EQ(loaded.Reason, reason);
        EXPECT_EQ(loaded.Index, RuntimeNativeIndex{});
    }
}

TEST(RuntimeNativeIndexFile, UnreadableFilesNameTheFault) {
    const std::string valid = Text(File::Serialize(SampleIndex(), kDigest));
    // Some numbers are chosen to catch silent wrapping. 4294967299 is 2^32 + 3 and would become
    // the valid version 3 in 32 bits, and -1 would become 4294967295, the very value it replaces.
    // In the case with "x", the unknown member is reported although the registrations list is null
    // as well. A null address is read as an empty string, hence the '' in its message, while a
    // null symbol is named as null.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"not json", ""},
        {Replace(valid, "\"effects\": [", "// comment\n  \"effects\": ["), ""},
        {Replace(valid, "\"formatVersion\": 3", "\"formatVersion\": 3.5"), "formatVersion"},
        {Replace(valid, "\"formatVersion\": 3", "\"formatVersion\": 4294967299"), "formatVersion"},
        {Replace(valid, "\"effects\": [", "\"extra\": 1,\n  \"effects\": ["), "$.extra"},
        {Replace(valid, "\"symbol\": \"x\",", "\"symbol\": \"x\", \"note\": 1,"), "$.registrations[0].note"},
        {Replace(valid, "\"isPrecise\": false", "\"isPrecise\": 0"), "isPrecise"},
        {Replace(valid, "\"crPossibleWriteMask\": 255", "\"crPossibleWriteMask\": 256"), "crPossibleWriteMask"},
        {Replace(valid, "\"gprPossibleWriteMask\": 4294967295", "\"gprPossibleWriteMask\": -1"), "gprPossibleWriteMask"},
        {Replace(valid, "\"registrations\": [", "\"registrations\": null, \"x\": ["), "$.x"},
        {Replace(valid, "\"address\": \"0x80000004\"", "\"address\": \"0xZZ\""),
         "'0xZZ' is not a hexadecimal guest address."},
        {Replace(valid, "\"address\": \"0x80000004\"", "\"address\": null"), "'' is not a hexadecimal guest address."},
        {Replace(valid, "\"symbol\": \"x\"", "\"symbol\": null"), "'symbol' is null."},
        {Replace(valid, "\"sourceFile\": \"a.cpp\"", "\"sourceFile\": null"), "'sourceFile' is null."},
        {Replace(valid, "\"scalarFloatArgumentRegisters\": []", "\"scalarFloatArgumentRegisters\": null"),
         "'scalarFloatArgumentRegisters' is null."},
        {Replace(valid, "\"argumentRegisters\": []", "\"argumentRegisters\": null"), "'argumentRegisters' is null."},
        {Replace(valid, "\"f1\",\n        \"r10\"", "\"f1\",\n        null"), "'register' is null."},
        {Replace(valid, "\"effects\": [\n", "\"effects\": [\n    null,\n"), "'effect' is null."},
    };
    test::TempDir dir;
    for (const auto& [text, detail] : cases) {
        Loaded loaded = Load(dir, text);
        EXPECT_FALSE(loaded.Ok) << detail;
        EXPECT_EQ(loaded.Reason.rfind("unreadable: ", 0), 0u) << loaded.Reason;
        // Where the detail is empty this check succeeds for any reason, so those cases fix only
        // the prefix and leave the parser's wording open.
        EXPECT_NE(loaded.Reason.find(detail), std::string::npos) << loaded.Reason;
        EXPECT_EQ(loaded.Index, RuntimeNativeIndex{});
    }
    RuntimeNativeIndex index = SampleIndex();
    std::string reason;
    // A file that cannot be opened is reported through the return value and the reason, with the
    // same prefix as a parse failure, and does not raise an exception.
    EXPECT_FALSE(File::TryLoad((dir.Path() / "absent.json").string(), kDigest, index, reason));
    EXPECT_EQ(reason.rfind("unreadable: ", 0), 0u);
}

// Nulls are set on the parsed document and not by text replacement, so whole lists and objects can
// be swapped out. A null list is reported under its plural member name, and a null element under
// the singular.
TEST(RuntimeNativeIndexFile, NullListsAndObjectsAreNamed) {
    using Json = nlohmann::ordered_json;
    // ordered_json keeps members in the order written. The default json type would sort them by
    // name and so change more than the value under test.
    const Json valid = Json::parse(Text(File::Serialize(SampleIndex(), kDigest)));
    test::TempDir dir;
    for (const char* list : {"registrations", "voidStubAbis", "effects"}) {
        Json document = valid;
        document[list] = nullptr;
        EXPECT_EQ(Load(dir, document.dump()).Reason, fmt::format("unreadable: '{}' is null.", list));
    }
    Json document = valid;
    // Index 1 is the entry for 0x80001004, because the document was written in sorted order.
    document["effects"][1]["contract"] = nullptr;
    EXPECT_EQ(Load(dir, document.dump()).Reason, "unreadable: 'contract' is null.");
    document = valid;
    document["registrations"][2] = nullptr;
    EXPECT_EQ(Load(dir, document.dump()).Reason, "unreadable: 'registration' is null.");
    // Members may come in any order.
    document = valid;
    // The effects come before the versions and the format name here, so loading cannot depend on
    // having read those members first. The compact output of dump also shows that layout does not
    // matter.
    Json reordered = Json::object();
    for (const char* key : {"effects", "sourceDigest", "voidStubAbis", "extractorVersion", "registrations",
                            "formatVersion", "format"})
        reordered[key] = document[key];
    EXPECT_TRUE(Load(dir, reordered.dump()).Ok);
}

// Addresses load with or without a prefix, with 0X as well as 0x, and with lower-case digits. The
// upper-case digest matches the expected lower-case one.
TEST(RuntimeNativeIndexFile, LenientAddressesAndDigestCase) {
    const std::string valid = Text(File::Serialize(SampleIndex(), kDigest));
    std::string text = Replace(Replace(valid, "\"0x80000004\"", "\"80000004\""), "\"0x80001000\"", "\"0X8000100a\"");
    test::TempDir dir;
    Loaded loaded = Load(dir, Replace(text, kDigest, std::string(64, 'A')));
    ASSERT_TRUE(loaded.Ok) << loaded.Reason;
    EXPECT_EQ(loaded.Index.Registrations[0].Address, 0x80000004u);
    // The edited address 0x8000100A is now greater than the 0x80001004 that follows it, yet it is
    // still at index 0. Loading therefore keeps the order of the file and does not sort.
    EXPECT_EQ(loaded.Index.Effects[0].Address, 0x8000100Au);
    // Without an expected digest, any recorded one is accepted.
    EXPECT_TRUE(Load(dir, Replace(valid, kDigest, "elsewhere"), std::nullopt).Ok);
}

// Each contract sets one field that the format has no place for. Serialize throws, since dropping
// the field would load back as a different contract. A new contract field needs the same treatment
// or a place in the format.
TEST(RuntimeNativeIndexFile, ContractsBeyondTheFifteenFieldsCannotBeWritten) {
    GuestAbiContract withTarget;
    withTarget.DirectCallTargets = std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t>{0x80000000u});
    GuestAbiContract withFpscr;
    withFpscr.MayWriteFpscr = true;
    GuestAbiContract withDefinite;
    withDefinite.GprDefiniteWriteMask = 8;
    for (const GuestAbiContract& contract : {withTarget, withFpscr, withDefinite}) {
        RuntimeNativeIndex index;
        index.Effects = {RuntimeNativeEffectEntry{0x8000ABCD, contract, true}};
        try {
            File::Serialize(index, kDigest);
            // ADD_FAILURE records the failure without leaving the test, so the remaining contracts
            // are still tried.
            ADD_FAILURE() << ToString(contract);
        } catch (const TranslatorError& error) {
            EXPECT_EQ(error.Kind(), ErrorKind::BrokenInvariant);
            EXPECT_STREQ(error.what(), "Native contract for 0x8000ABCD uses fields the native index does not serialize.");
        }
    }
    // For a contract within the format, the conversion in both directions must lose nothing. The
    // two boundary flags of the sample are stored together as the number 3.
    ContractDto dto = File::ToDto(1, SampleContract());
    EXPECT_EQ(dto.BoundaryFlags, 3);
    EXPECT_EQ(File::FromDto(dto), SampleContract());
}

// Returns what the command prints to standard output. If the pipe cannot be opened the result is
// empty, and the digest comparison that uses it then fails.
std::string RunShell(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
    return output;
}

// A missing directory and an empty one give the same digest, that of an empty listing, so the
// value alone does not tell them apart.
TEST(RuntimeNativeIndexFile, SourceDigest) {
    test::TempDir dir;
    fs::path root = dir.Path() / "src";
    std::string empty = File::ComputeSourceDigest((dir.Path() / "absent").string());
    EXPECT_EQ(empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");  // SHA-256 of nothing
    fs::create_directories(root);
    EXPECT_EQ(File::ComputeSourceDigest(root.string()), empty);

    dir.Write("src/a.h", "int a; // note\n");
    dir.Write("src/B.cpp", "int b;\n");
    // The upper-case extension is deliberate: the file is in the reference listing, so extensions
    // are matched without regard to case.
    dir.Write("src/sub/c.HPP", "int c;\n");
    std::string first = File::ComputeSourceDigest(root.string());
    // The listing is exactly what sha256sum prints, relative paths in code-unit order.
    std::string reference =
        RunShell(fmt::format("cd '{}' && sha256sum B.cpp a.h sub/c.HPP | sha256sum", root.string()));
    // sha256sum prints the 64 hex digits followed by a file name marker, so only the digits are
    // compared. B.cpp is listed before a.h because 'B' has the lower character code.
    EXPECT_EQ(first, reference.substr(0, 64));
    EXPECT_EQ(File::ComputeSourceDigest(root.string()), first);

    // A .txt file is not a source and must leave the digest unchanged.
    dir.Write("src/notes.txt", "ignored");
    EXPECT_EQ(File::ComputeSourceDigest(root.string()), first);
    // Only a comment changes. Unlike the scan for registrations, the digest is taken from the
    // unstripped bytes, so it has to differ.
    dir.Write("src/a.h", "int a; // changed note\n");
    std::string commented = File::ComputeSourceDigest(root.string());
    EXPECT_NE(commented, first);
    fs::rename(root / "a.h", root / "d.h");
    // The comparison is with the digest taken just before the rename, so the new path is the only
    // difference.
    EXPECT_NE(File::ComputeSourceDigest(root.string()), commented);
}

}  // namespace
}  // namespace recomp
