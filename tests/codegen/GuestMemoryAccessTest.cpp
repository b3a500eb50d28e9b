/*
 * Checks how guest loads and stores are turned into range accesses. Instructions are walked in
 * order, with each address traced back to a base register plus an offset, and accesses at known
 * hardware addresses are left out. The tests also pin down the rules that range planning rests on:
 * which calls count as quantized accesses, what ends a memory epoch or an ownership, and when two
 * accesses overlap. The last step rewrites accesses against a planned range and joins neighbours
 * into pairs.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "IrPassTestSupport.h"
#include "analysis/KnownUIntConstants.h"
#include "codegen/memory_ranges/GuestMemoryRangeLowering.h"
#include "core/TranslatorError.h"

namespace recomp {
namespace {

using namespace test;
using Lowering = GuestMemoryRangeLowering;

// Each text reads index, traced base and offset, size, "st" for a store, then the delta added by
// tracing and the register originally named. "2: r3+20/4 d16 r4_2" is a 4-byte load at r4_2+4,
// where r4_2 was r3_5 plus 16.
std::vector<std::string> AccessTexts(const std::vector<IrInstructionPtr>& list, bool normalize,
                                     const KnownUIntConstants& known = {}) {
    std::vector<std::string> texts;
    for (const Access& a : Lowering::BuildAccesses(list, normalize, known))
        texts.push_back(fmt::format("{}: {}{:+}/{}{} d{} {}", a.Index, a.Address.Base(), a.Address.Offset(), a.SizeBytes,
                                    a.IsStore ? " st" : "", a.BaseDelta, a.OriginalBase.value_or("-")));
    return texts;
}

struct TrackingCase {
    const char* Name;
    std::vector<IrInstructionPtr> Instructions;
    std::vector<std::string> Normalized;  // block segments
    std::vector<std::string> Plain;       // function-wide ranges
};

TEST(GuestMemoryAccesses, BaseTrackingFollowsCopiesAndConstantAdditions) {
    // Normalising drops the version suffix, and a redefinition starts a new generation: once r3_5
    // is overwritten, later uses read r3#1. Without it the versions stay apart, and tracing goes
    // through temporaries such as t but stops at architectural names such as r4_2. Adding
    // 0x80000000 does not fit a signed 32-bit delta, so t becomes its own base; u + 1 fails the
    // same way, because u already stands at 0x7FFFFFFF. Subtraction and register plus register are
    // not traced.
    const std::vector<TrackingCase> cases = {
        {"architectural and temporary address registers",
         {Load("a", "r3_5", 0), Binary("r4_2", R("r3_5"), C(16)), Load("b", "r4_2", 4), Binary("t", C(16), R("r3_5")),
          Load("c", "t", 8)},
         {"0: r3+0/4 d0 r3_5", "2: r3+20/4 d16 r4_2", "4: r3+24/4 d16 t"},
         {"0: r3_5+0/4 d0 r3_5", "2: r4_2+4/4 d0 r4_2", "4: r3_5+24/4 d16 t"}},
        {"a load that overwrites its own base",
         {Load("r3_6", "r3_5", 0), Load("x", "r3_6", 4), Load("y", "r3_7", 8)},
         {"0: r3+0/4 d0 r3_5", "1: r3#1+4/4 d0 r3_6", "2: r3#1+8/4 d0 r3_7"},
         {"0: r3_5+0/4 d0 r3_5", "1: r3_6+4/4 d0 r3_6", "2: r3_7+8/4 d0 r3_7"}},
        {"copies",
         {Assign("r5_1", R("r3_5")), Load("a", "r5_1", 8), Assign("p", R("r3_5")), Store("p", 4, R("a"))},
         {"1: r3+8/4 d0 r5_1", "3: r3+4/4 st d0 p"},
         {"1: r5_1+8/4 d0 r5_1", "3: r3_5+4/4 st d0 p"}},
        {"additions that leave the signed 32-bit range",
         {Binary("t", R("r3_5"), C(0x80000000ll)), Load("a", "t", 0), Binary("u", R("r3_5"), C(0x7FFFFFFF)),
          Binary("v", R("u"), C(1)), Load("b", "v", 0), Load("c", "u", 0)},
         {"1: t+0/4 d0 t", "4: v+0/4 d0 v", "5: r3+2147483647/4 d2147483647 u"},
         {"1: t+0/4 d0 t", "4: v+0/4 d0 v", "5: r3_5+2147483647/4 d2147483647 u"}},
        {"any other definition ends an alias",
         {Binary("t", R("r3_5"), C(8)), Assign("t", C(5)), Load("a", "t", 0), Binary("u", R("r3_5"), C(8)),
          Binary("u", R("u"), C(4), "sub"), Load("b", "u", 0), Binary("w", R("r3_5"), R("r4_1")), Load("c", "w", 0)},
         {"2: t+0/4 d0 t", "5: u+0/4 d0 u", "7: w+0/4 d0 w"},
         {"2: t+0/4 d0 t", "5: u+0/4 d0 u", "7: w+0/4 d0 w"}},
        {"quantized accesses touch 8 bytes with W = 0 and 4 with W = 1",
         {Binary("t", R("r3_5"), C(8)), PsqLoad("f1_1", "t", 0, 0), PsqLoad("f2_1", "r3_5", 1, 0),
          PsqStore("r3_5", "f1_1", 1, 2)},
         {"1: r3+8/8 d8 t", "2: r3+0/4 d0 r3_5", "3: r3+0/4 st d0 r3_5"},
         {"1: r3_5+8/8 d8 t", "2: r3_5+0/4 d0 r3_5", "3: r3_5+0/4 st d0 r3_5"}},
    };
    for (const TrackingCase& c : cases) {
        EXPECT_EQ(AccessTexts(c.Instructions, true), c.Normalized) << c.Name;
        EXPECT_EQ(AccessTexts(c.Instructions, false), c.Plain) << c.Name;
    }
}

TEST(GuestMemoryAccesses, CanonicalOffsetOverflowFailsTheFunction) {
    // The delta 0x7FFFFFF0 fits by itself, but with the displacement 0x20 the offset would be
    // 0x80000010, beyond the signed 32-bit range. Unlike an addition that is too large to trace,
    // this raises an error.
    const std::vector<IrInstructionPtr> list = {Binary("t", R("r3_5"), C(0x7FFFFFF0)), Load("a", "t", 0x20)};
    try {
        Lowering::BuildAccesses(list, true, {});
        FAIL() << "no overflow reported";
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::ArithmeticOverflow);
    }
}

TEST(GuestMemoryAccesses, KnownHardwareRegisterAddressesAreNoAccesses) {
    struct Case {
        int64_t Base;
        int32_t Displacement;
        bool IsAccess;
    };
    // What counts is the sum of base and displacement, inside 0xCC000000 up to but not including
    // 0xCE000000. So 0xCDFFFFF0 + 16 is a normal access although its base lies inside, and
    // 0xCBFFFFF0 + 16 is excluded although its base lies below.
    const std::vector<Case> cases = {
        {0xCC000000ll, 0, false}, {0xCDFFFFFCll, 0, false}, {0xCE000000ll, 0, true},  {0xCBFFFFFCll, 0, true},
        {0xCDFFFFF0ll, 16, true}, {0xCBFFFFF0ll, 16, false}, {0xCC000010ll, -16, false}, {0x80000000ll, 0, true},
    };
    for (const Case& c : cases) {
        const IrFunction facts = Function({Block("0x80000000", {Assign("hw", C(c.Base))})});
        const KnownUIntConstants known = KnownUIntConstantBuilder::BuildKnownUIntConstants(facts);
        // The store spells the register in capitals to show that the lookup of known values
        // ignores case.
        const std::vector<IrInstructionPtr> list = {Load("a", "hw", c.Displacement), Store("HW", c.Displacement, R("a"))};
        EXPECT_EQ(Lowering::BuildAccesses(list, true, known).size(), c.IsAccess ? 2u : 0u)
            << fmt::format("0x{:08X}{:+}", c.Base, c.Displacement);
    }
    // A quantized access is checked at its address register's own value.
    const IrFunction facts = Function({Block("0x80000000", {Assign("fifo", C(0xCC008000ll)), Assign("ram", C(0xCE000000ll))})});
    const KnownUIntConstants known = KnownUIntConstantBuilder::BuildKnownUIntConstants(facts);
    EXPECT_TRUE(Lowering::IsProvenHardwareRegisterAccess(*PsqStore("fifo", "f1"), known));
    EXPECT_FALSE(Lowering::IsProvenHardwareRegisterAccess(*PsqStore("ram", "f1"), known));
    // The excluded access still ends the alias of the register it loads.
    const std::vector<IrInstructionPtr> list = {Binary("t", R("r3_1"), C(4)), Load("t", "fifo", 0), Load("b", "t", 0)};
    // If the skipped load did not end the alias, the last load would wrongly be reported as r3+4.
    EXPECT_EQ(AccessTexts(list, true, known), (std::vector<std::string>{"2: t+0/4 d0 t"}));
    // Without known values nothing is excluded.
    EXPECT_FALSE(Lowering::IsProvenHardwareRegisterAccess(*Load("a", "hw", 0), {}));
}

TEST(GuestMemoryAccesses, QuantizedHelperCallsAreParsedFromTheirNameAndOperands) {
    struct Case {
        IrInstructionPtr Call;
        std::optional<PsqAccess> Expected;
    };
    // Wrapped in an optional so that the table can use nullopt for calls that must not parse.
    auto psq = [](bool store, uint32_t w, uint32_t i, std::optional<uint32_t> known = std::nullopt, bool guard = false) {
        return std::optional<PsqAccess>(PsqAccess{store, w, i, known, guard});
    };
    // Names match in any case. A suffix that is not hex, such as zz, costs just the known value:
    // the call still parses. W must be the constant 0 or 1 and the GQR index a constant from 0 to
    // 7, so 2, 8, -1 and a register operand are refused. The address must be a register rather
    // than a constant, and an unknown ending such as PsqLX is no match.
    const std::vector<Case> cases = {
        {PsqLoad("f1", "r3", 0, 2), psq(false, 0, 2)},
        {PsqLoad("f1", "r3", 1, 7, "ppc_psql"), psq(false, 1, 7)},
        {PsqLoad("f1", "r3", 0, 0, "PPC_PsqLKnown_00040004"), psq(false, 0, 0, 0x00040004u)},
        {PsqLoad("f1", "r3", 0, 0, "PPC_PsqLKnown_zz"), psq(false, 0, 0)},
        {PsqLoad("f1", "r3", 0, 1, "PPC_PsqLKnownGuarded_00070007"), psq(false, 0, 1, 0x00070007u, true)},
        {PsqStore("r3", "f1", 1, 3, "PPC_PsqStKnown_ 1F "), psq(true, 1, 3, 0x1Fu)},
        {PsqStore("r3", "f1", 0, 0, "PPC_PSQSTKNOWNGUARDED_5"), psq(true, 0, 0, 5u, true)},
        {Call("", "PPC_PsqSt", {R("r3"), R("f1"), C(0)}), std::nullopt},
        {Call("f1", "PPC_PsqL", {R("r3"), C(0)}), std::nullopt},
        {PsqLoad("f1", "r3", 2, 0), std::nullopt},
        {PsqLoad("f1", "r3", 0, 8), std::nullopt},
        {PsqLoad("f1", "r3", 0, -1), std::nullopt},
        {Call("f1", "PPC_PsqL", {R("r3"), R("w"), C(0)}), std::nullopt},
        {Call("f1", "PPC_PsqL", {C(0x80000000ll), C(0), C(0)}), std::nullopt},
        {Call("f1", "PPC_PsqL", {IrValue("Register", std::string("r3"), std::nullopt), C(0), C(0)}), std::nullopt},
        {PsqLoad("f1", "r3", 0, 0, "PPC_PsqLX"), std::nullopt},
    };
    for (const Case& c : cases) {
        PsqAccess parsed;
        const bool ok = Lowering::TryParsePsq(*c.Call->As<IrCall>(), parsed);
        // Must be ASSERT: if the parse succeeded where none is expected, the code below would read
        // an empty optional.
        ASSERT_EQ(ok, c.Expected.has_value()) << c.Call->ToString();
        if (ok) {
            EXPECT_EQ(parsed, *c.Expected) << c.Call->ToString();
        }
        // Only parsed calls are accesses.
        EXPECT_EQ(Access::TryCreate(*c.Call, 0).has_value(), ok) << c.Call->ToString();
    }
}

TEST(GuestMemoryAccesses, ArchitecturalRegisterNames) {
    // Accepted are r or f in either case, a number up to 31, and an optional underscore whose
    // digits may be absent. A suffix with other characters, as in r3_x, makes the name a
    // temporary.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"r3", true},   {"f31_12", true}, {"R0_", true}, {"F5", true},    {"r31_7", true}, {"cr0", false},
        {"r32", false}, {"_ea", false},   {"r", false},  {"r3_x", false}, {"addr_lwz_8000A1F0", false},
        {"lr", false},
    };
    for (const auto& [name, architectural] : cases) EXPECT_EQ(Lowering::IsArchitecturalRegister(name), architectural) << name;
    EXPECT_EQ(Lowering::NormalizeRegisterIdentity("r3_7"), "r3");
    // Only the suffix is removed and the letter keeps its case, so identities still have to be
    // compared without regard to case.
    EXPECT_EQ(Lowering::NormalizeRegisterIdentity("F5_"), "F5");
    EXPECT_EQ(Lowering::NormalizeRegisterIdentity("t_3"), "t_3");
}

TEST(GuestMemoryAccesses, BoundariesAndDefinitions) {
    struct Case {
        IrInstructionPtr Instruction;
        bool Epoch;
        bool Ownership;
    };
    // Calls that may touch guest memory end both the epoch and the ownership. Control flow ends
    // ownership alone, since leaving the block does not itself change memory. Arithmetic and
    // quantized helpers end neither, but PPC_Lswi counts like a real call although it shares their
    // prefix.
    const std::vector<Case> cases = {
        {Call("f1", "PPC_Fmadd", {R("f2"), R("f3"), R("f4")}), false, false},
        {PsqLoad("f1", "r3", 0, 0, "PPC_PsqLKnown_00040004"), false, false},
        {Call("", "PPC_Lswi", {C(5), R("r4"), C(8)}), true, true},
        {Call("", "0x80001000"), true, true},
        {Call("", "OSSystemCall"), true, true},
        {IndirectCall("ctr"), true, true},
        {Branch("a", "b"), false, true},
        {Jump("a"), false, true},
        {Return(), false, true},
        {std::make_shared<IrUndefined>(0x80000000u, 0u, "?", std::nullopt), false, true},
        {JumpTable("r3", {"a"}), false, true},
        {Store("r3", 0, R("r4")), false, false},
        {Comment("x"), false, false},
        {Phi("r3_2", {{"a", "r3_1"}}), false, false},
        {SetCr(0, R("r3"), C(0)), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Lowering::IsMemoryEpochBoundary(*c.Instruction), c.Epoch) << c.Instruction->ToString();
        EXPECT_EQ(Lowering::IsOwnershipBoundary(*c.Instruction), c.Ownership) << c.Instruction->ToString();
    }
    // With normalising on, R3_9 and r3_0 are both r3. With it off the versions differ, but case is
    // still ignored, as T and t show.
    EXPECT_TRUE(Lowering::Defines(*Assign("R3_9", C(1)), "r3_0", true));
    EXPECT_FALSE(Lowering::Defines(*Assign("r3_9", C(1)), "r3_0", false));
    EXPECT_TRUE(Lowering::Defines(*Assign("T", C(1)), "t", false));
    // A store reads its address register, so naming r3_0 there defines nothing.
    EXPECT_FALSE(Lowering::Defines(*Store("r3_0", 0, R("r4")), "r3_0", true));
}

TEST(GuestMemoryAccesses, OppositeOverlapIsByteExactAndIgnoresBaseCase) {
    // In order these cover r3 bytes [4,8), [7,8) and [8,12), then r4 [4,8), then r3 [0,2). Only a
    // load against a store on the same base counts, so the one-byte store at 7 conflicts with the
    // first load, while the two neighbouring stores do not conflict with each other.
    const std::vector<IrInstructionPtr> list = {Load("a", "R3", 4), Store("r3", 7, R("a"), 1), Store("r3", 8, R("a")),
                                                Store("r4", 4, R("a")), Load("b", "r3", 0, 2)};
    const std::vector<Access> accesses = Lowering::BuildAccesses(list, false, {});
    // Must be ASSERT, because the checks below index the list directly.
    ASSERT_EQ(accesses.size(), 5u);
    EXPECT_TRUE(Lowering::HasOverlappingOppositeAccess(accesses[0], accesses));   // [4,8) meets [7,8)
    EXPECT_TRUE(Lowering::HasOverlappingOppositeAccess(accesses[1], accesses));
    EXPECT_FALSE(Lowering::HasOverlappingOppositeAccess(accesses[2], accesses));  // [8,12): touches only
    EXPECT_FALSE(Lowering::HasOverlappingOppositeAccess(accesses[3], accesses));  // another base
    EXPECT_FALSE(Lowering::HasOverlappingOppositeAccess(accesses[4], accesses));
}

// The same offset serves as address displacement and range offset, so the expected texts show
// equal numbers in both places.
IrInstructionPtr RLoad(std::string destination, int32_t offset, int32_t size = 4, std::string range = "g") {
    return std::make_shared<IrResolvedLoad>(std::move(destination), std::move(range), IrAddress("r3", offset), offset, size);
}
IrInstructionPtr RStore(int32_t offset, std::string source, int32_t size = 4) {
    return std::make_shared<IrResolvedStore>("g", IrAddress("r3", offset), offset, R(std::move(source)), size);
}

TEST(GuestMemoryAccesses, AdjacentResolvedAccessesPairInProgramOrder) {
    struct Case {
        const char* Name;
        IrInstructionList Input;
        bool SkipTraces;
        std::vector<std::string> Expected;  // empty: the list comes back unchanged
    };
    // The pair takes the place of the second access, so whatever lies between is moved above the
    // first. That is allowed for an addition into a temporary, and for a trace when traces may be
    // skipped. It is refused if the addition reads the loaded value, which would not exist yet, or
    // if an architectural register is written. A pair needs two accesses of one kind, size and
    // range, of 2 or 4 bytes, with no gap. "desc" means the higher offset came first; the bracket
    // still shows the lower one.
    const std::vector<Case> cases = {
        {"descending, trace and address addition moved above",
         List({RLoad("a", 8), Trace(), Binary("t", R("r9"), C(4)), RLoad("b", 4)}),
         true,
         {"trace", "t = r9 add 4", "a, b = g[4] pair/4 desc @r3+8 @r3+4"}},
        {"three adjacent words",
         List({RLoad("a", 0), RLoad("b", 4), RLoad("c", 8)}),
         true,
         {"a, b = g[0] pair/4 @r3+0 @r3+4", "c = g[8]/4 @r3+8"}},
        {"halfword stores", List({RStore(2, "x", 2), Assign("t", R("x")), RStore(0, "y", 2)}), true,
         {"t = x", "g[0] pair/2 desc = x, y"}},
        {"doublewords", List({RLoad("a", 0, 8), RLoad("b", 8, 8)}), true, {}},
        {"mixed sizes", List({RLoad("a", 0, 2), RLoad("b", 2, 4)}), true, {}},
        {"different ranges", List({RLoad("a", 0), RLoad("b", 4, 4, "h")}), true, {}},
        {"gap", List({RLoad("a", 0), RLoad("b", 8)}), true, {}},
        {"addition reads the first load", List({RLoad("a", 0), Binary("t", R("a"), C(1)), RLoad("b", 4)}), true, {}},
        {"architectural destination between", List({RLoad("a", 0), Assign("r5_1", R("r6")), RLoad("b", 4)}), true, {}},
        {"trace kept in place", List({RLoad("a", 0), Trace(), RLoad("b", 4)}), false, {}},
        {"store then load", List({RStore(0, "x"), RLoad("b", 4)}), true, {}},
    };
    for (const Case& c : cases) {
        IrInstructionList output = Lowering::CombineAdjacentLoads(c.Input, c.SkipTraces);
        if (c.Expected.empty()) {
            EXPECT_EQ(output, c.Input) << c.Name;
        } else {
            EXPECT_EQ(Describe(output), c.Expected) << c.Name;
        }
    }
}

TEST(GuestMemoryAccesses, ResolvedFormsKeepTheOwnAddress) {
    const Plan plan{"guest_range_3", -8, 32, true, true};
    auto resolve = [&](const IrInstructionPtr& instruction) {
        // The load under test is the first access, since the addition is none. Its base t is r3 -
        // 16.
        const std::vector<IrInstructionPtr> list{Binary("t", R("r3"), C(-16)), instruction};
        const std::vector<Access> accesses = Lowering::BuildAccesses(list, true, {});
        return Describe(*Lowering::ToResolved(instruction, accesses.at(0), plan));
    };
    // The range index is the traced offset minus the plan's start of -8: -16 + 12 = -4, which
    // gives 4. The original address t+12 is kept beside it.
    EXPECT_EQ(resolve(Load("a", "t", 12, 2)), "a = guest_range_3[4]/2 @t+12");
    EXPECT_EQ(resolve(Store("t", 20, R("a"), 4)), "guest_range_3[12]/4 = a @t+20");
    // The index may be negative: offset -16 against a start of -8 gives -8.
    EXPECT_EQ(resolve(PsqLoad("f1", "t", 1, 5)), "f1 = psq guest_range_3[-8] w1 i5 @t");
    EXPECT_EQ(resolve(PsqStore("t", "f2", 0, 6)), "psq guest_range_3[-8] w0 i6 = f2 @t");
    const IrInstructionPtr other = Assign("x", C(1));
    // Instructions that access no memory come back as the same object, so the access passed along
    // can be empty.
    EXPECT_EQ(Lowering::ToResolved(other, Access{}, plan), other);
}

}  // namespace
}  // namespace recomp
