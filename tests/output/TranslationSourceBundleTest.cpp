/*
 * Exercises TranslationSourceBundle, which stores source texts keyed by guest entry point in one
 * binary file. The helpers build bundle bytes without the writer, so the expected layout and the
 * malformed inputs do not depend on the code being tested. The writer tests follow its life cycle:
 * CreateWriter announces an entry count and opens a temporary file next to the target, Write takes
 * entries in address and path order, Complete puts the bundle at the target, and Dispose or
 * destruction removes the temporary. The reader tests feed damaged files and check the error kind,
 * plus the exact text where one is given.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "core/TranslatorError.h"
#include "guest/ChecksumUtilities.h"
#include "output/TranslationSourceBundle.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

using Entry = TranslationSourceBundleEntry;

// Hashes by pointer and size, so NUL bytes inside a source count like any other byte.
std::string Sha256(const std::string& text) {
    return ChecksumUtilities::Sha256Hex({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Bundle bytes put together by hand, for files the writer would never produce.
std::string Le32(uint32_t value) {
    // Each cast keeps only the low eight bits, which yields little-endian order whatever the host:
    // 0x80003100 becomes 00 31 00 80.
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24)};
}
// The header is 16 bytes: eight of magic, then version and count. The count is signed so that a
// test can pass -1, which is stored as FF FF FF FF.
std::string Header(int32_t count, std::string_view magic = "ZRQSRC01", int32_t version = 1) {
    return std::string(magic) + Le32(static_cast<uint32_t>(version)) + Le32(static_cast<uint32_t>(count));
}
// The file holds the digest as 32 raw bytes, so the 64 hex digits are folded in pairs; "a1"
// becomes the single byte 0xA1.
std::string DigestBytes(const std::string& source) {
    std::string hex = Sha256(source), bytes;
    for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}
// Layout of one entry: entry point, path length, path, source length, digest, source. The path
// goes in exactly as given, so callers must pass forward slashes to match what the writer
// produces.
std::string EntryBytes(uint32_t entryPoint, const std::string& path, const std::string& source) {
    return Le32(entryPoint) + Le32(static_cast<uint32_t>(path.size())) + path +
           Le32(static_cast<uint32_t>(source.size())) + DigestBytes(source) + source;
}

// Directory iteration has no defined order, hence the sort. Subdirectories are listed by name but
// not entered.
std::vector<std::string> FilesIn(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Passes only if Read throws a TranslatorError of the given kind. An empty message means that just
// the kind is checked; an exception of another type escapes and fails the calling test.
void ExpectReadFails(const std::string& path, ErrorKind kind, const std::string& message) {
    try {
        TranslationSourceBundle::Read(path);
        ADD_FAILURE() << "read succeeded: " << message;
    } catch (const TranslatorError& error) {
        EXPECT_TRUE(error.Is(kind)) << ToString(error.Kind()) << ": " << error.what();
        if (!message.empty()) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

TEST(TranslationSourceBundle, WritesTheFileFormatByteForByte) {
    test::TempDir dir;
    std::string target = (dir.Path() / "bundle.bin").string();
    {
        auto writer = TranslationSourceBundle::CreateWriter(target, 1);
        // The digest and length fields are left unset here because the writer works both out from
        // the source. The backslash in the path must reach the file as a forward slash.
        writer->Write({0x80003100, "functions\\a.cpp", "int x;\n", std::nullopt, -1});
        writer->Complete();
    }
    EXPECT_EQ(test::ReadFile(target), Header(1) + EntryBytes(0x80003100, "functions/a.cpp", "int x;\n"));

    {
        // Writes over the bundle made above, so this also shows that Complete replaces an existing
        // target.
        auto writer = TranslationSourceBundle::CreateWriter(target, 0);
        writer->Complete();
    }
    // The explicit length of 16 is needed because the literal contains NULs; without it the string
    // would end after the version's first byte.
    EXPECT_EQ(test::ReadFile(target), std::string("ZRQSRC01\x01\0\0\0\0\0\0\0", 16));
    EXPECT_TRUE(TranslationSourceBundle::Read(target).Entries().empty());
}

TEST(TranslationSourceBundle, RoundTripKeepsOrderAndIndexesUniqueEntryPoints) {
    test::TempDir dir;
    std::string target = (dir.Path() / "out" / "sources.bundle").string();
    // The table covers an empty source, two entries at one address, and a 13-byte source with a
    // NUL in the middle and another at its end. The last entry carries a wrong digest and length
    // on purpose, to show that the writer takes neither from the caller. The "out" directory is
    // not created here, so the writer has to make it.
    std::vector<Entry> written = {
        {0x80003100, "functions/80003100.cpp", "void f() {}\n", std::nullopt, -1},
        {0x80003200, "functions/80003200.cpp", "", std::nullopt, -1},
        {0x80003200, "functions/80003200_b.cpp", std::string("bytes\0and \xC3\xA9", 13), std::nullopt, -1},
        {0x80004000, "functions\\sub\\80004000.cpp", std::string(10000, 'q'), "ignored", 12345},
    };
    auto writer = TranslationSourceBundle::CreateWriter(target, static_cast<int32_t>(written.size()));
    for (const Entry& entry : written) writer->Write(entry);
    writer->Complete();

    TranslationSourceBundle bundle = TranslationSourceBundle::Read(target);
    ASSERT_EQ(bundle.Entries().size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        Entry expected = written[i];
        // What comes back differs from what was written in three ways: slashes are normalised, and
        // the digest and byte length are filled in from the source.
        std::replace(expected.VirtualPath.begin(), expected.VirtualPath.end(), '\\', '/');
        expected.Sha256 = Sha256(expected.Source);
        expected.SourceByteLength = static_cast<int64_t>(expected.Source.size());
        EXPECT_EQ(bundle.Entries()[i], expected) << i;
    }
    // Find answers only for an address that one entry holds. Entries sharing an address stay in
    // Entries() but give null, the same answer as an unknown address.
    ASSERT_NE(bundle.Find(0x80003100), nullptr);
    EXPECT_EQ(bundle.Find(0x80003100)->Source, "void f() {}\n");
    EXPECT_EQ(bundle.Find(0x80003200), nullptr);  // two entries share it
    EXPECT_EQ(bundle.Find(0x80004000)->VirtualPath, "functions/sub/80004000.cpp");
    EXPECT_EQ(bundle.Find(0x80005000), nullptr);
}

TEST(TranslationSourceBundle, WriterRefusesOutOfOrderEntriesAndStaysUsable) {
    test::TempDir dir;
    // After "d/b.cpp" at 0x80003200, the cases are the same path again, the same path spelled with
    // a backslash, a smaller path at the same address, and a lower address. The second shows that
    // paths are compared after their slashes are normalised.
    struct Case {
        uint32_t entryPoint;
        const char* path;
    } refused[] = {{0x80003200, "d/b.cpp"}, {0x80003200, "d\\b.cpp"}, {0x80003200, "d/a.cpp"}, {0x80003100, "z.cpp"}};
    auto writer = TranslationSourceBundle::CreateWriter((dir.Path() / "b.bundle").string(), 2);
    writer->Write({0x80003200, "d/b.cpp", "1", std::nullopt, -1});
    for (const Case& c : refused) {
        try {
            writer->Write({c.entryPoint, c.path, "2", std::nullopt, -1});
            ADD_FAILURE() << c.path;
        } catch (const TranslatorError& error) {
            EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
            EXPECT_STREQ(error.what(),
                         "Translation source bundle entries must be written in deterministic address/path order.");
        }
    }
    // A refused entry must leave no bytes and not count. Otherwise this valid one would exceed the
    // announced two, or the finished bundle would not read back.
    writer->Write({0x80003200, "d\\c.cpp", "3", std::nullopt, -1});
    writer->Complete();
    TranslationSourceBundle bundle = TranslationSourceBundle::Read(writer->TargetPath());
    ASSERT_EQ(bundle.Entries().size(), 2u);
    EXPECT_EQ(bundle.Entries()[1].VirtualPath, "d/c.cpp");
}

TEST(TranslationSourceBundle, WriterHoldsToTheAnnouncedCount) {
    test::TempDir dir;
    std::string target = dir.Write("bundle.bin", "previous bundle");
    {
        auto writer = TranslationSourceBundle::CreateWriter(target, 4);
        // The addresses rise by one because equal address and path pairs would be refused before
        // the count matters.
        for (uint32_t i = 0; i < 3; ++i) writer->Write({0x80000000 + i, "f.cpp", "x", std::nullopt, -1});
        try {
            writer->Complete();
            ADD_FAILURE();
        } catch (const TranslatorError& error) {
            EXPECT_STREQ(error.what(), "Translation source bundle expected 4 entries but received 3.");
        }
        // Complete checks the count before it touches the target, so a short bundle leaves the
        // previous file in place. The temporary stays until Dispose.
        EXPECT_EQ(test::ReadFile(target), "previous bundle");
        EXPECT_TRUE(fs::exists(writer->TemporaryPath()));
        writer->Dispose();
        EXPECT_FALSE(fs::exists(writer->TemporaryPath()));
    }
    auto writer = TranslationSourceBundle::CreateWriter(target, 4);
    for (uint32_t i = 0; i < 4; ++i) writer->Write({0x80000000 + i, "f.cpp", "x", std::nullopt, -1});
    try {
        // This entry is in order, so only the full count can be the reason for the refusal. The
        // failed call does not spoil the writer: Complete still succeeds afterwards.
        writer->Write({0x80000010, "f.cpp", "x", std::nullopt, -1});
        ADD_FAILURE();
    } catch (const TranslatorError& error) {
        EXPECT_STREQ(error.what(), "Translation source bundle writer is complete.");
    }
    writer->Complete();
    EXPECT_THROW(writer->Write({0x80000010, "f.cpp", "x", std::nullopt, -1}), TranslatorError);
    EXPECT_EQ(TranslationSourceBundle::Read(target).Entries().size(), 4u);

    // A negative count is rejected when the writer is created, and the error names the offending
    // argument.
    try {
        TranslationSourceBundle::CreateWriter(target, -1);
        ADD_FAILURE();
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::ArgumentOutOfRange);
        EXPECT_EQ(error.Subject(), "entryCount");
    }
}

TEST(TranslationSourceBundle, TemporaryFilesNeverOutliveTheirWriter) {
    test::TempDir dir;
    std::string target = dir.Write("bundle.bin", "previous bundle");
    // Only the first two names belong to abandoned temporaries of this target. The others differ
    // in base name, letter case or the dot after "tmp", and the last one makes a directory whose
    // name does match.
    for (const char* name : {"bundle.bin.tmp.0123", "bundle.bin.tmp.", "other.bin.tmp.0123", "bundle.bin.tmpx",
                             "Bundle.bin.tmp.0123", "bundle.bin.tmp.dir/keep"})
        dir.Write(name, "x");

    std::string temporary;
    {
        auto writer = TranslationSourceBundle::CreateWriter(target, 1);
        temporary = writer->TemporaryPath();
        // The sweep removed abandoned temporaries of this target only, and no directory.
        std::vector<std::string> expected = {"Bundle.bin.tmp.0123", "bundle.bin", "bundle.bin.tmp.dir",
                                             fs::path(temporary).filename().string(), "bundle.bin.tmpx",
                                             "other.bin.tmp.0123"};
        // The temporary's suffix is not known in advance, so its place in the listing is found by
        // sorting.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FilesIn(dir.Path()), expected);
        EXPECT_EQ(temporary.rfind(target + ".tmp.", 0), 0u);
        // Five characters for ".tmp." and 32 for the suffix.
        EXPECT_EQ(temporary.size(), target.size() + 5 + 32);
        writer->Write({0x80003100, "a.cpp", "a", std::nullopt, -1});
        // Destroyed without Complete, as when the emission fails.
    }
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(test::ReadFile(target), "previous bundle");

    // Dispose after Complete must not take the finished bundle with it; the paths can still be
    // asked for afterwards.
    auto writer = TranslationSourceBundle::CreateWriter(target, 0);
    writer->Complete();
    writer->Dispose();
    EXPECT_FALSE(fs::exists(writer->TemporaryPath()));
    EXPECT_EQ(test::ReadFile(target), Header(0));
}

TEST(TranslationSourceBundle, ReadRefusesMalformedFiles) {
    test::TempDir dir;
    // Base for the damaged variants. The corrupt entry is the second one, so the address in the
    // message shows which entry failed.
    const std::string good = Header(2) + EntryBytes(0x80003100, "a.cpp", "alpha") + EntryBytes(0x8000A1F0, "b.cpp", "beta");
    std::string flipped = good;
    // Turns the "t" into "u". All lengths still agree, so only the digest can reveal the change.
    flipped[flipped.size() - 2] ^= 0x01;  // inside "beta"
    // The length FF FF FF FF reads back as -1. The digest is appended in the table below, so the
    // file does not end before the length is judged.
    std::string negativeSource = Header(1) + Le32(0x80003100) + Le32(5) + "a.cpp" + Le32(0xFFFFFFFF);
    // Each case breaks one rule and leaves the earlier fields valid, so that the intended check is
    // the one that fires. The oversized path, for example, has all 1048577 bytes present, so its
    // length is refused and not a missing byte. A file cut within the magic counts as unsupported,
    // one cut within the version, entries or path as end of data, and one cut within the digest or
    // source as a corrupt source.
    struct Case {
        const char* name;
        std::string bytes;
        ErrorKind kind;
        std::string message;  // "{path}" stands for the file's path
    } cases[] = {
        {"magic", Header(0, "ZRQSRC02"), ErrorKind::InvalidData, "Unsupported translation source bundle '{path}'."},
        {"version", Header(0, "ZRQSRC01", 2), ErrorKind::InvalidData, "Unsupported translation source bundle '{path}'."},
        {"short", "ZRQSRC", ErrorKind::InvalidData, "Unsupported translation source bundle '{path}'."},
        {"inside-version", "ZRQSRC01\x01", ErrorKind::EndOfData, ""},
        {"negative-count", Header(-1), ErrorKind::InvalidData, "Negative translation source bundle entry count."},
        {"missing-entry", Header(3) + EntryBytes(0x80003100, "a.cpp", "alpha"), ErrorKind::EndOfData, ""},
        {"path-length", Header(1) + Le32(0x80003100) + Le32(1048577) + std::string(1048577, 'p'),
         ErrorKind::InvalidData, "Invalid translation bundle string length."},
        {"inside-path", Header(1) + Le32(0x80003100) + Le32(10) + "a.c", ErrorKind::EndOfData, ""},
        {"negative-source", negativeSource + DigestBytes("alpha"), ErrorKind::InvalidData,
         "Negative translation source length."},
        {"flipped-byte", flipped, ErrorKind::InvalidData, "Translation source 0x8000A1F0 is truncated or corrupt."},
        {"truncated-source", good.substr(0, good.size() - 1), ErrorKind::InvalidData,
         "Translation source 0x8000A1F0 is truncated or corrupt."},
        {"short-digest", Header(1) + Le32(0x80003100) + Le32(5) + "a.cpp" + Le32(0) + "\x01\x02", ErrorKind::InvalidData,
         "Translation source 0x80003100 is truncated or corrupt."},
        {"huge-source", Header(1) + Le32(0x80003100) + Le32(5) + "a.cpp" + Le32(0x7FFFFFFF) + DigestBytes(""),
         ErrorKind::InvalidData, "Translation source 0x80003100 is truncated or corrupt."},
        {"trailing", good + "x", ErrorKind::InvalidData, "Translation source bundle has trailing data."},
        {"duplicate", Header(2) + EntryBytes(0x80003100, "a.cpp", "alpha") + EntryBytes(0x80003100, "a.cpp", "again"),
         ErrorKind::InvalidData, "Duplicate translation source 0x80003100 'a.cpp'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.Write(c.name, c.bytes);
        std::string message = c.message;
        // The path is known only once the file is written, so it is filled in here; 6 is the
        // length of the placeholder.
        if (auto at = message.find("{path}"); at != std::string::npos) message.replace(at, 6, path);
        ExpectReadFails(path, c.kind, message);
    }
    // A file that does not exist is told apart from a damaged one by its error kind.
    ExpectReadFails((dir.Path() / "absent").string(), ErrorKind::MissingFile, "");

    // Order is the writer's rule, not the reader's: a hand-made unordered bundle reads.
    std::string unordered = dir.Write("unordered", Header(2) + EntryBytes(0x8000A1F0, "b.cpp", "beta") +
                                                        EntryBytes(0x80003100, "a.cpp", "alpha"));
    EXPECT_EQ(TranslationSourceBundle::Read(unordered).Entries().front().EntryPoint, 0x8000A1F0u);
}

}  // namespace
}  // namespace recomp
