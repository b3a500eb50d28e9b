/*
 * Checks how a native index is built from a source tree, and when a recorded index file is used in
 * place of a fresh scan. The fixture writes real files to a temporary directory and can record an
 * index whose content no scan of them would give, so the returned index reveals which way was
 * taken. Other tests assemble an index from values in memory, turn it back into an effect set, and
 * compare the serialized output across thread counts.
 */
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "core/TranslatorError.h"
#include "native/RuntimeNativeIndexBuilder.h"
#include "native/RuntimeNativeIndexFile.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;
using Builder = RuntimeNativeIndexBuilder;
using File = RuntimeNativeIndexFile;

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A runtime tree with a registration in a header, a nested source and a fatal stub.
struct RuntimeTree {
    // Dir has to stay the first member: members are initialized in declaration order, and both
    // paths below are built from it.
    test::TempDir Dir;
    std::string Src = (Dir.Path() / "runtime" / "src").string();
    // The constructor writes no file at this path. Until WriteRecordedIndex runs, the path names a
    // missing index, which one of the Resolve tests relies on.
    std::string IndexPath = (Dir.Path() / "runtime" / "native-index.json").string();

    RuntimeTree() {
        Dir.Write("runtime/src/os/Os.cpp", "REGISTER_NATIVE_FUNCTION(0x80001000, os_native);\n");
        Dir.Write("runtime/src/Threads.h", "REGISTER_TRANSLATED_FUNCTION(0x80003000, func_80003000);\n");
        Dir.Write("runtime/src/gx/Gx.cpp", "GX_FATAL_STUB(8000a0b0);\n");
    }
    // An index unlike any scan of the tree, recorded with the tree's digest.
    RuntimeNativeIndex WriteRecordedIndex(std::optional<std::string> digest = std::nullopt) const {
        RuntimeNativeIndex recorded;
        // Neither this address nor x.cpp occurs in the tree, so the recorded index cannot be
        // mistaken for a scan result.
        recorded.Registrations = {RuntimeNativeRegistration{0x80009999, "recorded", "x.cpp", false, true}};
        recorded.Effects = {RuntimeNativeEffectEntry{0x80009999, GuestAbiContract{}, true}};
        Dir.Write("runtime/native-index.json", Text(File::Serialize(recorded, digest ? *digest : File::ComputeSourceDigest(Src))));
        return recorded;
    }
};

TEST(RuntimeNativeIndexBuilder, BuildScansTheTree) {
    RuntimeTree tree;
    RuntimeNativeIndex index = Builder::Build(tree.Src);
    EXPECT_EQ(index.Registrations,
              (std::vector<RuntimeNativeRegistration>{{0x80001000, "os_native", "os/Os.cpp", false, true},
                                                      {0x80003000, "func_80003000", "Threads.h", true, true},
                                                      {0x8000A0B0, "GX_FATAL_STUB_8000a0b0", "gx/Gx.cpp", false, true}}));
    EXPECT_EQ(Builder::Build((tree.Dir.Path() / "absent").string()), RuntimeNativeIndex{});
}

// The contract map holds both addresses, and the precise and conservative sets divide them.
// Assemble turns that membership into one flag per effect entry, and ToGuestEffectSet has to
// recover the sets from the flag.
TEST(RuntimeNativeIndexBuilder, AssembleOrdersStubsAndSplitsEffects) {
    RuntimeNativeGuestEffectSet effects;
    GuestAbiContract reads;
    // Any nonzero mask would do; it makes this contract differ from the default one, so swapped
    // entries would show.
    reads.GprReadBeforeWriteMask = 0x10;
    effects.Contracts = std::make_shared<const RuntimeNativeGuestEffectSet::ContractMap>(
        RuntimeNativeGuestEffectSet::ContractMap{{0x80000008, reads}, {0x80000004, GuestAbiContract{}}});
    effects.PreciseContracts = std::make_shared<const RuntimeNativeGuestEffectSet::AddressSet>(
        RuntimeNativeGuestEffectSet::AddressSet{0x80000008});
    effects.ConservativeContracts = std::make_shared<const RuntimeNativeGuestEffectSet::AddressSet>(
        RuntimeNativeGuestEffectSet::AddressSet{0x80000004});
    // The stubs are passed with the higher address first, to show that Assemble sorts them.
    RuntimeNativeIndex index = Builder::Assemble(
        {}, {{0x80000020, {"r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "f1"}, {"F2", "f10", "f1"}}, {0x80000010, {}, {}}},
        effects);
    ASSERT_EQ(index.VoidStubAbis.size(), 2u);
    EXPECT_EQ(index.VoidStubAbis[0].Address, 0x80000010u);
    // Register names are ordered as text and not by number, so "r10" comes before "r3" because '1'
    // is less than '3'.
    EXPECT_EQ(index.VoidStubAbis[1].ArgumentRegisters,
              (std::vector<std::string>{"f1", "r10", "r3", "r4", "r5", "r6", "r7", "r8", "r9"}));
    // Letter case is ignored in this order: "F2" is placed as if it were "f2", after "f10". By
    // plain character codes it would come first.
    EXPECT_EQ(index.VoidStubAbis[1].ScalarFloatArgumentRegisters, (std::vector<std::string>{"f1", "f10", "F2"}));
    EXPECT_EQ(index.Effects, (std::vector<RuntimeNativeEffectEntry>{{0x80000004, GuestAbiContract{}, false},
                                                                    {0x80000008, reads, true}}));

    // The members are pointers, so they are dereferenced to compare contents; the rebuilt set owns
    // different objects.
    RuntimeNativeGuestEffectSet back = index.ToGuestEffectSet();
    EXPECT_EQ(*back.Contracts, *effects.Contracts);
    EXPECT_EQ(*back.PreciseContracts, *effects.PreciseContracts);
    EXPECT_EQ(*back.ConservativeContracts, *effects.ConservativeContracts);
}

// An empty index still gives three containers that can be dereferenced, so callers need no null
// check on this result.
TEST(RuntimeNativeIndexBuilder, GuestEffectSetOfEmptyAndOfDuplicatedIndex) {
    RuntimeNativeGuestEffectSet empty = RuntimeNativeIndex{}.ToGuestEffectSet();
    EXPECT_TRUE(empty.Contracts->empty());
    EXPECT_TRUE(empty.PreciseContracts->empty());
    EXPECT_TRUE(empty.ConservativeContracts->empty());

    RuntimeNativeIndex edited;
    // Both entries carry equal contracts but opposite flags, which would put one address in the
    // precise and the conservative set at once. The conversion throws, and its message names the
    // address.
    edited.Effects = {{0x80000004, GuestAbiContract{}, true}, {0x80000004, GuestAbiContract{}, false}};
    try {
        edited.ToGuestEffectSet();
        FAIL() << "duplicate accepted";
    } catch (const TranslatorError& error) {
        EXPECT_TRUE(error.Is(ErrorKind::InvalidArgument));
        EXPECT_NE(std::string(error.what()).find("0x80000004"), std::string::npos);
    }
}

TEST(RuntimeNativeIndexBuilder, ResolveScansWithoutAUsableIndexPath) {
    RuntimeTree tree;
    RuntimeNativeIndex scanned = Builder::Build(tree.Src);
    // One log collects the output of all four calls below, so a message from any of them fails the
    // final check. Nothing is logged because no existing file had to be ignored.
    std::ostringstream log;
    EXPECT_EQ(Builder::Resolve(tree.Src, std::nullopt, &log), scanned);
    EXPECT_EQ(Builder::Resolve(tree.Src, std::string("  "), &log), scanned);
    EXPECT_EQ(Builder::Resolve(tree.Src, tree.IndexPath, &log), scanned);  // no file there
    // With neither sources nor an index file the result is an empty index. An exception is thrown
    // only when a file exists but cannot be used, as a later test shows.
    EXPECT_EQ(Builder::Resolve((tree.Dir.Path() / "absent").string(), tree.IndexPath, &log), RuntimeNativeIndex{});
    EXPECT_EQ(log.str(), "");
}

TEST(RuntimeNativeIndexBuilder, ResolveUsesAValidFileAndIgnoresDigestCase) {
    RuntimeTree tree;
    std::string digest = File::ComputeSourceDigest(tree.Src);
    std::string upper = digest;
    // The cast to unsigned char keeps the argument in the range std::toupper accepts; a negative
    // char would be undefined behaviour.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    RuntimeNativeIndex recorded = tree.WriteRecordedIndex(upper);
    std::ostringstream log;
    EXPECT_EQ(Builder::Resolve(tree.Src, tree.IndexPath, &log), recorded);
    EXPECT_EQ(log.str(), "");
}

// Before each change the index is recorded again, so its digest fits the current tree and only the
// change that follows can cause the rescan.
TEST(RuntimeNativeIndexBuilder, ResolveRescansWhenSourcesOrFormatChanged) {
    RuntimeTree tree;
    tree.WriteRecordedIndex();
    // The added comment leaves the registrations as they were, yet the index is refused, because
    // the digest covers the raw file contents.
    tree.Dir.Write("runtime/src/os/Os.cpp", "REGISTER_NATIVE_FUNCTION(0x80001000, os_native); // edited\n");
    std::ostringstream log;
    EXPECT_EQ(Builder::Resolve(tree.Src, tree.IndexPath, &log), Builder::Build(tree.Src));
    EXPECT_EQ(log.str(), fmt::format("[translator] ignoring native index {} (native sources changed); scanning {}\n",
                                     tree.IndexPath, tree.Src));

    tree.WriteRecordedIndex();
    // No content changes here. The relative path is part of the digest, so a rename alone makes
    // the index stale.
    fs::rename(fs::path(tree.Src) / "Threads.h", fs::path(tree.Src) / "Threads2.h");
    log.str("");
    EXPECT_EQ(Builder::Resolve(tree.Src, tree.IndexPath, &log), Builder::Build(tree.Src));
    EXPECT_NE(log.str().find("(native sources changed)"), std::string::npos);

    tree.WriteRecordedIndex();
    std::string text = test::ReadFile(tree.IndexPath);
    // The searched text is 18 characters long and so is its replacement, so only the version digit
    // changes. The digest still fits the tree, which leaves the version as the sole reason to
    // reject the file.
    text.replace(text.find("\"formatVersion\": 3"), 18, "\"formatVersion\": 2");
    tree.Dir.Write("runtime/native-index.json", text);
    log.str("");
    EXPECT_EQ(Builder::Resolve(tree.Src, tree.IndexPath, &log), Builder::Build(tree.Src));
    EXPECT_EQ(log.str(), fmt::format("[translator] ignoring native index {} (format version differs); scanning {}\n",
                                     tree.IndexPath, tree.Src));
    // Without a log the rebuild is silent.
    EXPECT_EQ(Builder::Resolve(tree.Src, tree.IndexPath, nullptr), Builder::Build(tree.Src));
}

// Once the sources are gone, the recorded digest has nothing to be compared with and a readable
// file is accepted as it is. If the file cannot be read either, there is nothing to fall back on
// and Resolve throws.
TEST(RuntimeNativeIndexBuilder, ResolveWithoutSourcesTrustsTheFileOrFails) {
    RuntimeTree tree;
    RuntimeNativeIndex recorded = tree.WriteRecordedIndex();
    fs::remove_all(tree.Src);
    EXPECT_EQ(Builder::Resolve(tree.Src, tree.IndexPath, nullptr), recorded);

    tree.Dir.Write("runtime/native-index.json", "{ broken");
    try {
        Builder::Resolve(tree.Src, tree.IndexPath, nullptr);
        FAIL() << "unusable index accepted";
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::BrokenInvariant);
        std::string message = error.what();
        // rfind with position 0 tests for a prefix. The parser's own wording follows "unreadable:
        // " and is left open, so only the text around it is fixed.
        EXPECT_EQ(message.rfind(fmt::format("The native index {} is unusable (unreadable: ", tree.IndexPath), 0), 0u)
            << message;
        EXPECT_NE(message.find(") and the native sources it describes are missing: " + tree.Src), std::string::npos);
    }
}

TEST(RuntimeNativeIndexBuilder, OutputIsTheSameAtAnyThreadCount) {
    test::TempDir dir;
    // Since 37 and 300 share no factor, (i * 37) % 300 gives each file its own number, in an order
    // unlike that of creation. Addresses repeat on purpose: i % 50 makes six files share each
    // function address, and i % 5 makes sixty files share each override address under the same
    // symbol, so only the file name can settle their order.
    for (int i = 0; i < 300; ++i)
        dir.Write(fmt::format("src/m{}/file{:03}.{}", i % 7, (i * 37) % 300, i % 3 == 0 ? "h" : "cpp"),
                  fmt::format("REGISTER_NATIVE_FUNCTION(0x{:08X}, fn{});\nGX_FATAL_STUB({:08x});\n"
                              "PPC_NATIVE_OVERRIDE({:08X}, shared, int, (int));\n",
                              0x80000000u + (i % 50) * 4, i, 0x80100000u + i, 0x80200000u + (i % 5) * 4));
    std::string src = (dir.Path() / "src").string();
    // TBB work started inside execute uses at most the arena's number of threads, so one thread
    // gives the serial result that the others are compared with.
    auto serializeWith = [&](int threads) {
        tbb::task_arena arena(threads);
        std::string text;
        arena.execute([&] { text = Text(File::Serialize(Builder::Build(src), File::ComputeSourceDigest(src))); });
        return text;
    };
    std::string single = serializeWith(1);
    EXPECT_EQ(serializeWith(8), single);
    EXPECT_EQ(serializeWith(4), single);
    // The last file has i = 299, which is 0x12B, so its stub is 8010012b. Finding it shows that
    // the equal outputs are not merely equal because they are empty.
    EXPECT_NE(single.find("GX_FATAL_STUB_8010012b"), std::string::npos);
}

}  // namespace
}  // namespace recomp
