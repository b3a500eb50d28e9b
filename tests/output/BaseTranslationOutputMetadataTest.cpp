/*
 * Checks the metadata that describes generated functions, from its creation out of translation
 * facts to its JSON file and back. Creation sorts and checks the records, writing validates them
 * and replaces the file only when the text differs, and reading turns malformed input into
 * translator errors. The helpers build small valid records, so a test can spoil one property and
 * compare the exact message. A separate check decides whether the quality counters permit a
 * release.
 */
#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/TranslatorError.h"
#include "output/BaseTranslationOutputMetadata.h"
#include "output/BaseTranslationOutputMetadataFile.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

// Sixty-four hex digits, the length validation demands of a digest, so records pass unless a test
// replaces it.
const std::string kSha(64, 'a');

BaseTranslationFunctionMetadata Function(std::string path, uint32_t entry, std::string sha = kSha) {
    BaseTranslationFunctionMetadata function;
    function.RelativePath = std::move(path);
    function.Size = 10;
    function.Sha256 = std::move(sha);
    function.EntryPoint = entry;
    return function;
}

// Fills the fields directly instead of calling `Create`, which sorts and refuses some inputs.
// Tests can therefore hold states `Create` would reject, such as an empty function list, and the
// given order is kept.
BaseTranslationOutputMetadata Metadata(std::vector<BaseTranslationFunctionMetadata> functions) {
    BaseTranslationOutputMetadata metadata;
    metadata.Format = std::string(BaseTranslationOutputMetadata::kFormat);
    metadata.FormatVersion = 2;
    metadata.Quality = TranslationQualityMetadata{};
    metadata.Functions = std::move(functions);
    return metadata;
}

// Runs `action` and returns the message of the translator error it raised, checking its kind.
template <typename Action>
std::string ErrorOf(Action action, ErrorKind kind) {
    // Only translator errors are caught. An exception of another type leaves this helper and fails
    // the calling test.
    try {
        action();
    } catch (const TranslatorError& error) {
        // A wrong kind is recorded without stopping, so the caller still receives the message and
        // can compare it too.
        EXPECT_TRUE(error.Is(kind)) << error.what() << " is " << ToString(error.Kind());
        return error.what();
    }
    // An action that returns normally is a failure in its own right; callers that ignore the
    // returned text still notice it.
    ADD_FAILURE() << "no error raised";
    return {};
}

TEST(BaseTranslationOutputMetadata, WritesTheCompactFormAndReadsItBack) {
    test::TempDir dir;
    BaseTranslationFunctionMetadata call = Function("sub/func_80003100.cpp", 0x80003100);
    call.LocalLabelAddresses = {0x80003108u};
    // The same call target is listed twice on purpose: the expected text below holds 2147495936
    // twice, so neither creation nor writing removes duplicates from this list.
    call.Build = BaseTranslationFunctionBuildMetadata{"func_80003100", true, 0xC000u, {0x80003000u, 0x80003000u},
                                                      "RECOMP_GUEST_ABI gpr_in=0x8", 7};
    // The upper-case digest must come out as given; it is accepted but not converted to lower
    // case.
    BaseTranslationFunctionMetadata leaf = Function("func_80003000.cpp", 0x80003000, std::string(64, 'F'));
    leaf.InteriorToOtherTranslation = true;
    BaseTranslationOutputMetadata metadata =
        BaseTranslationOutputMetadata::Create({call, leaf}, TranslationQualityMetadata{}, std::nullopt, "bundle.bin");
    ASSERT_EQ(metadata.Functions[0].RelativePath, "func_80003000.cpp");  // sorted by path

    // The `out` folder does not exist yet, so the write has to create it.
    std::string path = (dir.Path() / "out" / "meta.json").string();
    EXPECT_TRUE(BaseTranslationOutputMetadataFile::WriteIfChangedAtomic(path, metadata));
    // Pins the exact bytes: key order, no spaces, null for absent values, addresses as decimal
    // numbers and one final newline. For example, 0x80003000 becomes 2147495936 and the mask
    // 0xC000 becomes 49152.
    EXPECT_EQ(test::ReadFile(path),
              "{\"format\":\"zrq-base-translation-output\",\"formatVersion\":2,\"translationIdentityHash\":null,"
              "\"quality\":{\"unsupportedInstructionCount\":0,\"invalidSsaFunctionCount\":0},\"functions\":["
              "{\"relativePath\":\"func_80003000.cpp\",\"size\":10,\"sha256\":\"" +
                  std::string(64, 'F') +
                  "\",\"entryPoint\":2147495936,\"localLabelAddresses\":[],\"build\":null,"
                  "\"interiorToOtherTranslation\":true},"
                  "{\"relativePath\":\"sub/func_80003100.cpp\",\"size\":10,\"sha256\":\"" +
                  kSha +
                  "\",\"entryPoint\":2147496192,\"localLabelAddresses\":[2147496200],\"build\":{\"symbol\":"
                  "\"func_80003100\",\"preservesNonvolatileFprs\":true,\"nonvolatileFprWriteMask\":49152,"
                  "\"directCallDependencies\":[2147495936,2147495936],\"guestAbiComment\":\"RECOMP_GUEST_ABI "
                  "gpr_in=0x8\",\"estimatedIrInstructions\":7},\"interiorToOtherTranslation\":false}],"
                  "\"sourceBundlePath\":\"bundle.bin\"}\n");
    EXPECT_EQ(BaseTranslationOutputMetadataFile::Read(path), metadata);

    // Moves the file time back an hour so that a rewrite would show as a changed time, even on a
    // file system with coarse timestamps.
    auto old = fs::last_write_time(path) - std::chrono::hours(1);
    fs::last_write_time(path, old);
    EXPECT_FALSE(BaseTranslationOutputMetadataFile::WriteIfChangedAtomic(path, metadata));
    EXPECT_EQ(fs::last_write_time(path), old);

    // Invalid metadata never reaches the disk.
    BaseTranslationOutputMetadata invalid = metadata;
    // Two functions with one entry point break validation. The unchanged file time afterwards
    // shows that the check runs before the file is replaced.
    invalid.Functions[1].EntryPoint = invalid.Functions[0].EntryPoint;
    ErrorOf([&] { BaseTranslationOutputMetadataFile::WriteIfChangedAtomic(path, invalid); }, ErrorKind::InvalidData);
    EXPECT_EQ(fs::last_write_time(path), old);
}

// The text is written directly, not through a JSON tree: it must be the bytes the JSON library
// writes for the document it reads back, escapes and multibyte text included, and an invalid
// UTF-8 string is refused as the library refuses it.
TEST(BaseTranslationOutputMetadata, TextIsTheJsonLibrarysCompactForm) {
    BaseTranslationFunctionMetadata plain = Function("func_80003000.cpp", 0x80003000);
    // The path holds a two-byte character, a double quote and a backslash; the last two need
    // escaping in JSON.
    BaseTranslationFunctionMetadata odd = Function("dir/f\u00e9\"q\\b.cpp", 0xFFFFFFFCu);
    // The largest 64-bit value would lose digits if it passed through a double on the way out or
    // back.
    odd.Size = std::numeric_limits<int64_t>::max();
    odd.LocalLabelAddresses = {0u, 0xFFFFFFFFu};
    // Mixes short escapes (tab, newline), control characters without a short form, and 0x7F,
    // together with an absent symbol and a negative count.
    odd.Build = BaseTranslationFunctionBuildMetadata{std::nullopt, false, 0xFFFFFFFFu, {}, "tab\there\n\x01\x1f\x7f", -3};
    BaseTranslationOutputMetadata metadata = Metadata({plain, odd});
    metadata.Quality = TranslationQualityMetadata{2147483647, 0};
    // A three-byte and a four-byte UTF-8 sequence, which must appear unescaped in the text.
    metadata.TranslationIdentityHash = "\xe2\x82\xac\xf0\x9f\x98\x80";

    std::string text = BaseTranslationOutputMetadataFile::ToText(metadata);
    // `ordered_json` keeps the keys in the order read, whereas plain `json` would sort them and
    // the dump would differ. The newline is added because `dump` writes none.
    EXPECT_EQ(nlohmann::ordered_json::parse(text).dump() + "\n", text);
    // Here the plain type is enough, and its sorted keys show that reading does not depend on key
    // order.
    EXPECT_EQ(BaseTranslationOutputMetadataFile::FromJson(nlohmann::json::parse(text), "meta.json"), metadata);
    EXPECT_NE(text.find("\\u0001\\u001f\x7f\""), std::string::npos) << text;

    // The byte 0xFF cannot occur in UTF-8. As a digest it is also too short, yet the error
    // expected below is the library's type error, so `ToText` does not report the digest rule
    // first.
    metadata.Functions[0].Sha256 = std::string("\xff", 1);
    nlohmann::ordered_json tree = std::string("\xff", 1);
    // Confirms the library's own behaviour, so that the next expectation compares against
    // something shown to hold.
    EXPECT_THROW(tree.dump(), nlohmann::json::type_error);
    EXPECT_THROW(BaseTranslationOutputMetadataFile::ToText(metadata), nlohmann::json::type_error);
}

TEST(BaseTranslationOutputMetadata, CreateRefusals) {
    // `Create` refuses an empty list as a broken invariant, although validation accepts one, so a
    // file with no functions can still be read.
    EXPECT_EQ(ErrorOf([] { BaseTranslationOutputMetadata::Create({}, {}, std::nullopt, std::nullopt); },
                      ErrorKind::BrokenInvariant),
              "Base translation output metadata cannot be empty.");
    // Upper case sorts first, so the upper-case spelling is named.
    EXPECT_EQ(ErrorOf(
                  [] {
                      // In plain byte order `b.cpp` lies between the two spellings, because
                      // capitals come before small letters. Comparing neighbours after such a sort
                      // would miss the clash; paths have to be matched without regard to case.
                      BaseTranslationOutputMetadata::Create(
                          {Function("b.cpp", 1), Function("dir/f.cpp", 2), Function("DIR/F.cpp", 3)}, {},
                          std::nullopt, std::nullopt);
                  },
                  ErrorKind::BrokenInvariant),
              "Base translation output metadata contains duplicate path 'DIR/F.cpp'.");
    // No file exists at this point, so the message carries a general description where the other
    // callers put a file name.
    EXPECT_EQ(ErrorOf([] { BaseTranslationOutputMetadata::Create({Function("a.cpp", 1)}, {-1, 0}, std::nullopt, std::nullopt); },
                      ErrorKind::InvalidData),
              "Translation quality counts cannot be negative in 'base translation output metadata'.");
}

TEST(BaseTranslationOutputMetadata, ValidationRules) {
    struct Case {
        const char* Name;
        BaseTranslationOutputMetadata Metadata;
        std::string Expected;  // empty: passes
    };
    // Each call starts from a fresh valid record and applies the change to it, so rows do not
    // affect one another.
    auto with = [](auto change) {
        BaseTranslationOutputMetadata metadata = Metadata({Function("a.cpp", 1)});
        change(metadata);
        return metadata;
    };
    auto path = [&](std::string relative) { return with([&](auto& m) { m.Functions[0].RelativePath = relative; }); };
    // An absent path is reported like an empty one, which is why that row passes an empty string
    // here.
    auto invalidPath = [](std::string relative) {
        return "Invalid generated function path '" + relative + "' in 'm.json'.";
    };
    // Size and digest share one message, so the negative-size row and the digest rows expect the
    // same text.
    const std::string badHash = "Invalid size or SHA-256 for 'a.cpp' in 'm.json'.";
    // Paths are split at both slash kinds, and only a segment equal to `..` is refused:
    // `a\..\b.cpp` fails, `..x/./a.cpp` passes. The name `.cp` is shorter than the extension
    // itself, so the suffix test must cope with that length. The duplicate rows clash in one key
    // each: `A.cpp` has its own entry point 2, and `b.cpp` shares just entry point 1. An absent
    // format prints as nothing, which leaves two spaces before `v0`.
    const Case cases[] = {
        {"valid", with([](auto&) {}), ""},
        {"empty list", Metadata({}), ""},
        {"other version", with([](auto& m) { m.FormatVersion = 1; }),
         "Unsupported base translation output metadata in 'm.json': zrq-base-translation-output v1."},
        {"no format", with([](auto& m) { m.Format.reset(); m.FormatVersion = 0; }),
         "Unsupported base translation output metadata in 'm.json':  v0."},
        {"no quality", with([](auto& m) { m.Quality.reset(); }),
         "Base translation output metadata has no quality counters in 'm.json'."},
        {"negative quality", with([](auto& m) { m.Quality->InvalidSsaFunctionCount = -2; }),
         "Translation quality counts cannot be negative in 'm.json'."},
        {"dot-dot segment", path("a/../b.cpp"), invalidPath("a/../b.cpp")},
        {"backslash dot-dot segment", path("a\\..\\b.cpp"), invalidPath("a\\..\\b.cpp")},
        {"rooted", path("/a.cpp"), invalidPath("/a.cpp")},
        {"other extension", path("a.cc"), invalidPath("a.cc")},
        {"too short", path(".cp"), invalidPath(".cp")},
        {"blank", path("   "), invalidPath("   ")},
        {"absent", with([](auto& m) { m.Functions[0].RelativePath.reset(); }), invalidPath("")},
        {"upper-case extension", path("A.CPP"), ""},
        {"segment starting with two dots", path("..x/./a.cpp"), ""},
        {"duplicate path ignoring case",
         with([](auto& m) { m.Functions.push_back(Function("A.cpp", 2)); }),
         "Duplicate generated function entry in 'm.json'."},
        {"duplicate entry point", with([](auto& m) { m.Functions.push_back(Function("b.cpp", 1)); }),
         "Duplicate generated function entry in 'm.json'."},
        {"upper-case digest", with([](auto& m) { m.Functions[0].Sha256 = std::string(64, 'E'); }), ""},
        {"63 digits", with([](auto& m) { m.Functions[0].Sha256 = std::string(63, 'e'); }), badHash},
        {"non-hex digit", with([](auto& m) { m.Functions[0].Sha256 = std::string(63, 'e') + "g"; }), badHash},
        {"no digest", with([](auto& m) { m.Functions[0].Sha256.reset(); }), badHash},
        {"negative size", with([](auto& m) { m.Functions[0].Size = -1; }), badHash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Expected.empty()) {
            EXPECT_NO_THROW(BaseTranslationOutputMetadataFile::Validate(c.Metadata, "m.json"));
        } else {
            EXPECT_EQ(ErrorOf([&] { BaseTranslationOutputMetadataFile::Validate(c.Metadata, "m.json"); },
                              ErrorKind::InvalidData),
                      c.Expected);
        }
    }
}

TEST(BaseTranslationOutputMetadata, ReadRefusesEveryMalformedFileAsInvalidData) {
    test::TempDir dir;
    // Ends after a comma with the object still open; a row adds the function list and the closing
    // brace.
    const std::string head = "{\"format\":\"zrq-base-translation-output\",\"formatVersion\":2,\"quality\":"
                             "{\"unsupportedInstructionCount\":0,\"invalidSsaFunctionCount\":0},";
    // Stops right after the last colon, so a row supplies the entry point value and closes the
    // brackets.
    const std::string entry = "{\"relativePath\":\"a.cpp\",\"size\":1,\"sha256\":\"" + kSha + "\",\"entryPoint\":";
    struct Case {
        const char* Name;
        std::string Text;
        std::string Message;  // the start of the expected message, "{}" for the path
    };
    // Values are not converted: "1" in quotes and 1.5 are both refused as integers, and 4294967296
    // is one above the largest 32-bit address. A missing version is not malformed but reads as 0
    // and fails the version check, which comes before the check for the quality counters that row
    // also lacks.
    const Case cases[] = {
        {"null document", "null", "Base translation output metadata is empty: {}"},
        {"not JSON", "{\"format\":", "Malformed base translation output metadata in '{}': "},
        {"comment", "// note\n" + head + "\"functions\":[]}", "Malformed base translation output metadata in '{}': "},
        {"trailing comma", head + "\"functions\":[],}", "Malformed base translation output metadata in '{}': "},
        {"number as text", head + "\"functions\":[" + entry + "\"1\"}]}",
         "Malformed base translation output metadata in '{}': functions[].entryPoint is not an integer."},
        {"address out of range", head + "\"functions\":[" + entry + "4294967296}]}",
         "Malformed base translation output metadata in '{}': functions[].entryPoint is out of range."},
        {"fraction", head + "\"functions\":[" + entry + "1.5}]}",
         "Malformed base translation output metadata in '{}': functions[].entryPoint is not an integer."},
        {"null function list", head + "\"functions\":null}",
         "Malformed base translation output metadata in '{}': functions is missing or null."},
        {"null function", head + "\"functions\":[null]}",
         "Malformed base translation output metadata in '{}': functions holds null."},
        {"no version", "{\"format\":\"zrq-base-translation-output\",\"functions\":[]}",
         "Unsupported base translation output metadata in '{}': zrq-base-translation-output v0."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string path = dir.Write("m.json", c.Text);
        // The pattern is known only at run time, hence `fmt::runtime`. It is parsed as a format
        // string, so a literal brace in a message would have to be doubled.
        std::string expected = fmt::format(fmt::runtime(c.Message), path);
        std::string message = ErrorOf([&] { BaseTranslationOutputMetadataFile::Read(path); }, ErrorKind::InvalidData);
        // Compares the start alone, because for text that does not parse the message goes on with
        // details after the colon.
        EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
    }

    // Unknown keys are ignored; an empty function list reads; a byte-order mark is skipped.
    std::string path = dir.Write("ok.json", "\xEF\xBB\xBF" + head + "\"functions\":[],\"extra\":[1,2]}");
    // The head names neither an identity hash nor a bundle path, so both keys may be missing from
    // a file.
    EXPECT_TRUE(BaseTranslationOutputMetadataFile::Read(path).Functions.empty());
    // A file that is not there has its own error kind, which lets callers tell it from one with
    // bad contents.
    EXPECT_TRUE(ErrorOf([&] { BaseTranslationOutputMetadataFile::Read((dir.Path() / "none.json").string()); },
                        ErrorKind::MissingFile)
                    .find("none.json") != std::string::npos);
}

TEST(BaseTranslationOutputMetadata, EntryFromTranslationFacts) {
    TranslatedFunctionFacts facts;
    facts.EntryPoint = 0x80003100;
    facts.CxxCode = "abc";
    // Labels are read as addresses in either spelling. The entry point itself, the address below
    // it (0x800030F0) and the non-address `entry` are dropped, and 0x80003108 is kept once
    // although it appears in both forms. The result is sorted: 0x80003108, 0x80003120.
    facts.BlockLabels = {"0x80003100", "loc_80003120", "loc_80003108", "0x80003108", "loc_800030F0", "entry"};
    facts.IrInstructionCount = 12;
    facts.HasEmissionResult = true;
    facts.Registration = TranslatedFunctionRegistration{"func_80003100", false, 0xFFFFC000u};
    // Given in descending order and expected back the same way: call targets are not sorted,
    // unlike labels.
    facts.EmittedDirectCallTargets = {0x80003200, 0x80003000};
    // A marker of nothing but white space is stored as absent.
    facts.GuestAbiMarker = "  \t";

    // The root has a trailing slash and another letter case, and the path contains `sub/..`. Both
    // must be normalised before the root is cut off, which leaves `f.cpp`.
    BaseTranslationFunctionMetadata entry =
        BaseTranslationFunctionMetadata::FromTranslation("/tmp/Out/", "/tmp/out/sub/../f.cpp", facts);
    EXPECT_EQ(entry.RelativePath, "f.cpp");  // the root's letter case does not matter
    // Size and digest are taken from the code text in the facts; no file is written or read here.
    EXPECT_EQ(entry.Size, 3);
    EXPECT_EQ(entry.Sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(entry.LocalLabelAddresses, (std::vector<uint32_t>{0x80003108u, 0x80003120u}));
    ASSERT_TRUE(entry.Build);
    EXPECT_EQ(*entry.Build, (BaseTranslationFunctionBuildMetadata{"func_80003100", false, 0xFFFFC000u,
                                                                   {0x80003200u, 0x80003000u}, std::nullopt, 12}));
    EXPECT_FALSE(entry.InteriorToOtherTranslation);

    // `/tmp/outer` begins with the characters of `/tmp/out` but is a different folder, so the root
    // must match up to a path separator.
    EXPECT_EQ(ErrorOf([&] { BaseTranslationFunctionMetadata::FromTranslation("/tmp/out", "/tmp/outer/f.cpp", facts); },
                      ErrorKind::BrokenInvariant),
              "Generated function path '/tmp/outer/f.cpp' is outside output root '/tmp/out'.");
    // The path used next is valid, which leaves the missing registration as the cause of the
    // error.
    facts.Registration.reset();
    EXPECT_EQ(ErrorOf([&] { BaseTranslationFunctionMetadata::FromTranslation("/tmp/out", "/tmp/out/f.cpp", facts); },
                      ErrorKind::InvalidData),
              "Translated function 0x80003100 has no build registration metadata.");
}

TEST(BaseTranslationOutputMetadata, ReleaseEligibility) {
    BaseTranslationOutputMetadata metadata = Metadata({Function("a.cpp", 1)});
    EXPECT_NO_THROW(BaseTranslationOutputMetadata::RequireReleaseEligible(metadata, "m.json"));
    // Either counter above zero would matter for a release; the message reports both, with 1200
    // written without digit grouping.
    metadata.Quality = TranslationQualityMetadata{1200, 3};
    EXPECT_EQ(ErrorOf([&] { BaseTranslationOutputMetadata::RequireReleaseEligible(metadata, "m.json"); },
                      ErrorKind::InvalidData),
              "Release translation quality failure in 'm.json': 1200 unsupported instruction(s), 3 invalid SSA "
              "function(s).");
}

}  // namespace
}  // namespace recomp
