/*
 * Pins down which names each instruction defines and uses. Two tables cover the two levels of the
 * analysis: one checks the name lists from Definitions and Uses, the other the raw operands
 * beneath them, each with the form in which the instruction holds it. Both compare whole vectors,
 * so order and repeats count as much as the names. The first tests fix what passes as a register
 * name or a register value, and the last one how a visitor ends a walk early.
 */
#include "ir/IrRegisterDataFlow.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>

#include "ir/IrInstructions.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {
namespace {

using Names = std::vector<std::string>;

IrValue R(const char* name) { return IrValue::Register(name); }
IrValue C(int64_t value) { return IrValue::Imm(value); }

TEST(IrRegisterDataFlowTest, IsRegisterNameAcceptsGuestRegistersOnly) {
    // The single-letter prefixes r and f must be lower case, while cr, crb, gqr and the special
    // registers match in any case. The number may have a leading zero or a plus sign, as in r07
    // and f+1. A suffix may follow an underscore, and it may be empty (r3_) or made of digits
    // (cr0_12).
    const char* accepted[] = {"r0",  "r31",  "f31",   "r07",  "f+1",   "cr7",  "CR7",  "crb0", "crb31", "CRB5",
                              "gqr7", "GQR0", "HID2", "Srr1", "FPSCR", "r3_5", "r3_",  "cr0_12", "lr",  "Ctr",
                              "xer", "msr",  "dar",  "dsisr", "iccr", "tbr",  "tbl",  "tbu",  "cr",   "hid0"};
    for (const char* name : accepted) EXPECT_TRUE(IrRegisterDataFlow::IsRegisterName(name)) << name;
    // These sit just outside the rules: r32, cr8, crb32 and gqr8 are one past the last index, r
    // and f have no number, and r3_x and cr0_x have letters in the suffix. Surrounding blanks are
    // not trimmed, so " r3" fails too.
    const char* rejected[] = {"R3",  "F1",  "r32", "r-1", "cr8", "crb32", "gqr8", "hid3", "cr0lt", "r3_x",
                              "_ea", "",    "   ", " r3", "sp",  "rtoc",  "r",    "f",    "r100",  "cr0_x"};
    for (const char* name : rejected) EXPECT_FALSE(IrRegisterDataFlow::IsRegisterName(name)) << '"' << name << '"';
    EXPECT_FALSE(IrRegisterDataFlow::IsRegisterName(std::nullopt));
}

TEST(IrRegisterDataFlowTest, TryRegisterTestsKindAndNameOnly) {
    // Starts with old text to show that a failed call still writes the output: a constant has no
    // name, so the string comes back empty.
    std::string name = "stale";
    EXPECT_FALSE(IrRegisterDataFlow::TryRegister(C(5), name));
    EXPECT_EQ(name, "");
    EXPECT_FALSE(IrRegisterDataFlow::TryRegister(R(""), name));
    EXPECT_FALSE(IrRegisterDataFlow::TryRegister(IrValue("register", std::nullopt, std::nullopt), name));
    // TryRegister is looser than IsRegisterName. It asks only for the register kind and a
    // non-empty name, so the temporary _ea and even a blank name pass.
    EXPECT_TRUE(IrRegisterDataFlow::TryRegister(R("_ea"), name));
    EXPECT_EQ(name, "_ea");
    EXPECT_TRUE(IrRegisterDataFlow::TryRegister(R("  "), name));
    // The kind is matched by case, so "Register" fails, yet the name is still written. Callers
    // must go by the returned bool and not by whether the string is filled.
    EXPECT_FALSE(IrRegisterDataFlow::TryRegister(IrValue("Register", std::string("r3"), std::nullopt), name));
    EXPECT_EQ(name, "r3");
}

// The expected lists are in walk order and keep repeats: adding r3 to itself uses r3 twice.
struct FlowCase {
    IrInstructionPtr instruction;
    Names definitions;
    Names uses;
};

TEST(IrRegisterDataFlowTest, DefinitionsAndUsesOfEveryKind) {
    // The constant in the middle must yield no use, so a call with this list reports r3 and f1
    // only.
    auto args = std::make_shared<const std::vector<IrValue>>(std::vector<IrValue>{R("r3"), C(1), R("f1")});
    auto sources = std::make_shared<const IrPhiSourceList>(
        IrPhiSourceList{{"0x80000000", "r3_1"}, {"0x80000010", "r3_2"}});
    // Left empty because the jump targets are not uses; only the index register r12 is expected.
    auto cases = std::make_shared<const std::vector<IrJumpTableCase>>();
    const FlowCase table[] = {
        {std::make_shared<IrAssign>("r3", R("r4")), {"r3"}, {"r4"}},
        {std::make_shared<IrAssign>("r3", C(4)), {"r3"}, {}},
        {std::make_shared<IrBinary>("r3", R("r3"), R("r3"), "add"), {"r3"}, {"r3", "r3"}},
        {std::make_shared<IrBinary>("r3_rot", C(1), R("r4"), "rotl"), {"r3_rot"}, {"r4"}},
        {std::make_shared<IrLoad>("r3", IrAddress("r1", 8), 4), {"r3"}, {"r1"}},
        {std::make_shared<IrStore>(IrAddress("r1", -8), R("r4"), 4), {}, {"r1", "r4"}},
        {std::make_shared<IrStore>(IrAddress("_ea", 0), C(0), 4), {}, {"_ea"}},
        {std::make_shared<IrCall>("", "PPC_Stwcx", args), {}, {"r3", "f1"}},
        {std::make_shared<IrCall>(" ", "PPC_Stwcx", nullptr), {}, {}},
        {std::make_shared<IrCall>("xer", "PPC_UpdateCarryAdd", args), {"xer"}, {"r3", "f1"}},
        {std::make_shared<IrIndirectCall>("r3", R("ctr"), args), {"r3"}, {"ctr", "r3", "f1"}},
        {std::make_shared<IrSetCrField>(3, C(1), C(2), false), {"cr3"}, {"xer"}},
        {std::make_shared<IrSetCrField>(0, R("r3"), C(0), false), {"cr0"}, {"r3", "xer"}},
        {std::make_shared<IrSetCrField>(12, R("r3"), R("r4"), true), {"cr12"}, {"r3", "r4", "xer"}},
        {std::make_shared<IrPhi>("r3_3", sources), {"r3_3"}, {"r3_1", "r3_2"}},
        {std::make_shared<IrBranch>("beq", "0x1", "0x2", "cr0_4"), {}, {"cr0_4"}},
        {std::make_shared<IrBranch>("bdnz", "0x1", "0x2", "ctr"), {}, {"ctr"}},
        {std::make_shared<IrBranch>("raw", "0x1", "0x2", "ctx->ctr != 0"), {}, {}},
        {std::make_shared<IrJump>("0x80000000"), {}, {}},
        {std::make_shared<IrIndirectJump>(R("lr")), {}, {"lr"}},
        {std::make_shared<IrIndirectJump>(C(0x1000)), {}, {}},
        {std::make_shared<IrJumpTable>("r12", cases), {}, {"r12"}},
        {std::make_shared<IrReturn>(std::nullopt), {}, {}},
        {std::make_shared<IrReturn>(R("r3")), {}, {"r3"}},
        {std::make_shared<IrReturn>(C(0)), {}, {}},
        {std::make_shared<IrComment>("r3"), {}, {}},
        {std::make_shared<IrTracePpc>(0u, "blr", "0x4E800020"), {}, {}},
        {std::make_shared<IrUndefined>(0u, 0u, "unk19", std::nullopt), {}, {}},
        {std::make_shared<IrResolveGuestMemoryRange>("guest_range_0", R("r1"), 0, 8, true, true), {"guest_range_0"}, {"r1"}},
        {std::make_shared<IrResolvedLoad>("r3", "guest_range_0", IrAddress("r1", 8), 0, 4), {"r3"}, {"r1"}},
        {std::make_shared<IrResolvedStore>("guest_range_0", IrAddress("r1", 8), 0, R("r4"), 4), {}, {"r1", "r4"}},
        {std::make_shared<IrResolvedPsqLoad>("f1", "g", R("r3"), 0, 0u, 2u, std::nullopt, false), {"f1"}, {"r3", "gqr2"}},
        {std::make_shared<IrResolvedPsqLoad>("f1", "g", R("r3"), 0, 0u, 2u, 5u, true), {"f1"}, {"r3", "gqr2"}},
        {std::make_shared<IrResolvedPsqLoad>("f1", "g", R("r3"), 0, 0u, 2u, 5u, false), {"f1"}, {"r3"}},
        {std::make_shared<IrResolvedPsqStore>("g", R("r3"), 0, R("f2"), 1u, 7u, std::nullopt, false), {}, {"r3", "f2", "gqr7"}},
        {std::make_shared<IrResolvedPsqStore>("g", C(0), 0, R("f2"), 1u, 7u, 1u, false), {}, {"f2"}},
        {std::make_shared<IrResolvedLoadPair>("r3", "r4", "g", IrAddress("r1", 8), IrAddress("r5", 12), 8, 4, false),
         {"r3", "r4"},
         {"r1", "r5"}},
        {std::make_shared<IrResolvedStorePair>("g", IrAddress("r1", 8), IrAddress("r5", 12), 0, R("r6"), C(0), 4, true),
         {},
         {"r1", "r5", "r6"}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.instruction->ToString());
        EXPECT_EQ(IrRegisterDataFlow::Definitions(*c.instruction), c.definitions);
        EXPECT_EQ(IrRegisterDataFlow::Uses(*c.instruction), c.uses);
        // Walks over a function's names pass these kinds over: they must yield no operand of
        // any form, a raw condition included.
        if (IrRegisterDataFlow::NamesNothing(*c.instruction)) {
            // Empty name lists alone would not prove this. The branch on "ctx->ctr != 0" has no
            // uses either, yet the operand walk does yield its condition.
            size_t operands = 0;
            IrRegisterDataFlow::ForEachDefinitionOperand(*c.instruction, [&](IrOperand) { ++operands; });
            IrRegisterDataFlow::ForEachUseOperand(*c.instruction, [&](IrOperand) { ++operands; });
            EXPECT_EQ(operands, 0u);
        }
    }
}

using Operands = std::vector<std::pair<std::string, IrOperandForm>>;

struct OperandCase {
    IrInstructionPtr instruction;
    Operands definitions;
    Operands uses;
};

Operands Walk(const IrInstruction& instruction, bool uses) {
    Operands seen;
    // Copies each name into a string of its own, so the result does not depend on the operand once
    // the callback has returned.
    auto add = [&seen](IrOperand operand) { seen.emplace_back(std::string(operand.Name), operand.Form); };
    if (uses) IrRegisterDataFlow::ForEachUseOperand(instruction, add);
    else IrRegisterDataFlow::ForEachDefinitionOperand(instruction, add);
    return seen;
}

// Every name-bearing field of every kind holds a name of its own, so a field the walk
// forgets, or one it yields in the wrong role or form, shows; the table must name every kind.
TEST(IrRegisterDataFlowTest, OperandWalkYieldsEveryFieldOfEveryKindWithItsForm) {
    // As the rows show, Value marks a name held in an IrValue, and Name one held directly as text,
    // such as a destination, an address base or a phi source. Condition is the text of a branch
    // condition, and Implied a name worked out from the kind or a number, such as cr6 from field
    // index 6, gqr7 from I = 7, or xer.
    constexpr auto V = IrOperandForm::Value;
    constexpr auto N = IrOperandForm::Name;
    constexpr auto Cond = IrOperandForm::Condition;
    constexpr auto I = IrOperandForm::Implied;
    auto args = std::make_shared<const std::vector<IrValue>>(std::vector<IrValue>{R("r5"), C(1), R("f6")});
    auto sources = std::make_shared<const IrPhiSourceList>(
        IrPhiSourceList{{"0x80000000", "r3_1"}, {"0x80000010", "r3_2"}});
    auto cases = std::make_shared<const std::vector<IrJumpTableCase>>();
    // Unlike Uses, this walk does not filter: the raw condition "ctx->ctr != 0" comes out whole. A
    // range name is an operand only where it is defined; the resolved loads and stores that refer
    // to guest_range_0 or g do not yield it.
    const OperandCase table[] = {
        {std::make_shared<IrAssign>("r3", R("r4")), {{"r3", N}}, {{"r4", V}}},
        {std::make_shared<IrBinary>("r3", R("r4"), R("_t"), "add"), {{"r3", N}}, {{"r4", V}, {"_t", V}}},
        {std::make_shared<IrLoad>("r3", IrAddress("r1", 8), 4), {{"r3", N}}, {{"r1", N}}},
        {std::make_shared<IrStore>(IrAddress("r1", -8), R("r4"), 4), {}, {{"r1", N}, {"r4", V}}},
        {std::make_shared<IrCall>("xer", "PPC_UpdateCarryAdd", args), {{"xer", N}}, {{"r5", V}, {"f6", V}}},
        {std::make_shared<IrIndirectCall>("r3", R("ctr"), args), {{"r3", N}}, {{"ctr", V}, {"r5", V}, {"f6", V}}},
        {std::make_shared<IrSetCrField>(6, R("r3"), R("r4"), true), {{"cr6", I}}, {{"r3", V}, {"r4", V}, {"xer", I}}},
        {std::make_shared<IrPhi>("r3_3", sources), {{"r3_3", N}}, {{"r3_1", N}, {"r3_2", N}}},
        {std::make_shared<IrBranch>("beq", "0x1", "0x2", "cr0_4"), {}, {{"cr0_4", Cond}}},
        {std::make_shared<IrBranch>("raw", "0x1", "0x2", "ctx->ctr != 0"), {}, {{"ctx->ctr != 0", Cond}}},
        {std::make_shared<IrJump>("0x80000000"), {}, {}},
        {std::make_shared<IrIndirectJump>(R("lr")), {}, {{"lr", V}}},
        {std::make_shared<IrJumpTable>("r12", cases), {}, {{"r12", N}}},
        {std::make_shared<IrReturn>(R("r3")), {}, {{"r3", V}}},
        {std::make_shared<IrComment>("r3"), {}, {}},
        {std::make_shared<IrTracePpc>(0u, "blr", "0x4E800020"), {}, {}},
        {std::make_shared<IrUndefined>(0u, 0u, "unk19", std::nullopt), {}, {}},
        {std::make_shared<IrResolveGuestMemoryRange>("guest_range_0", R("r1"), 0, 8, true, true),
         {{"guest_range_0", N}},
         {{"r1", V}}},
        {std::make_shared<IrResolvedLoad>("r3", "guest_range_0", IrAddress("r1", 8), 0, 4), {{"r3", N}}, {{"r1", N}}},
        {std::make_shared<IrResolvedStore>("guest_range_0", IrAddress("r1", 8), 0, R("r4"), 4),
         {},
         {{"r1", N}, {"r4", V}}},
        {std::make_shared<IrResolvedPsqLoad>("f1", "g", R("r3"), 0, 0u, 2u, std::nullopt, false),
         {{"f1", N}},
         {{"r3", V}, {"gqr2", I}}},
        {std::make_shared<IrResolvedPsqStore>("g", R("r3"), 0, R("f2"), 1u, 7u, std::nullopt, false),
         {},
         {{"r3", V}, {"f2", V}, {"gqr7", I}}},
        {std::make_shared<IrResolvedLoadPair>("r3", "r4", "g", IrAddress("r1", 8), IrAddress("r5", 12), 8, 4, false),
         {{"r3", N}, {"r4", N}},
         {{"r1", N}, {"r5", N}}},
        {std::make_shared<IrResolvedStorePair>("g", IrAddress("r1", 8), IrAddress("r5", 12), 0, R("r6"), R("r7"), 4, true),
         {},
         {{"r1", N}, {"r5", N}, {"r6", V}, {"r7", V}}},
    };
    // Collects kinds and not rows, because IrBranch has two rows; comparing the table's length
    // with kIrKindCount would be off by one.
    std::set<IrKind> covered;
    for (const auto& c : table) {
        SCOPED_TRACE(c.instruction->ToString());
        covered.insert(c.instruction->KindId());
        EXPECT_EQ(Walk(*c.instruction, false), c.definitions);
        EXPECT_EQ(Walk(*c.instruction, true), c.uses);
    }
    EXPECT_EQ(covered.size(), kIrKindCount) << "a kind of instruction has no row here";
}

TEST(IrRegisterDataFlowTest, VisitorStopsWhenAskedTo) {
    auto args = std::make_shared<const std::vector<IrValue>>(std::vector<IrValue>{R("r3"), R("r4"), R("r5")});
    IrIndirectCall call("", R("ctr"), args);
    Names seen;
    // The visitor's result decides whether the walk goes on. The call target comes first and
    // returns true, then r3 returns false, so r4 and r5 are not visited. The name is recorded
    // before the return, which is why r3 itself is in the list.
    IrRegisterDataFlow::ForEachUse(call, [&](std::string_view name) {
        seen.emplace_back(name);
        return name != "r3";
    });
    EXPECT_EQ(seen, (Names{"ctr", "r3"}));
}

}  // namespace
}  // namespace recomp
