#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "AssembledFixture.h"
#include "GuestAssembly.h"
#include "guest/DolFile.h"
#include "guest/FunctionMap.h"
#include "ppc/PpcDisassembler.h"

namespace recomp {
namespace {

using test::Fixture;
using test::kEntry;
using test::kRamBase;
using test::kRamSize;

struct Disassembled {
    Fixture fixture;
    PpcInstructionList instructions;

    bool Reached(const std::string& symbol) const { return fixture.Reached(instructions, symbol); }
    const PpcInstruction& At(const std::string& symbol) const { return fixture.At(instructions, symbol); }
    std::vector<uint32_t> TargetsOf(const std::string& symbol) const {
        auto targets = At(symbol).BranchTargets();
        return {targets.begin(), targets.end()};
    }
    std::vector<uint32_t> Addresses(std::initializer_list<std::string> symbols) const {
        std::vector<uint32_t> result;
        for (const std::string& symbol : symbols) result.push_back(fixture[symbol]);
        return result;
    }
};

std::optional<Disassembled> Disassemble(const std::string& source) {
    auto fixture = Fixture::Assemble(source);
    if (!fixture) return std::nullopt;
    auto instructions = fixture->Run();
    return Disassembled{std::move(*fixture), *instructions};
}

#define DISASSEMBLE_OR_SKIP(var, source)                                              \
    auto var##Result = Disassemble(source);                                           \
    if (!var##Result) GTEST_SKIP() << "the PowerPC cross toolchain is not installed"; \
    const Disassembled& var = *var##Result

// "caseK: li r3, K; blr" for K below count, then "default: li r3, -1; blr".
std::string CaseBlocks(int count) {
    std::string text;
    for (int k = 0; k < count; ++k) text += fmt::format("case{0}: li r3, {0}\n    blr\n", k);
    return text + "default: li r3, -1\n    blr\n";
}

// The parts of an absolute-table switch that the cases below vary.
struct SwitchShape {
    std::string bound = "cmplwi r0, 4";
    std::string base = "lis r4, table@ha\n addi r4, r4, table@l";
    std::string afterLoad;                // between the lwzx and the mtctr
    std::string beforeBctr;               // between the mtctr and the bctr
    std::string entries = ".long case0, case1, case2, case1, case3";
    std::string tablePlacement = ".p2align 2";  // .org offsets count from the entry
};

std::string SwitchSource(const SwitchShape& shape) {
    return fmt::format(R"(
    .text
entry:
    {0}
    bgt default
    {1}
    rlwinm r0, r0, 2, 0, 29
    lwzx r0, r4, r0
    {2}
    mtctr r0
    {3}
dispatch:
    bctr
{6}
    {5}
table:
    {4}
)",
                       shape.bound, shape.base, shape.afterLoad, shape.beforeBctr, shape.entries, shape.tablePlacement,
                       CaseBlocks(4));
}

TEST(JumpTableDetector, ResolvesAbsoluteTableBehindLisAddi) {
    DISASSEMBLE_OR_SKIP(d, SwitchSource({}));
    const PpcInstruction& bctr = d.At("dispatch");
    EXPECT_EQ(d.TargetsOf("dispatch"), d.Addresses({"case0", "case1", "case2", "case3"}));
    EXPECT_FALSE(bctr.IsIndirectExit());
    EXPECT_TRUE(bctr.IsUnconditionalBranch());
    for (const char* label : {"case0", "case1", "case2", "case3", "default"}) EXPECT_TRUE(d.Reached(label));
}

TEST(JumpTableDetector, ResolvesTableBaseForms) {
    struct Case {
        const char* what;
        SwitchShape shape;
    };
    SwitchShape relative;
    relative.afterLoad = "add r0, r0, r4";
    relative.entries = ".long case0 - table, case1 - table, case2 - table, case1 - table, case3 - table";
    SwitchShape lisOnly;  // the table on a 64 KiB boundary needs no low part
    lisOnly.base = "lis r4, table@h";
    lisOnly.tablePlacement = ".org 0xD000";  // 0x80010000
    SwitchShape negativeLow;  // a low half of 0x8000 is added as -0x8000
    negativeLow.tablePlacement = ".org 0x5000";  // 0x80008000
    SwitchShape ctrSixBack;
    ctrSixBack.beforeBctr = "nop\n nop\n nop\n nop\n nop";
    const Case cases[] = {
        {"relative entries", relative},
        {"lis alone", lisOnly},
        {"negative low part", negativeLow},
        {"mtctr six positions back", ctrSixBack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DISASSEMBLE_OR_SKIP(d, SwitchSource(c.shape));
        EXPECT_EQ(d.TargetsOf("dispatch"), d.Addresses({"case0", "case1", "case2", "case3"}));
    }
}

TEST(JumpTableDetector, ReadsBoundPlusOneEntriesUpTo512) {
    SwitchShape full;
    full.bound = "cmplwi r0, 511";
    full.entries = ".rept 256\n .long case0, case1\n .endr\n .long case2";  // entry 512 is never read
    DISASSEMBLE_OR_SKIP(d, SwitchSource(full));
    EXPECT_EQ(d.TargetsOf("dispatch"), d.Addresses({"case0", "case1"}));
    EXPECT_FALSE(d.Reached("case2"));

    SwitchShape tooLarge = full;
    tooLarge.bound = "cmplwi r0, 512";
    DISASSEMBLE_OR_SKIP(rejected, SwitchSource(tooLarge));
    EXPECT_TRUE(rejected.TargetsOf("dispatch").empty());
    EXPECT_TRUE(rejected.At("dispatch").IsIndirectExit());
}

TEST(JumpTableDetector, RejectsTheWholeTable) {
    struct Case {
        const char* what;
        SwitchShape shape;
    };
    SwitchShape ctrSevenBack;
    ctrSevenBack.beforeBctr = "nop\n nop\n nop\n nop\n nop\n nop";
    SwitchShape outsideWindow;
    outsideWindow.entries = ".long case0, case1, 0x90000000, case1, case3";
    SwitchShape misaligned;
    misaligned.entries = ".long case0, case1, case2 + 2, case1, case3";
    SwitchShape negativeBound;
    negativeBound.bound = "cmpwi r0, -1";
    SwitchShape plainLoad;  // the entry must come from an indexed load
    plainLoad.afterLoad = "lwz r0, 0(r4)";
    // What reaches ctr is no longer the loaded entry (plus the base): any other write to a
    // register of the chain from the load to the mtctr leaves the dispatch unexplained.
    SwitchShape movedRewritten;
    movedRewritten.afterLoad = "add r0, r0, r4\n xori r0, r0, 8";
    movedRewritten.entries = ".long case0 - table, case1 - table, case2 - table, case1 - table, case3 - table";
    SwitchShape entryRewritten = movedRewritten;
    entryRewritten.afterLoad = "li r0, 4\n add r0, r0, r4";
    SwitchShape baseRewritten = movedRewritten;
    baseRewritten.afterLoad = "addi r4, r4, 4\n add r0, r0, r4";
    const Case cases[] = {
        {"mtctr seven positions back", ctrSevenBack},
        {"an entry outside the function's window", outsideWindow},
        {"an entry that is not a multiple of 4", misaligned},
        {"a negative signed bound", negativeBound},
        {"the nearest load is an lwz", plainLoad},
        {"the moved register written after the add", movedRewritten},
        {"the entry written before the add", entryRewritten},
        {"the base written before the add", baseRewritten},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DISASSEMBLE_OR_SKIP(d, SwitchSource(c.shape));
        const PpcInstruction& bctr = d.At("dispatch");
        EXPECT_TRUE(bctr.BranchTargets().empty());
        EXPECT_TRUE(bctr.IsIndirectExit());
        EXPECT_FALSE(d.Reached("case0"));
    }
}

// Two switches in one function, as gcc -O2 writes them with relative entries: the second
// loads its entry into r10 and adds the base into r9, the register the first loaded its
// entry into. Looking for the nearest load into the moved register by name finds the
// first table's; its cases would stand in for the second's.
TEST(JumpTableDetector, EachSwitchTakesTheLoadItsDispatchIsMadeFrom) {
    DISASSEMBLE_OR_SKIP(d, R"(
    .text
entry:
    cmplwi r3, 2
    bgt second
    lis r10, first_table@ha
    addi r10, r10, first_table@l
    slwi r9, r3, 2
    lwzx r9, r10, r9
    add r9, r9, r10
    mtctr r9
first_dispatch:
    bctr
first0: li r5, 10
    b second
first1: li r5, 11
    b second
first2: li r5, 12
second:
    cmplwi r4, 2
    bgt out
    lis r9, second_table@ha
    addi r9, r9, second_table@l
    slwi r10, r4, 2
    lwzx r10, r9, r10
    add r9, r10, r9
    mtctr r9
second_dispatch:
    bctr
second0: li r3, 20
    blr
second1: li r3, 21
    blr
second2: li r3, 22
    blr
out: li r3, -1
    blr
first_table: .long first0 - first_table, first1 - first_table, first2 - first_table
second_table: .long second2 - second_table, second0 - second_table, second1 - second_table
)");
    EXPECT_EQ(d.TargetsOf("first_dispatch"), d.Addresses({"first0", "first1", "first2"}));
    EXPECT_EQ(d.TargetsOf("second_dispatch"), d.Addresses({"second2", "second0", "second1"}));
}

TEST(JumpTableDetector, BoundFollowsCallsAndExplicitFields) {
    // A call between compare and load stops the tracking; the fallback takes the nearest
    // cr0 compare whatever its register, and passes over compares with a CR field.
    SwitchShape afterCall;
    afterCall.bound = "cmplwi r9, 3\n cmplwi cr1, r0, 7\n bl default\n cmplwi r0, 4";
    DISASSEMBLE_OR_SKIP(d, SwitchSource(afterCall));
    EXPECT_EQ(d.TargetsOf("dispatch"), d.Addresses({"case0", "case1", "case2", "case3"}));
}

// Between the bound compare and the table load the index register is written by an
// instruction the old mnemonic test did not count as a write. Seen, the write stops the
// tracking and the fallback's compare (6 entries) gives the size; missed, the stale compare
// of r0 on cr1 would give 3 entries and lose cases.
TEST(JumpTableDetector, SeesRedefinitionsOfTheIndexRegister) {
    const char* redefinitions[] = {
        "lbzux r0, r6, r7",          // a placeholder (xo_119) for the decoder, still a write of rD
        "adde r0, r6, r7",           // xo_138
        "subfze r0, r6",             // xo_200
        "lswi r31, r6, 8",           // loads r31 and wraps to r0
        "psq_lux f1, r0, r7, 0, 0",  // writes rA
    };
    for (const char* redefinition : redefinitions) {
        SCOPED_TRACE(redefinition);
        std::string source = fmt::format(R"(
    .text
entry:
    cmplwi r5, 5
    bgt default
    cmplwi cr1, r0, 2
    lis r4, table@ha
    addi r4, r4, table@l
    {}
    lwzx r0, r4, r0
    mtctr r0
dispatch:
    bctr
{}
table:
    .long case0, case1, case2, case3, case4, case5
)",
                                         redefinition, CaseBlocks(6));
        DISASSEMBLE_OR_SKIP(d, source);
        EXPECT_EQ(d.TargetsOf("dispatch"), d.Addresses({"case0", "case1", "case2", "case3", "case4", "case5"}));
    }
}

TEST(JumpTableDetector, ResolvesPositionIndependentBase) {
    // bl at A; mflr P; lwz X, d1(P); add P, P, X; lwz Rb, d2(P): P = A + 4 + word(A + 4 + d1),
    // the table base = word(P + d2).
    DISASSEMBLE_OR_SKIP(d, R"(
    .text
entry:
    cmplwi r0, 2
    bgt default
    bcl 20, 31, anchor
anchor:
    mflr r31
    lwz r5, offset - anchor(r31)
    add r31, r31, r5
    lwz r4, slot - got(r31)
    rlwinm r0, r0, 2, 0, 29
    lwzx r0, r4, r0
    mtctr r0
dispatch:
    bctr
case0: li r3, 0
    blr
case1: li r3, 1
    blr
case2: li r3, 2
    blr
default: li r3, -1
    blr
offset: .long got - anchor
got:    .long 0
slot:   .long table
table:  .long case2, case0, case1
)");
    EXPECT_EQ(d.TargetsOf("dispatch"), d.Addresses({"case2", "case0", "case1"}));
}

// Real switches as gcc -O2 compiles them for the 750: relative entries, and the sum of
// entry and base in a third register before mtctr; position-independent code (as a static
// C library has it) finds the table through its GOT pointer (bcl; mflr; addis; addi); a
// switch over every value of three bits has no compare, the mask bounds it; and a switch
// whose case 0 is tested apart compares the index with 0 between the bound and the load,
// a compare that is no bound. The expected
// targets are the labels gcc wrote into each table.
TEST(JumpTableDetector, ResolvesGccSwitches) {
    const char* source = R"(
__attribute__((noipa)) int sink(int v) { return v + 1; }
int dispatch(unsigned x) {
    switch (x) {
        case 0: return sink(11);
        case 1: return sink(22) + 1;
        case 2: return 7;
        case 3: return sink(x * 3);
        case 4: return sink(44) - 4;
        case 5: return 99;
        case 6: return sink(66);
        case 8: return sink(88) * 2;
        case 9: return -5;
        default: return -1;
    }
}
int masked(unsigned x) {
    switch (x & 7) {
        case 0: return sink(1); case 1: return 2; case 2: return sink(3) * 3; case 3: return sink(x);
        case 4: return -4; case 5: return sink(5) - 5; case 6: return 66; case 7: return sink(7) + 7;
    }
    return 0;
}
int bits(unsigned short m) {
    switch (m) {
        case 1: return sink(1);
        case 2: return sink(2);
        case 4: return sink(4);
        case 8: return sink(8);
        case 16: return sink(16);
        case 32: return sink(32);
        case 64: return sink(64);
        case 1024: return sink(1024);
        default: return 0;
    }
}
)";
    struct Case {
        const char* codeModel;
        const char* function;
        size_t table;  // gcc writes the tables in function order
        size_t entries;
    };
    const Case cases[] = {{"-fno-pic", "dispatch", 0, 10},
                          {"-fPIC", "dispatch", 0, 10},
                          {"-fno-pic", "masked", 1, 8},
                          {"-fPIC", "masked", 1, 8},
                          {"-fno-pic", "bits", 2, 33},
                          {"-fPIC", "bits", 2, 33}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.codeModel, c.function));
        auto assembly = test::CompileToAssembly(source, c.codeModel);
        if (!assembly) GTEST_SKIP() << "the PowerPC cross compiler is not installed";
        std::map<std::string, std::vector<std::string>> tables;  // table label -> case labels
        std::vector<std::string> order;
        std::regex entry(R"(\.long\s+(\.L\d+)-(\.L\d+))");
        for (auto it = std::sregex_iterator(assembly->begin(), assembly->end(), entry); it != std::sregex_iterator();
             ++it) {
            if (!tables.contains((*it)[2])) order.push_back((*it)[2]);
            tables[(*it)[2]].push_back((*it)[1]);
        }
        ASSERT_GT(order.size(), c.table);
        const std::vector<std::string>& caseLabels = tables[order[c.table]];
        ASSERT_EQ(caseLabels.size(), c.entries);

        auto code = test::AssembleAt(*assembly, kEntry);
        ProgramImage image = test::ImageWithText(kRamBase, kRamSize, kEntry, code->Bytes);
        uint32_t function = (*code)[c.function];
        auto instructions =
            PpcDisassembler::DisassembleFunctionCore(image, function, 8192, 0x10000, nullptr, nullptr, true);
        std::vector<uint32_t> expected;
        for (const std::string& label : caseLabels)
            if (std::find(expected.begin(), expected.end(), (*code)[label]) == expected.end())
                expected.push_back((*code)[label]);
        const PpcInstruction* bctr = nullptr;
        for (const PpcInstruction& instruction : **instructions)
            if (instruction.Mnemonic() == "bctr") bctr = &instruction;
        if (bctr == nullptr)
            for (const PpcInstruction& instruction : **instructions) ADD_FAILURE() << instruction.ToString();
        ASSERT_NE(bctr, nullptr);
        EXPECT_EQ(std::vector<uint32_t>(bctr->BranchTargets().begin(), bctr->BranchTargets().end()), expected);
        EXPECT_FALSE(bctr->IsIndirectExit());
    }
}

// A function whose map also names a label after its GOT set-up: the function's walk ends
// where it runs on into the label, and the walk from the label sees no set-up of r30, yet
// its switch is the function's, whose code before the label sets up the table's base.
// Without known entries the enclosing function is unknown and the label's walk keeps the
// dispatch unexplained.
TEST(JumpTableDetector, AnEntryInsideAFunctionKeepsTheTableBehindItsGotPointer) {
    FIXTURE_OR_SKIP(fixture, fmt::format(R"(
    .text
entry:
    stwu r1, -16(r1)
    mflr r0
    bcl 20, 31, anchor
anchor:
    stw r30, 8(r1)
    mflr r30
    addis r30, r30, (got - anchor)@ha
    addi r30, r30, (got - anchor)@l
    stw r0, 20(r1)
inner:
    cmplwi r3, 2
    bgt default
    lwz r10, slot - got(r30)
    slwi r3, r3, 2
    lwzx r9, r10, r3
    add r9, r9, r10
    mtctr r9
dispatch:
    bctr
{}
got:    .long 0
slot:   .long table
table:  .long case2 - table, case0 - table, case1 - table
)",
                                         CaseBlocks(3)));
    auto walk = [&](uint32_t from, const KnownFunctionEntries* known) {
        return *PpcDisassembler::DisassembleFunctionCore(fixture.Image(), from, 8192, 0x10000, known, nullptr, true);
    };
    const KnownFunctionEntries known{fixture["entry"], fixture["inner"]};
    const std::vector<uint32_t> cases = {fixture["case2"], fixture["case0"], fixture["case1"]};
    EXPECT_FALSE(Disassembled({fixture, walk(fixture["entry"], &known)}).Reached("inner"));
    EXPECT_EQ(Disassembled({fixture, walk(fixture["entry"], nullptr)}).TargetsOf("dispatch"), cases);
    Disassembled inner{fixture, walk(fixture["inner"], &known)};
    EXPECT_EQ(inner.TargetsOf("dispatch"), cases);
    EXPECT_FALSE(inner.Reached("anchor"));
    EXPECT_TRUE(Disassembled({fixture, walk(fixture["inner"], nullptr)}).At("dispatch").IsIndirectExit());
}

// A hand-written dispatch into unrolled blocks of 48 bytes, as a C library's multi-word
// shift has it: lr after a never-taken bltl, plus 16 and 32 times the index, through ctr.
// Every block start up to the next function is a target; without known entries the end
// of the function is unknown and nothing is resolved; an lr written between the bltl and
// the mflr leaves the base unknown.
std::string LinkRelativeDispatch(const std::string& beforeMflr) {
    return fmt::format(R"(
    .text
entry:
    mflr r9
    bltl never
base:
    slwi r10, r6, 4
    {}
    mflr r12
    add r10, r12, r10
    slwi r8, r6, 5
    add r10, r8, r10
    mtctr r10
    mtlr r9
dispatch:
    bctr
never:
    trap
    .skip 48 - (. - base)
block1: li r3, 1
    blr
    .skip 48 - (. - block1)
block2: li r3, 2
    blr
    .skip 48 - (. - block2)
block3: li r3, 3
    blr
    .skip 48 - (. - block3)
next_function:
    blr
)",
                       beforeMflr);
}

TEST(JumpTableDetector, ResolvesBranchesFromTheLinkRegisterAtTheirStride) {
    auto fixture = Fixture::Assemble(LinkRelativeDispatch(""));
    if (!fixture) GTEST_SKIP() << "the PowerPC cross toolchain is not installed";
    const KnownFunctionEntries known{(*fixture)["next_function"]};
    Disassembled d{*fixture, *fixture->Run(&known)};
    ASSERT_EQ(d.At("base").Address() - d.At("entry").Address(), 8u);
    EXPECT_EQ(d.TargetsOf("dispatch"), d.Addresses({"base", "block1", "block2", "block3"}));
    EXPECT_FALSE(d.At("dispatch").IsIndirectExit());
    for (const char* block : {"block1", "block2", "block3"}) EXPECT_TRUE(d.Reached(block));
    EXPECT_FALSE(d.Reached("next_function"));

    Disassembled unknownEnd{*fixture, *fixture->Run()};
    EXPECT_TRUE(unknownEnd.At("dispatch").IsIndirectExit());

    auto rewritten = Fixture::Assemble(LinkRelativeDispatch("mtlr r9"));
    const KnownFunctionEntries rewrittenKnown{(*rewritten)["next_function"]};
    Disassembled lost{*rewritten, *rewritten->Run(&rewrittenKnown)};
    EXPECT_TRUE(lost.At("dispatch").IsIndirectExit());
}

// The switch fixture program built with the guest toolchain (absolute table entries):
// each case calls its own function, so every table target is named by its callee.
TEST(JumpTableDetector, ResolvesTheSwitchFixtureProgram) {
#ifndef RECOMP_GUEST_PROGRAMS_DIR
    GTEST_SKIP() << "guest programs are not built";
#else
    std::string dir = RECOMP_GUEST_PROGRAMS_DIR;
    DolFile dol = DolFile::Load(dir + "/switch_fixture.dol");
    FunctionMap map = FunctionMap::Load(dir + "/switch_fixture.map");
    ProgramImage image = ProgramImageBuilder::Build(dol, 0x80000000, 0x01800000);
    std::map<std::string, uint32_t> functions;
    for (const auto& [address, name] : map.NamesByAddress()) functions[name] = address;
    KnownFunctionEntries known(map.Addresses().begin(), map.Addresses().end());

    auto instructions =
        PpcDisassembler::DisassembleFunctionCore(image, functions.at("dispatch"), 8192, 0x10000, &known, nullptr, true);
    const std::vector<PpcInstruction>& list = **instructions;
    auto bctr = std::find_if(list.begin(), list.end(), [](const PpcInstruction& i) { return i.Mnemonic() == "bctr"; });
    ASSERT_NE(bctr, list.end());
    EXPECT_FALSE(bctr->IsIndirectExit());

    std::vector<uint32_t> calledFromCase;
    for (uint32_t target : bctr->BranchTargets()) {
        auto at = std::find_if(list.begin(), list.end(), [&](const PpcInstruction& i) { return i.Address() == target; });
        ASSERT_NE(at, list.end()) << "case not reached";
        auto call = std::find_if(at, list.end(), [](const PpcInstruction& i) { return i.IsLinkBranch(); });
        ASSERT_NE(call, list.end());
        calledFromCase.push_back(call->BranchTargets()[0]);
    }
    std::vector<uint32_t> expected;
    for (const char* callee : {"case_zero", "case_one", "case_two", "case_three", "case_four", "case_five", "case_six",
                               "case_seven"})
        expected.push_back(functions.at(callee));
    EXPECT_EQ(calledFromCase, expected);
#endif
}

}  // namespace
}  // namespace recomp
