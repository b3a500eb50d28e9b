/*
 * Checks the IR records as plain values: the exact text they print, field-wise equality, hashing,
 * ownership of their text and identity comparison of their shared lists. OneOfEachKind supplies a
 * sample of each kind in IrKind order, and the kind-wide tests index that list, compare it
 * crosswise and use it as hash keys, so a new kind needs an entry there at its enum position. The
 * other tests build single records at the edges, such as absent names, negative numbers and null
 * lists. The tests share no state, because each builds its own records.
 */
#include <gtest/gtest.h>

#include <memory>
#include <unordered_set>

#include "ir/IrBasicBlock.h"
#include "ir/IrBinaryOps.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {
namespace {

IrValue R(const char* name) { return IrValue::Register(name); }
IrValue C(int64_t value) { return IrValue::Imm(value); }

// Each call allocates a new list. Records compare lists by pointer, so two calls with the same
// values give records that are not equal; a test that wants equal records has to pass one list to
// both.
IrValueList Args(std::initializer_list<IrValue> values) { return std::make_shared<const std::vector<IrValue>>(values); }

// One record of every kind, each with fields that print distinctly.
std::vector<IrInstructionPtr> OneOfEachKind() {
    // The direct and the indirect call below share this one list, so only their kind and their
    // other fields can tell them apart.
    auto args = Args({R("r3"), R("f1")});
    auto cases = std::make_shared<const std::vector<IrJumpTableCase>>(
        std::vector<IrJumpTableCase>{{0x80001000u, "0x80001000"}});
    auto sources = std::make_shared<const IrPhiSourceList>(
        IrPhiSourceList{{"0x80000000", "r3_1"}, {"0x80000010", "r3_2"}});
    // The order must follow IrKind, because EveryKindPrintsItsTypeNameAndKindWord casts the index
    // to the enum: IrAssign sits at 0, IrReturn at 12 and IrResolvedStorePair at 22. An entry put
    // in the wrong place fails there, even if the record itself is right.
    return {
        std::make_shared<IrAssign>("r3", R("r4")),
        std::make_shared<IrBinary>("r3", R("r4"), C(8), "add"),
        std::make_shared<IrLoad>("r3", IrAddress("r1", -8), 4),
        std::make_shared<IrStore>(IrAddress("r1", 8), R("r4"), 2),
        std::make_shared<IrCall>("r3", "PPC_GetCarry", args),
        std::make_shared<IrIndirectCall>("", R("ctr"), args),
        std::make_shared<IrSetCrField>(3, R("r3"), C(0), true),
        std::make_shared<IrPhi>("r3_3", sources),
        std::make_shared<IrBranch>("beq", "0x80000010", "0x80000008", "cr0"),
        std::make_shared<IrJump>("0x80000020"),
        std::make_shared<IrIndirectJump>(R("ctr")),
        std::make_shared<IrJumpTable>("r12", cases),
        std::make_shared<IrReturn>(std::nullopt),
        std::make_shared<IrComment>("nop"),
        std::make_shared<IrTracePpc>(0x80000004u, "blr", "0x4E800020"),
        std::make_shared<IrUndefined>(0x80000008u, 0x4C000000u, "unk19", std::string("UNIMPLEMENTED")),
        std::make_shared<IrResolveGuestMemoryRange>("guest_range_0", R("r1"), -16, 32, true, false),
        std::make_shared<IrResolvedLoad>("r3", "guest_range_0", IrAddress("r1", -8), 8, 4),
        std::make_shared<IrResolvedStore>("guest_range_0", IrAddress("r1", -4), 12, R("r4"), 4),
        std::make_shared<IrResolvedPsqLoad>("f1", "guest_range_0", R("r3"), 0, 0u, 2u, std::nullopt, false),
        std::make_shared<IrResolvedPsqStore>("guest_range_0", R("r3"), 8, R("f2"), 1u, 3u, 0x00040004u, true),
        std::make_shared<IrResolvedLoadPair>("r3", "r4", "guest_range_0", IrAddress("r1", 8), IrAddress("r1", 12), 8,
                                             4, false),
        std::make_shared<IrResolvedStorePair>("guest_range_0", IrAddress("r1", 12), IrAddress("r1", 8), 0, R("r5"),
                                              R("r6"), 4, true),
    };
}

TEST(IrModelTest, TextFormsSpellFieldsInOrder) {
    // An absent optional, an empty string and a null list all print as nothing after the equals
    // sign, so the text cannot tell them apart. Booleans print as True or False, a list prints
    // only its count, and numeric addresses print in decimal: 0x80000004 becomes 2147483652.
    const std::pair<std::string, std::string> cases[] = {
        {IrAssign("r3", R("r4")).ToString(),
         "IrAssign { Kind = assign, Destination = r3, Value = IrValue { Kind = register, RegisterName = r4, Constant =  "
         "} }"},
        {IrReturn(std::nullopt).ToString(), "IrReturn { Kind = return, Value =  }"},
        {IrAddress("r1", -8).ToString(), "IrAddress { Base = r1, Offset = -8 }"},
        {C(-1).ToString(), "IrValue { Kind = const, RegisterName = , Constant = -1 }"},
        {IrValue("register", std::nullopt, std::nullopt).ToString(),
         "IrValue { Kind = register, RegisterName = , Constant =  }"},
        {IrSetCrField(3, R("r3"), C(0), true).ToString(),
         "IrSetCrField { Kind = set_cr_field, FieldIndex = 3, Left = IrValue { Kind = register, RegisterName = r3, "
         "Constant =  }, Right = IrValue { Kind = const, RegisterName = , Constant = 0 }, IsUnsigned = True }"},
        {IrTracePpc(0x80000004u, "blr", "0x4E800020").ToString(),
         "IrTracePpc { Kind = trace_ppc, Address = 2147483652, Disassembly = blr, RawHex = 0x4E800020 }"},
        {IrUndefined(1, 2, "unk19", std::nullopt).ToString(),
         "IrUndefined { Kind = undefined, Address = 1, RawInstruction = 2, Disassembly = unk19, Reason =  }"},
        {IrCall("", "PPC_Mftb", Args({R("r3")})).ToString(),
         "IrCall { Kind = call, Destination = , Target = PPC_Mftb, Arguments = List (Count = 1) }"},
        {IrCall("", "x", nullptr).ToString(), "IrCall { Kind = call, Destination = , Target = x, Arguments =  }"},
        {IrJumpTableCase(16, "0x00000010").ToString(), "IrJumpTableCase { TargetAddress = 16, TargetLabel = 0x00000010 }"},
        {IrResolvedPsqLoad("f1", "g", C(0), 0, 1u, 2u, 7u, false).ToString(),
         "IrResolvedPsqLoad { Kind = resolved_psq_load, Destination = f1, Range = g, OriginalAddress = IrValue { Kind = "
         "const, RegisterName = , Constant = 0 }, RangeOffset = 0, W = 1, I = 2, KnownGqr = 7, GuardKnownGqr = False }"},
        {IrBasicBlock("0x80000000", nullptr).ToString(), "IrBasicBlock { Label = 0x80000000, Instructions =  }"},
        {IrFunction("func_80000000", "0x80000000", nullptr).ToString(),
         "IrFunction { Name = func_80000000, EntryLabel = 0x80000000, Blocks =  }"},
    };
    for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(IrModelTest, EveryKindPrintsItsTypeNameAndKindWord) {
    auto all = OneOfEachKind();
    // This has to stop the test on failure, since the loop takes each index for a kind and a list
    // of the wrong length would make its later messages meaningless.
    ASSERT_EQ(all.size(), kIrKindCount);
    std::unordered_set<std::string_view> words;
    for (size_t i = 0; i < all.size(); ++i) {
        const IrInstruction& ir = *all[i];
        EXPECT_EQ(ir.KindId(), static_cast<IrKind>(i));
        // The prefix ends in a comma and a space, so each kind must print at least one field after
        // its kind word. Searching backwards from position 0 can match only at the start of the
        // text, which makes the rfind below a starts-with check.
        std::string prefix = fmt::format("{} {{ Kind = {}, ", IrKindTypeName(ir.KindId()), ir.Kind());
        EXPECT_EQ(ir.ToString().rfind(prefix, 0), 0u) << ir.ToString();
        EXPECT_EQ(ir.ToString().back(), '}');
        // The set holds views, not copies; the records are declared before it and so outlive it.
        // The size check after the loop then fails if two kinds share a word.
        words.insert(ir.Kind());
    }
    EXPECT_EQ(words.size(), kIrKindCount);
}

TEST(IrModelTest, RecordsOfDifferentKindsNeverCompareEqual) {
    auto first = OneOfEachKind();
    auto second = OneOfEachKind();  // separately built, equal field values
    for (size_t i = 0; i < first.size(); ++i) {
        for (size_t j = 0; j < second.size(); ++j) {
            // The diagonal is left out because records of the same kind may or may not be equal
            // here: the two IrReturn records are, but the two IrCall records hold separately
            // allocated argument lists and are not. Each pair of kinds is tested in both
            // directions, so Equals has to reject the other kind whichever side it is called on.
            if (i == j) continue;
            EXPECT_FALSE(first[i]->Equals(*second[j])) << first[i]->ToString() << " vs " << second[j]->ToString();
        }
    }
    // Same single text field, different kinds.
    EXPECT_FALSE(IrJump("x").Equals(IrComment("x")));
}

TEST(IrModelTest, ValueEqualityIsFieldWiseAndCaseSensitive) {
    EXPECT_EQ(C(-1), C(-1));
    EXPECT_EQ(C(-1).Hash(), C(-1).Hash());
    EXPECT_NE(R("r3"), R("R3"));
    EXPECT_NE(R("r3"), R("r3_1"));
    EXPECT_NE(R("r0"), C(0));
    EXPECT_EQ(R("r3").WithRegisterName("r3_2"), R("r3_2"));
    // An absent name and an empty name are different values although both print as nothing, so
    // comparing printed text is no substitute for comparing values.
    EXPECT_NE(IrValue("register", std::nullopt, std::nullopt), IrValue("register", std::string(), std::nullopt));
    EXPECT_EQ(IrAddress("r1", -8), IrAddress("r1", -8));
    EXPECT_NE(IrAddress("r1", -8), IrAddress("r1", 8));
}

// Renaming gives a value a name from text that lives only as long as the renaming walk: the
// value must own its copy and keep its kind and constant, or the written record changes.
TEST(IrModelTest, RenamedValueOwnsItsNameAndKeepsItsOtherFields) {
    // The second value has a kind other than register and carries both a name and a constant; the
    // third has no name to replace but does have a constant. A rename that rebuilt its result as a
    // plain register would lose those fields.
    const IrValue cases[] = {R("r3"), IrValue("stack", std::string("sp"), 16), IrValue("register", std::nullopt, -1)};
    for (const IrValue& value : cases) {
        std::string text = "r3_12";
        IrValue renamed = value.WithRegisterName(text);
        // The source is overwritten before any comparison, so a renamed value that only pointed at
        // it would now show the x characters.
        text.assign("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
        const IrValue expected(value.Kind(), std::string("r3_12"), value.Constant());
        EXPECT_EQ(renamed, expected);
        EXPECT_EQ(renamed.ToString(), expected.ToString());
        EXPECT_EQ(renamed.IsRegisterKind(), value.IsRegisterKind());
    }
}

// Records build their text fields in place from whatever text they are given. Each must
// hold its own copy (a view's buffer may be reused at once), copy from a string it is
// handed by name without moving out of it, and spell the same record whatever the form.
TEST(IrModelTest, TextFieldsAreTheSameRecordFromAnyFormOfText) {
    // Text is std::string, std::string_view or const char*, depending on the caller. Each
    // Text(text) makes a fresh temporary, so a constructor may move from its argument and text
    // still holds the name for the next field.
    auto records = [](auto text) {
        using Text = decltype(text);
        auto sources = std::make_shared<const IrPhiSourceList>(IrPhiSourceList{{"0x80000000", "r3_1"}});
        auto cases = std::make_shared<const std::vector<IrJumpTableCase>>();
        std::vector<std::string> out;
        for (const IrInstructionPtr& record : std::vector<IrInstructionPtr>{
                 std::make_shared<IrAssign>(Text(text), R("r4")),
                 std::make_shared<IrBinary>(Text(text), R("r4"), C(8), Text(text)),
                 std::make_shared<IrLoad>(Text(text), IrAddress(Text(text), -8), 4),
                 std::make_shared<IrCall>(Text(text), Text(text), Args({})),
                 std::make_shared<IrIndirectCall>(Text(text), R("ctr"), Args({})),
                 std::make_shared<IrPhi>(Text(text), sources),
                 std::make_shared<IrBranch>(Text(text), Text(text), Text(text), Text(text)),
                 std::make_shared<IrJump>(Text(text)),
                 std::make_shared<IrJumpTable>(Text(text), cases),
                 std::make_shared<IrTracePpc>(0x80000004u, "blr", Text(text)),
             })
            out.push_back(record->ToString());
        // The block goes in last, at index 10, after the ten instruction records.
        out.push_back(IrBasicBlock(Text(text), nullptr).ToString());
        return out;
    };
    // The first name is short enough for inline storage. The second has 39 characters, beyond the
    // 23 that IrName keeps inline, so both ways of storing text are exercised.
    for (const std::string expected : {"r3_12", "a_name_longer_than_any_inline_buffer_12"}) {
        const std::vector<std::string> reference = records(std::string(expected));
        std::string buffer = expected;
        std::vector<std::string> fromView = records(std::string_view(buffer));
        buffer.assign(buffer.size(), 'x');
        EXPECT_EQ(fromView, reference);
        EXPECT_EQ(records(expected.c_str()), reference);

        const std::string named = expected;
        const std::vector<std::string> fromNamed = [&] {
            // The string is deliberately not const: moving from a const string would quietly copy
            // it, and the check below could not notice a constructor that moves from its argument.
            // The branch takes it four times, so a move for one field could also leave another one
            // empty.
            std::string mutableNamed = named;
            std::vector<std::string> out{IrAssign(mutableNamed, R("r4")).ToString(),
                                         IrBranch(mutableNamed, mutableNamed, mutableNamed, mutableNamed).ToString(),
                                         IrAddress(mutableNamed, 0).ToString()};
            EXPECT_EQ(mutableNamed, named) << "a record moved out of a string it was handed by name";
            return out;
        }();
        EXPECT_EQ(fromNamed[0], reference[0]);
        // Index 6 is the position of IrBranch in the list inside records; adding a record before
        // it shifts this number.
        EXPECT_EQ(fromNamed[1], reference[6]);
        // A bare address has no entry in the reference list, so its text is searched instead.
        EXPECT_NE(fromNamed[2].find("Base = " + expected), std::string::npos);
        EXPECT_NE(reference[0].find("Destination = " + expected), std::string::npos);
    }
}

TEST(IrModelTest, ListsCompareByIdentity) {
    auto args = Args({R("r3")});
    auto sameContent = Args({R("r3")});
    // The first two calls hold the same list pointer and are equal. The third holds an equal copy
    // of the arguments and is not, because the contents are not compared.
    IrCall a("r3", "func_80001000", args);
    IrCall b("r3", "func_80001000", args);
    IrCall c("r3", "func_80001000", sameContent);
    EXPECT_TRUE(a.Equals(b));
    EXPECT_EQ(a.Hash(), b.Hash());
    EXPECT_FALSE(a.Equals(c));

    auto instructions = std::make_shared<const std::vector<IrInstructionPtr>>();
    // Both lists are empty, yet blocks built on them differ, which shows that the pointer alone
    // decides.
    auto otherInstructions = std::make_shared<const std::vector<IrInstructionPtr>>();
    EXPECT_EQ(IrBasicBlock("0x80000000", instructions), IrBasicBlock("0x80000000", instructions));
    EXPECT_NE(IrBasicBlock("0x80000000", instructions), IrBasicBlock("0x80000000", otherInstructions));
    EXPECT_NE(IrBasicBlock("0x80000000", instructions), IrBasicBlock("0x8000000a", instructions));
    auto blocks = std::make_shared<const std::vector<IrBasicBlock>>();
    EXPECT_EQ(IrFunction("f", "0x80000000", blocks), IrFunction("f", "0x80000000", blocks));
    EXPECT_NE(IrFunction("f", "0x80000000", blocks),
              IrFunction("f", "0x80000000", std::make_shared<const std::vector<IrBasicBlock>>()));
}

TEST(IrModelTest, EqualRecordsHashEquallyAndWorkAsKeys) {
    auto first = OneOfEachKind();
    // The functors hash and compare the records behind the pointers. That is why returnNone, a
    // separate object, is found below through the IrReturn already in the set, while the return of
    // r3 is not.
    std::unordered_set<IrInstructionPtr, IrInstructionPtrHash, IrInstructionPtrEqual> set(first.begin(), first.end());
    EXPECT_EQ(set.size(), first.size());
    auto returnNone = std::make_shared<IrReturn>(std::nullopt);
    auto returnR3 = std::make_shared<IrReturn>(R("r3"));
    EXPECT_TRUE(set.contains(returnNone));
    EXPECT_FALSE(set.contains(returnR3));
    EXPECT_TRUE(IrEquals(returnNone, std::make_shared<IrReturn>(std::nullopt)));
    EXPECT_EQ(returnNone->Hash(), IrReturn(std::nullopt).Hash());
    // Null is a legal argument to IrEquals: it equals another null and differs from any record.
    EXPECT_FALSE(IrEquals(returnNone, nullptr));
    EXPECT_TRUE(IrEquals(nullptr, nullptr));
    for (const auto& ir : first) EXPECT_TRUE(IrEquals(ir, ir));
}

TEST(IrModelTest, CopyWithKnownGqrIsANewRecord) {
    IrResolvedPsqLoad original("f1", "guest_range_0", R("r3"), 0, 0u, 2u, std::nullopt, false);
    // Passes each field on through its getter and changes only KnownGqr, from absent to
    // 0x00040004, which prints as 262148 (4 * 65536 + 4).
    IrResolvedPsqLoad copy(original.Destination(), original.Range(), original.OriginalAddress(), original.RangeOffset(),
                           original.W(), original.I(), 0x00040004u, original.GuardKnownGqr());
    EXPECT_FALSE(copy.Equals(original));
    EXPECT_EQ(copy.Kind(), "resolved_psq_load");
    // The comma matters: GuardKnownGqr also ends in "KnownGqr = ", so a search without it would
    // succeed on that field whether or not KnownGqr was blank.
    EXPECT_NE(original.ToString().find("KnownGqr = ,"), std::string::npos);
    EXPECT_NE(copy.ToString().find("KnownGqr = 262148,"), std::string::npos);
}

TEST(IrModelTest, BinaryOpWordsAreTheClosedSet) {
    // A word listed twice would make the set smaller than the array. The lookups below show that
    // matching is exact: ADD fails on case alone, although add is used as an operation elsewhere
    // in these tests.
    std::unordered_set<std::string_view> unique(kIrBinaryOps.begin(), kIrBinaryOps.end());
    EXPECT_EQ(unique.size(), kIrBinaryOps.size());
    EXPECT_TRUE(IsIrBinaryOp("ppc_sraw"));
    EXPECT_TRUE(IsIrBinaryOp("fpr_low_word"));
    EXPECT_FALSE(IsIrBinaryOp("ADD"));
    EXPECT_FALSE(IsIrBinaryOp("rotr"));
}

}  // namespace
}  // namespace recomp
