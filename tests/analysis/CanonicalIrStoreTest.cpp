/*
 * Tests the binary form of front-end SSA functions and the two containers built on it. The codec
 * tests check round trips, exact bytes, a stable encoding and the refusal of malformed input. The
 * store tests cover replacing, removing and concurrent use, and the dictionary test covers a fixed
 * list of addresses read through a shared store. Functions are mostly compared as text through
 * Dump or DumpFunction, because decoding creates new objects.
 */
#include <thread>

#include <gtest/gtest.h>

#include "analysis/CanonicalIrBinaryCodec.h"
#include "analysis/CanonicalIrStore.h"
#include "core/TranslatorError.h"
#include "IrTestBuilder.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {
namespace {

using namespace recomp::test;

// Every front-end kind, an unusual value kind, absent optionals and extreme numbers.
IrFunction EveryKind() {
    auto undefined = std::make_shared<IrUndefined>(0x80003108, 0x7C0002A6, "mfspr r0, 0", std::nullopt);
    // The two undefined instructions differ in whether a reason is present, so both states of the
    // optional string are encoded.
    auto undefinedWithReason =
        std::make_shared<IrUndefined>(0x8000310C, 0x00000000, "opc_0", std::string("UNIMPLEMENTED opc_0"));
    IrValue odd("weird", std::nullopt, int64_t{-7});
    // The phi lists its sources with 0x80003200 before 0x80003100, which the round-trip test
    // relies on to see them reordered. That test also reaches some instructions by index, so
    // inserting one ahead of them shifts its lookups.
    return Function({
        Block("0x80003100",
              {Assign("r3_1", C(INT64_MIN)), Binary("r4_1", R("r3_1"), C(-1), "sub"), Load("r5_1", "r1_0", -8, 2),
               Store("r1_0", 1, R("r5_1"), 1), Call("", "PPC_PsqL", {R("r3_1"), C(0), C(7)}),
               std::make_shared<IrIndirectCall>("r3_2", R("ctr_0"),
                                                std::make_shared<const std::vector<IrValue>>(std::vector<IrValue>{odd})),
               std::make_shared<IrSetCrField>(7, R("r3_2"), C(0), true),
               std::make_shared<IrTracePpc>(0xFFFFFFFC, "cmplwi cr7, r3, 0", "0x2B830000"), Comment(""),
               Branch("0x80003120", "return", "cr7", "bne")}),
        Block("0x80003120",
              {Phi("r6_3", {{"0x80003200", "r6_2"}, {"0x80003100", "r6_1"}}), undefined, undefinedWithReason,
               JumpTable("r6_3", {"0x80003200", "0x80003100"}),
               std::make_shared<IrIndirectJump>(IrValue("", std::string("x"), std::nullopt)), Jump("0x80003200")}),
        Block("0x80003200", {Return(R("r3_2")), Return()}),
    });
}

// Joins two textual views of the function, each instruction's own ToString and DumpFunction, so a
// field that one of them leaves out can still show up as a difference through the other.
std::string Dump(const IrFunction& function) {
    std::string text = function.Name() + " " + function.EntryLabel() + "\n";
    for (const IrBasicBlock& block : *function.Blocks())
        for (const auto& instruction : *block.Instructions()) text += instruction->ToString() + "\n";
    return text + DumpFunction(function);
}

TEST(CanonicalIrBinaryCodec, RoundTripsEveryFrontEndKind) {
    IrFunction original = EveryKind();
    std::vector<uint8_t> bytes = CanonicalIrBinaryCodec::Encode(original);
    IrFunction decoded = CanonicalIrBinaryCodec::Decode(bytes);
    // Equal but for the phi, whose sources come back in ordinal order of their labels.
    std::string expected = Dump(original);
    std::string actual = Dump(decoded);
    // The first round trip has to change the text, as the phi sources get sorted. A second one
    // must change nothing, which shows that the sorted order is stable.
    EXPECT_NE(expected, actual);
    EXPECT_EQ(Dump(CanonicalIrBinaryCodec::Decode(CanonicalIrBinaryCodec::Encode(decoded))), actual);
    // Sorting the sources may alter a line but must neither add nor drop one.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), std::count(actual.begin(), actual.end(), '\n'));
    const auto& decodedPhi = *(*decoded.Blocks())[1].Instructions()->front()->As<IrPhi>()->Sources();
    EXPECT_EQ(decodedPhi.front().first, "0x80003100");
    // Index 5 of the first block is the indirect call. Its argument has an unknown kind, no name
    // and a negative constant, and all three must survive.
    const IrValue& odd = (*(*decoded.Blocks())[0].Instructions())[5]->As<IrIndirectCall>()->Arguments()->front();
    EXPECT_EQ(odd, IrValue("weird", std::nullopt, int64_t{-7}));
    // INT64_MIN is the extreme case for a signed number encoding, since its magnitude has no
    // positive counterpart in 64 bits.
    EXPECT_EQ((*(*decoded.Blocks())[0].Instructions())[0]->As<IrAssign>()->Value().Constant(), INT64_MIN);
    // Re-encoding the decoded function gives the same bytes.
    EXPECT_EQ(CanonicalIrBinaryCodec::Encode(decoded), bytes);
}

TEST(CanonicalIrBinaryCodec, ExactBytesOfSmallFunctions) {
    IrFunction empty("f", "entry", std::make_shared<const std::vector<IrBasicBlock>>());
    // After the eight magic bytes come version 1 and a table of two strings, each with its length
    // in front. Then follow the string indexes 0 for the name and 1 for the entry label, and a
    // block count of 0.
    EXPECT_EQ(CanonicalIrBinaryCodec::Encode(empty),
              (std::vector<uint8_t>{'Z', 'R', 'Q', 'S', 'S', 'A', '0', '1', 1, 2, 1, 'f', 5, 'e', 'n', 't', 'r', 'y', 0, 1,
                                    0}));
    IrFunction decoded = CanonicalIrBinaryCodec::Decode(CanonicalIrBinaryCodec::Encode(empty));
    EXPECT_TRUE(decoded.Blocks()->empty());

    // Offsets -1 and 1 become the bytes 1 and 2, a size of 4 the byte 8; "b" is stored once.
    IrFunction loads = Function({Block("b", {Load("b", "b", -1), Load("b", "b", 1)})});
    std::vector<uint8_t> bytes = CanonicalIrBinaryCodec::Encode(loads);
    EXPECT_EQ(bytes[9], 2);  // string table: "func_TEST" and "b"
    // name, entry, one block "b" of two loads: opcode, destination, base, zigzag offset, zigzag size.
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 15, bytes.end()),
              (std::vector<uint8_t>{0, 1, 1, 1, 2, 2, 1, 1, 1, 8, 2, 1, 1, 2, 8}));
}

// The encoding must not depend on the order in which a phi's sources were collected, or equal
// functions would give different bytes.
TEST(CanonicalIrBinaryCodec, EqualPhisEncodeAlike) {
    auto a = Function({Block("x", {Phi("r3_2", {{"a", "r3_0"}, {"b", "r3_1"}})})});
    auto b = Function({Block("x", {Phi("r3_2", {{"b", "r3_1"}, {"a", "r3_0"}})})});
    EXPECT_EQ(CanonicalIrBinaryCodec::Encode(a), CanonicalIrBinaryCodec::Encode(b));
}

// A resolved load that refers to a memory range does not belong to the front-end form, so encoding
// has to fail with the type's name in the message instead of writing something the decoder cannot
// read.
TEST(CanonicalIrBinaryCodec, RefusesMemoryRangeRecords) {
    auto psq = std::make_shared<IrResolvedPsqLoad>("f1_1", "range_0", R("r3_0"), 0, 0u, 0u, std::nullopt, false);
    try {
        CanonicalIrBinaryCodec::Encode(Function({Block("b", {psq})}));
        FAIL();
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
        EXPECT_STREQ(error.what(), "Instruction IrResolvedPsqLoad is not valid in canonical front-end SSA.");
    }
}

TEST(CanonicalIrBinaryCodec, DecoderChecksEveryCountIndexAndTag) {
    // The last seven bytes of this payload are the name index, the entry index, the block count,
    // the label index, the instruction count, the opcode and the flag for a return value. The
    // edits below count back from the end to reach them.
    const std::vector<uint8_t> good = CanonicalIrBinaryCodec::Encode(Function({Block("b", {Return()})}));
    // Keeps the bytes before the index, appends the replacement and drops the rest. The decoder
    // must therefore fail at the replaced field or run out of data after it.
    auto with = [&](size_t index, std::vector<uint8_t> replacement) {
        std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(index));
        bytes.insert(bytes.end(), replacement.begin(), replacement.end());
        return bytes;
    };
    std::vector<uint8_t> version2 = good;
    version2[8] = 2;
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    std::vector<uint8_t> badOpcode = good;
    // The second byte from the end is the opcode of the only instruction.
    badOpcode[badOpcode.size() - 2] = 16;
    std::vector<uint8_t> badKind = good;
    // Setting the flag to 1 makes the decoder expect a return value, and the byte added next is
    // that value's kind.
    badKind.back() = 1;
    badKind.push_back(3);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        ErrorKind kind;
        const char* message;
    } cases[] = {
        {"short magic", {'Z', 'R', 'Q'}, ErrorKind::InvalidData, "Unsupported canonical SSA function payload."},
        {"version 2", version2, ErrorKind::InvalidData, "Unsupported canonical SSA function payload."},
        {"trailing", trailing, ErrorKind::InvalidData, "Canonical SSA function payload has trailing data."},
        {"opcode 16", badOpcode, ErrorKind::InvalidData, "Unknown canonical SSA opcode 16."},
        {"value kind 3", badKind, ErrorKind::InvalidData, "Unknown canonical SSA value kind 3."},
        // 16,000,001 strings.
        {"count", with(9, {0x81, 0xC8, 0xD0, 0x07}), ErrorKind::InvalidData, "Canonical SSA count is unreasonable."},
        // Exactly 16,000,000 passes the guard and then runs out of data.
        {"count limit", with(9, {0x80, 0xC8, 0xD0, 0x07}), ErrorKind::EndOfData, nullptr},
        {"varint", with(9, {0x80, 0x80, 0x80, 0x80, 0x80}), ErrorKind::InvalidData, "Canonical SSA varint is too long."},
        {"string id", with(good.size() - 7, {0x7F}), ErrorKind::InvalidData, "Canonical SSA string ID is out of range."},
        {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 1), ErrorKind::EndOfData, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            CanonicalIrBinaryCodec::Decode(c.bytes);
            ADD_FAILURE() << "decoded";
        } catch (const TranslatorError& error) {
            EXPECT_EQ(error.Kind(), c.kind) << error.what();
            // A null message means that only the kind of error is checked.
            if (c.message) {
                EXPECT_STREQ(error.what(), c.message);
            }
        }
    }
}

TEST(CanonicalIrStore, PutReplacesRemoveForgets) {
    CanonicalIrStore store;
    EXPECT_EQ(store.TryGet(0x80003100), std::nullopt);
    store.Put(0x80003100, Function({Block("a", {Return()})}));
    store.Put(0x80003100, Function({Block("b", {Return()})}));
    // Two reads of one address are compared by block pointer as well as by text: equal content in
    // separate objects means that callers do not share a decoded function.
    auto first = store.TryGet(0x80003100);
    auto second = store.TryGet(0x80003100);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Blocks()->front().Label(), "b");
    EXPECT_NE(first->Blocks(), second->Blocks());  // independent objects
    EXPECT_EQ(DumpFunction(*first), DumpFunction(*second));
    // Encoded aside and put later, a function replaces the entry as Put would.
    const IrFunction aside = Function({Block("c", {Return()})});
    store.PutEncoded(0x80003100, CanonicalIrStore::Encode(aside));
    auto third = store.TryGet(0x80003100);
    ASSERT_TRUE(third);
    EXPECT_EQ(DumpFunction(*third), DumpFunction(aside));
    EXPECT_EQ(store.Count(), 1u);
    store.Remove(0x80003100);
    EXPECT_EQ(store.TryGet(0x80003100), std::nullopt);
    EXPECT_EQ(store.Count(), 0u);
}

TEST(CanonicalIrStore, ConcurrentWritersAndReaders) {
    CanonicalIrStore store;
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 8; ++t)
        threads.emplace_back([&store, t] {
            for (uint32_t i = 0; i < 500; ++i) {
                // Gives each thread its own range of 500 addresses: thread 1 starts at 0x80000000
                // + 4*500 = 0x800007D0. Since no two threads touch one entry, a read straight
                // after a Put must find that very function.
                uint32_t address = 0x80000000 + 4 * (t * 500 + i);
                store.Put(address, Function({Block(fmt::format("0x{:08X}", address), {Return()})}));
                auto function = store.TryGet(address);
                ASSERT_TRUE(function);
                EXPECT_EQ(function->EntryLabel(), fmt::format("0x{:08X}", address));
                // Each thread removes its 250 odd entries and keeps the 250 even ones, so eight
                // threads leave 8*250 = 2000.
                if (i % 2) store.Remove(address);
            }
        });
    // The count is only final, and the store only free to go out of scope, once all threads have
    // ended.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(store.Count(), 2000u);
}

TEST(CanonicalIrDictionary, SnapshotRules) {
    auto store = std::make_shared<CanonicalIrStore>();
    store->Put(1, Function({Block("one", {Return()})}));
    store->Put(2, Function({Block("two", {Return()})}));
    store->Put(3, Function({Block("three", {Return()})}));

    // The keys are given as 2, 1 and must stay in that order, both in Keys and in ForEach. Address
    // 3 is in the store but not in the list, so the snapshot must not show it.
    CanonicalIrDictionary snapshot(store, {2, 1});
    EXPECT_EQ(snapshot.Count(), 2u);
    EXPECT_EQ(snapshot.Keys(), (std::vector<uint32_t>{2, 1}));
    EXPECT_FALSE(snapshot.ContainsKey(3));
    EXPECT_EQ(snapshot[1].EntryLabel(), "one");
    std::vector<std::string> seen;
    snapshot.ForEach([&](uint32_t, const IrFunction& function) { seen.push_back(function.EntryLabel()); });
    EXPECT_EQ(seen, (std::vector<std::string>{"two", "one"}));

    // Turns an exception into a comparable pair. An action that does not throw yields the text "no
    // error", which tells it apart from a real BrokenInvariant.
    auto errorOf = [](auto&& action) {
        try {
            action();
        } catch (const TranslatorError& error) {
            return std::pair<ErrorKind, std::string>{error.Kind(), error.what()};
        }
        return std::pair<ErrorKind, std::string>{ErrorKind::BrokenInvariant, "no error"};
    };
    EXPECT_EQ(errorOf([&] { snapshot[3]; }),
              (std::pair<ErrorKind, std::string>{ErrorKind::MissingEntry,
                                                 "Address 0x00000003 is outside the canonical SSA snapshot."}));
    // The snapshot fixes the addresses but still reads the functions from the store. Removing a
    // listed one is therefore a broken invariant, unlike asking for an address that was never
    // listed, which is a missing entry.
    store->Remove(2);
    EXPECT_EQ(errorOf([&] { snapshot.TryGetValue(2); }),
              (std::pair<ErrorKind, std::string>{ErrorKind::BrokenInvariant,
                                                 "Missing canonical SSA for snapshot address 0x00000002."}));
    // A repeated address is refused on construction, while an empty list is allowed.
    EXPECT_EQ(errorOf([&] { CanonicalIrDictionary(store, {1, 1}); }).second, "Canonical IR addresses must be unique.");
    EXPECT_EQ(CanonicalIrDictionary(store, {}).Count(), 0u);
}

}  // namespace
}  // namespace recomp
