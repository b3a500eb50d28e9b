#include <gtest/gtest.h>

#include "CodegenTestSupport.h"
#include "codegen/paired/PairedFlowStates.h"
#include "ir/IrResolvedInstructions.h"
#include "native/IGuestFunctionAbiProvider.h"

namespace recomp {
namespace {

using namespace test;

IrInstructionPtr PsqLoad(std::string destination) {
    return std::make_shared<IrResolvedPsqLoad>(std::move(destination), "range", R("r3"), 0, 0u, 0u, std::nullopt, false);
}

// A callee at 0x80009000 that takes f2 as a scalar float argument, and one at 0x8000A000
// that leaves pairs in f4 and f5.
class TakesF2 : public IGuestFunctionAbiProvider {
public:
    bool TryGetGuestFunctionAbi(std::string_view target, SharedGuestFunctionAbi& abi) const override {
        if (target == "0x8000A000") {
            abi = std::make_shared<GuestFunctionAbi>(std::vector<std::string>{}, false, false, std::vector<std::string>{},
                                                     0x30u);
            return true;
        }
        if (target != "0x80009000") return false;
        abi = std::make_shared<GuestFunctionAbi>(std::vector<std::string>{"f2"}, false, false,
                                                 std::vector<std::string>{"f2"});
        return true;
    }
};

IgnoreCaseSet Names(std::initializer_list<const char*> names) {
    IgnoreCaseSet set;
    for (const char* name : names) set.insert(name);
    return set;
}

PairedFlowStateMaps Solve(const IrFunction& f, const IGuestFunctionAbiProvider* abi = nullptr) {
    return PairedFlowStates::ComputePairedFlowStates(f, *IrCfg::Build(f), abi);
}

TEST(PairedFlowStates, PairedOnlyWhereEveryPredecessorLeavesItPaired) {
    IrFunction f = Function({
        Block("entry", {PsqLoad("f1_1"), PsqLoad("f2_1"), Branch("left", "right")}),
        Block("left", {Assign("f3_1", R("f1_1")), Assign("f4_1", C(0)), Jump("join")}),
        Block("right", {Binary("f2_2", R("f2_1"), R("f2_1"), "fadd"), Jump("join")}),
        Block("join", {Branch("join", "exit")}),  // its own back edge does not count
        Block("exit", {Return()}),
        Block("dead", {Jump("exit")}),
    });
    PairedFlowStateMaps maps = Solve(f);
    EXPECT_EQ(maps.In.at("entry"), Names({}));
    EXPECT_EQ(maps.Out.at("entry"), Names({"f1", "f2"}));
    EXPECT_EQ(maps.Out.at("left"), Names({"f1", "f2", "f3"}));
    EXPECT_EQ(maps.Out.at("right"), Names({"f1"}));
    EXPECT_EQ(maps.In.at("JOIN"), Names({"f1"}));
    // "dead" has no predecessor, so it starts empty; "exit" meets it and "join".
    EXPECT_EQ(maps.In.at("dead"), Names({}));
    EXPECT_EQ(maps.In.at("exit"), Names({}));
}

TEST(PairedFlowStates, GuestCallsLeaveF1AndScalarArgumentsScalar) {
    TakesF2 abi;
    IrFunction f = Function({Block("entry", {PsqLoad("f1_1"), PsqLoad("f2_1"), PsqLoad("f3_1"),
                                             Call("", "0x80009000", {R("f2_1"), R("f3_1")}), Return()})});
    EXPECT_EQ(Solve(f, &abi).Out.at("entry"), Names({"f3"}));
    EXPECT_EQ(Solve(f).Out.at("entry"), Names({"f2", "f3"})) << "no ABI facts: only f1 is cleared";
    IrFunction pairs = Function({Block("entry", {PsqLoad("f3_1"), Call("", "0x8000A000", {}), Return()})});
    EXPECT_EQ(Solve(pairs, &abi).Out.at("entry"), Names({"f3", "f4", "f5"})) << "the pairs the callee leaves";

    IrFunction helpers = Function({Block("entry", {Call("f5_1", "PPC_PsAdd", {R("f6"), R("f7")}),
                                                   Call("f6_1", "PPC_Fadds", {R("f6"), R("f7")}), Return()})});
    EXPECT_EQ(Solve(helpers).Out.at("entry"), Names({"f5"}));
}

TEST(PairedFlowStates, PhisArePairedWhenEveryIncomingValueIs) {
    IrFunction f = Function({
        Block("entry", {PsqLoad("f1_1"), Branch("a", "b")}),
        Block("a", {Jump("join")}),
        Block("b", {Assign("f1_2", C(1)), Jump("join")}),
        Block("join", {Phi("f1_3", {{"a", "f1_1"}, {"b", "f1_2"}}), Phi("f2_3", {{"a", "f1_1"}, {"b", "f1_1"}}),
                       Return()}),
    });
    PairedFlowStateMaps maps = Solve(f);
    EXPECT_EQ(maps.Out.at("join"), Names({}));
    IrFunction both = Function({
        Block("entry", {PsqLoad("f1_1"), Branch("a", "b")}),
        Block("a", {Jump("join")}),
        Block("b", {Jump("join")}),
        Block("join", {Phi("f4_3", {{"a", "f1_1"}, {"b", "f1_1"}}), Return()}),
    });
    EXPECT_EQ(Solve(both).Out.at("join"), Names({"f1", "f4"}));
}

// A sum carried around a loop from a register that a scalar load set: the loop's phi is read
// only by paired helpers, so it is paired on entry and the entering edge converts, instead
// of the back edge making it scalar and dropping ps1 on every pass. Read as a scalar too, it
// stays scalar at the merge, as before.
TEST(PairedFlowStates, APhiReadOnlyAsPairedIsPairedWhereSomeIncomingValueIs) {
    const auto phi = [] { return Phi("f4_2", {{"entry", "f4_1"}, {"loop", "f4_3"}}); };
    const auto sum = [] { return Call("f4_3", "PPC_PsAdd", {R("f4_2"), R("f1_1"), R("f4_2")}); };
    IrFunction selfLoop = Function({
        Block("entry", {Load("f4_1", "r3", 0), PsqLoad("f1_1"), Jump("loop")}),
        Block("loop", {phi(), sum(), Branch("loop", "exit")}),
        Block("exit", {Return()}),
    });
    PairedFlowStateMaps self = Solve(selfLoop);
    EXPECT_EQ(self.Out.at("entry"), Names({"f1"}));
    EXPECT_EQ(self.In.at("loop"), Names({"f1", "f4"}));
    EXPECT_EQ(self.Out.at("loop"), Names({"f1", "f4"}));

    IrFunction alsoScalar = Function({
        Block("entry", {Load("f4_1", "r3", 0), PsqLoad("f1_1"), Jump("loop")}),
        Block("loop", {phi(), sum(), Binary("f5_1", R("f4_2"), R("f4_2"), "fadd"), Branch("loop", "exit")}),
        Block("exit", {Return()}),
    });
    EXPECT_EQ(Solve(alsoScalar).In.at("loop"), Names({"f1"}));

    // The same through a latch block of its own.
    IrFunction twoBlocks = Function({
        Block("entry", {Load("f4_1", "r3", 0), PsqLoad("f1_1"), Jump("head")}),
        Block("head", {Phi("f4_2", {{"entry", "f4_1"}, {"latch", "f4_3"}}),
                       Call("f4_3", "PPC_PsAdd", {R("f4_2"), R("f1_1"), R("f4_2")}), Jump("latch")}),
        Block("latch", {Branch("head", "exit")}),
        Block("exit", {Return()}),
    });
    EXPECT_EQ(Solve(twoBlocks).In.at("head"), Names({"f1", "f4"}));
}

// The same loop entered with a double (lfd): made a pair on the entering edge it would be
// rounded to single, so the phi keeps the form each edge brings, where the block writes the
// register before it can leave or call. A single (lfs) becomes a pair exactly and keeps
// the static conversion; so does a phi whose register the block leaves or passes to a call
// unwritten.
TEST(PairedFlowStates, ALoopPhiEnteredWithADoubleKeepsTheFormOfItsEdge) {
    struct Case {
        const char* name;
        IrInstructionPtr entering;
        std::vector<IrInstructionPtr> body;
        bool merged;
    };
    const auto phi = [] { return Phi("f4_2", {{"entry", "f4_1"}, {"loop", "f4_3"}}); };
    const auto sum = [] { return Call("f4_3", "PPC_PsAdd", {R("f4_2"), R("f1_1"), R("f4_2")}); };
    const Case cases[] = {
        {"lfd", Load("f4_1", "r3", 0, 8), {phi(), sum()}, true},
        {"double arithmetic", Call("f4_1", "PPC_Fadd", {R("f5_1"), R("f5_1"), R("f4_0")}), {phi(), sum()}, true},
        {"lfs", Load("f4_1", "r3", 0, 4), {phi(), sum()}, false},
        {"fadds", Call("f4_1", "PPC_Fadds", {R("f5_1"), R("f5_1"), R("f4_0")}), {phi(), sum()}, false},
        {"frsp", Binary("f4_1", R("f5_1"), C(0), "frsp"), {phi(), sum()}, false},
        {"a call before the write", Load("f4_1", "r3", 0, 8), {phi(), Call("", "0x80009000"), sum()}, false},
        {"stored, not written",
         Load("f4_1", "r3", 0, 8),
         {Phi("f4_2", {{"entry", "f4_1"}, {"loop", "f4_2"}}),
          std::make_shared<IrResolvedPsqStore>("range", R("r3"), 0, R("f4_2"), 0u, 0u, std::nullopt, false)},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<IrInstructionPtr> loop = c.body;
        loop.push_back(Branch("loop", "exit"));
        IrFunction f = Function({
            Block("entry", {c.entering, PsqLoad("f1_1"), Jump("loop")}),
            IrBasicBlock("loop", std::make_shared<const std::vector<IrInstructionPtr>>(std::move(loop))),
            Block("exit", {Return()}),
        });
        PairedFlowStateMaps maps = Solve(f);
        EXPECT_EQ(maps.MergedForms.contains("loop"), c.merged);
        EXPECT_EQ(maps.MergedFormValues.contains("f4_2"), c.merged);
        if (c.merged) {
            EXPECT_EQ(maps.MergedForms.at("loop"), Names({"f4"}));
        }
    }
}

}  // namespace
}  // namespace recomp
