/*
 * Tests how register contracts spread from callees to callers over a whole program, and how
 * functions are grouped into call-graph components. Small programs are built as maps from address
 * to IR, handed over through a GuestFunctionSource and analysed; results are checked field by
 * field or as the text made by Dump(). Several tests vary how the analyser is fed and run, with IR
 * kept or fetched again, locals and prepared functions given or not, and one or more workers, and
 * expect the same result. DirectCallees is checked on its own at the end.
 */
#include <gtest/gtest.h>

#include <map>

#include "IrTestBuilder.h"
#include "analysis/CanonicalIrStore.h"
#include "analysis/GuestAbiContractAnalyzer.h"
#include "analysis/GuestAbiInterproceduralAnalyzer.h"
#include "core/TranslatorError.h"

namespace recomp {
namespace {

using namespace test;

// Pads to eight upper-case digits, so 0x200 becomes 0x00000200; the programs below use this form
// for their call targets.
std::string Address(uint32_t address) { return fmt::format("0x{:08X}", address); }

using Components = std::vector<std::vector<uint32_t>>;

// Passes true for the materialize argument and defaults to one worker, so tests that are not about
// modes or threads run serially.
GuestAbiInterproceduralResult RunWhole(const std::map<uint32_t, IrFunction>& functions,
                                  const GuestAbiContractMap* known = nullptr, std::optional<int> degree = 1) {
    return GuestAbiInterproceduralAnalyzer::Analyze(GuestFunctionSource::FromMap(functions), known, true, degree);
}

TEST(GuestAbiInterproceduralAnalyzer, EmptyProgram) {
    GuestAbiInterproceduralResult result = RunWhole({});
    EXPECT_TRUE(result.Contracts.empty());
    EXPECT_TRUE(result.StronglyConnectedComponents.empty());
}

TEST(GuestAbiInterproceduralAnalyzer, ContractsFlowUpACallChain) {
    // c reads r7 and writes r9; b calls c; a calls b and then reads r9.
    std::map<uint32_t, IrFunction> functions{
        {0x100, Function({Block("0x100", {Call("", Address(0x200)), Assign("r3", R("r9")), Return()})})},
        {0x200, Function({Block("0x200", {Call("", Address(0x300)), Return()})})},
        {0x300, Function({Block("0x300", {Assign("r9", R("r7")), Call("", "OSSystemCall"), Return()})})},
    };
    GuestAbiInterproceduralResult result = RunWhole(functions);
    const GuestAbiContract& a = result.Contracts.at(0x100);
    // OSSystemCall makes 0x300 read the whole register file, so single bits are picked out here.
    // r7 has to reach 0x100 through two calls, and r9 is written by 0x300 before control is back
    // in 0x100.
    EXPECT_EQ(a.GprReadBeforeWriteMask & (1u << 7), 1u << 7);
    EXPECT_EQ(a.GprDefiniteWriteMask & (1u << 9), 1u << 9);
    EXPECT_EQ(static_cast<uint32_t>(a.BoundaryFlags), 15u);
    EXPECT_EQ(*a.DirectCallTargets, std::vector<uint32_t>{0x200});
    // The local contract of a knows nothing of c.
    EXPECT_EQ(GuestAbiContractAnalyzer::Analyze(functions.at(0x100)).GprReadBeforeWriteMask, 1u << 9);
    // No call leads back to a caller, so each function is a component of its own.
    EXPECT_EQ(result.StronglyConnectedComponents, (Components{{0x100}, {0x200}, {0x300}}));
}

// Declared here because the next test compares results as text; the body stands after
// WideProgram().
std::string Dump(const GuestAbiInterproceduralResult& result);

// The first iteration works from the callees' local contracts: 0x200 learns of r7 and r9 from
// 0x300, but 0x100 still sees a 0x200 that touches nothing. Only the second iteration carries r7
// and r9 on to 0x100.
TEST(GuestAbiInterproceduralAnalyzer, OnlyCallersOfChangedFunctionsAreAnalysedAgain) {
    std::map<uint32_t, IrFunction> functions{
        {0x100, Function({Block("0x100", {Call("", Address(0x200)), Assign("r3", R("r9")), Return()})})},
        {0x200, Function({Block("0x200", {Call("", Address(0x300)), Return()})})},
        {0x300, Function({Block("0x300", {Assign("r9", R("r7")), Return()})})},
    };
    GuestAbiContractMap local;
    GuestAbiInterproceduralAnalyzer::PreparedFunctions prepared;
    for (const auto& [address, function] : functions) {
        // Both maps are keyed by function address and must cover just the program's functions. The
        // local contract is made from the prepared form, so the IR is walked once for the two.
        prepared.emplace(address, GuestAbiContractAnalyzer::Prepare(function));
        local.emplace(address, GuestAbiContractAnalyzer::Analyze(prepared.at(address)));
    }
    std::string expected;
    auto count = [&](bool materialize, bool handOver) {
        size_t fetches = 0;
        GuestFunctionSource source = GuestFunctionSource::FromMap(functions);
        // Wraps the real source to count its fetches. The counter is a plain size_t captured by
        // reference, which is why the analysis below runs at degree 1: with more workers the
        // increments would race.
        GuestFunctionSource counted{source.Addresses, [&](uint32_t address) {
                                        ++fetches;
                                        return source.Fetch(address);
                                    }};
        GuestAbiInterproceduralResult result = GuestAbiInterproceduralAnalyzer::Analyze(
            counted, nullptr, materialize, 1, handOver ? &local : nullptr, handOver ? &prepared : nullptr);
        // The first run sets the reference text, and each later mode has to reproduce it, so fewer
        // fetches cannot be bought with a different result.
        if (expected.empty()) expected = Dump(result);
        EXPECT_EQ(Dump(result), expected) << materialize << handOver;
        return fetches;
    };
    // With materialize on, one fetch per function serves the locals, the callee scan and the
    // iterations alike.
    EXPECT_EQ(count(true, false), 3u);
    // Locals and callees (3 + 3), the first iteration over all (3), then only 0x100: the
    // first iteration changed 0x200 alone, and 0x300 never changes.
    EXPECT_EQ(count(false, false), 10u);
    // Handed the prepared functions, the iterations read no IR in either mode: only the
    // callees are looked for.
    EXPECT_EQ(count(true, true), 3u);
    EXPECT_EQ(count(false, true), 3u);
}

TEST(GuestAbiInterproceduralAnalyzer, KnownContractsAndComponents) {
    GuestAbiContract native;
    native.GprReadBeforeWriteMask = 1u << 20;
    native.BoundaryFlags = GuestCallBoundaryFlags::CanSwitchThreads;
    // Claims that every register is read, for an address that is also in the program. Were it
    // used, the read masks below would be all ones instead of bit 20 alone.
    GuestAbiContract stale;
    stale.GprReadBeforeWriteMask = 0xFFFFFFFFu;
    GuestAbiContractMap known{{0x900, native}, {0x300, stale}};

    std::map<uint32_t, IrFunction> functions{
        // 0x100 and 0x200 call each other; 0x300 calls itself and the native 0x900.
        {0x100, Function({Block("0x100", {Call("", Address(0x200)), Return()})})},
        {0x200, Function({Block("0x200", {Call("", Address(0x100)), Call("", Address(0x300)), Return()})})},
        {0x300, Function({Block("0x300", {Call("", Address(0x900)), Call("", Address(0x300)), Return()})})},
    };
    GuestAbiInterproceduralResult result = RunWhole(functions, &known);
    EXPECT_EQ(result.Contracts.size(), 3u);
    // The analysed 0x300 replaces the known contract for its address.
    EXPECT_EQ(result.Contracts.at(0x300).GprReadBeforeWriteMask, 1u << 20);
    // The need for r20 travels from 0x900 through 0x300 and 0x200 to 0x100, and the thread-switch
    // flag takes the same way.
    EXPECT_EQ(result.Contracts.at(0x100).GprReadBeforeWriteMask, 1u << 20);
    EXPECT_EQ(result.Contracts.at(0x100).BoundaryFlags, GuestCallBoundaryFlags::CanSwitchThreads);
    // The native address is a target but no graph node.
    EXPECT_EQ(*result.Contracts.at(0x300).DirectCallTargets, (std::vector<uint32_t>{0x300, 0x900}));
    // Mutual calls merge 0x100 and 0x200, while calling itself leaves 0x300 alone in its
    // component.
    EXPECT_EQ(result.StronglyConnectedComponents, (Components{{0x100, 0x200}, {0x300}}));
}

TEST(GuestAbiInterproceduralAnalyzer, LocalContractsMustMatch) {
    std::map<uint32_t, IrFunction> functions{
        {0x100, Function({Block("0x100", {Return()})})},
        {0x200, Function({Block("0x200", {Return()})})},
    };
    auto run = [&](const GuestAbiContractMap& local) {
        return GuestAbiInterproceduralAnalyzer::Analyze(GuestFunctionSource::FromMap(functions), nullptr, false, 1,
                                                        &local);
    };
    auto expectError = [&](const GuestAbiContractMap& local, const std::string& message) {
        try {
            run(local);
            // Reached only if run() returned normally; without it a missing error would pass
            // unnoticed.
            ADD_FAILURE() << "no error for " << message;
        } catch (const TranslatorError& error) {
            EXPECT_EQ(error.Kind(), ErrorKind::InvalidArgument);
            EXPECT_EQ(error.what(), message);
            EXPECT_EQ(error.Subject(), "localContracts");
        }
    };
    GuestAbiContract empty;
    // A short and a long map both fail on the number of entries. The third has the right number,
    // so only looking up each address finds that 0x200 is missing.
    expectError({{0x100, empty}}, "Local contracts must match the function addresses.");
    expectError({{0x100, empty}, {0x200, empty}, {0x300, empty}}, "Local contracts must match the function addresses.");
    expectError({{0x100, empty}, {0x300, empty}}, "Missing local contract for 0x00000200.");

    // These locals match the program, so the error has to come from the prepared functions.
    // Default-constructed ones will do, since the cases differ only in their addresses.
    const GuestAbiContractMap local{{0x100, empty}, {0x200, empty}};
    const GuestAbiContractAnalyzer::Prepared none;
    for (const auto& [prepared, message] :
         std::vector<std::pair<GuestAbiInterproceduralAnalyzer::PreparedFunctions, std::string>>{
             {{{0x100, none}}, "Prepared functions must match the function addresses."},
             {{{0x100, none}, {0x300, none}}, "Missing prepared function 0x00000200."}}) {
        try {
            GuestAbiInterproceduralAnalyzer::Analyze(GuestFunctionSource::FromMap(functions), nullptr, true, 1, &local,
                                                     &prepared);
            ADD_FAILURE() << "no error for " << message;
        } catch (const TranslatorError& error) {
            EXPECT_EQ(error.what(), message);
            EXPECT_EQ(error.Subject(), "prepared");
        }
    }

    // Given local contracts are only the starting point: the first iteration re-analyses
    // every function.
    GuestAbiContract wrong;
    wrong.GprPossibleWriteMask = 0xF0;
    // Functions that only return touch no register, so the seeded r4 to r7 (0xF0) must be gone.
    // Equality also requires the shared empty target list, because contracts compare their lists
    // by identity.
    GuestAbiInterproceduralResult result = run({{0x100, wrong}, {0x200, wrong}});
    EXPECT_EQ(result.Contracts.at(0x100), GuestAbiContract{});
}

// A wide program: a binary tree of callers over leaves that write distinct registers, with
// a few back edges for cycles; the contracts must not depend on the thread count.
std::map<uint32_t, IrFunction> WideProgram() {
    std::map<uint32_t, IrFunction> functions;
    const uint32_t count = 300;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t address = 0x80000000u + 0x100u * i;
        std::vector<IrInstructionPtr> body;
        // Function i calls 2i + 1 and 2i + 2 as long as those are below count: 0 calls 1 and 2,
        // 149 calls only 299, and 150 to 299 have no children.
        if (2 * i + 1 < count) body.push_back(Call("", Address(0x80000000u + 0x100u * (2 * i + 1))));
        if (2 * i + 2 < count) body.push_back(Call("", Address(0x80000000u + 0x100u * (2 * i + 2))));
        // Indices 5, 42, 79 and so on get one more call, outside the tree pattern, to i / 3: 42
        // calls 14.
        if (i % 37 == 5) body.push_back(Call("", Address(0x80000000u + 0x100u * (i / 3))));
        // Register numbers wrap at 32, so the leaves together write all of r0 to r31. Function 5,
        // for example, sets r5 from f3, as 35 % 32 is 3.
        body.push_back(Assign(fmt::format("r{}", i % 32), R(fmt::format("f{}", (i * 7) % 32))));
        if (i % 53 == 0) body.push_back(Call("", "PPC_Addco"));
        body.push_back(Return());
        auto block = IrBasicBlock(Address(address), std::make_shared<const std::vector<IrInstructionPtr>>(body));
        functions.emplace(address, Function({block}));
    }
    return functions;
}

// Sorts the contracts by address first, so the text does not depend on the iteration order of the
// result map. Components are printed in the order they come, so a change in their order shows up
// as a difference. Text is compared because operator== would tell apart equal target lists made by
// separate runs.
std::string Dump(const GuestAbiInterproceduralResult& result) {
    std::map<uint32_t, std::string> ordered;
    for (const auto& [address, contract] : result.Contracts) ordered.emplace(address, ToString(contract));
    std::string text;
    for (const auto& [address, contract] : ordered) text += fmt::format("{:08X} {}\n", address, contract);
    for (const auto& component : result.StronglyConnectedComponents) text += fmt::format("{}\n", fmt::join(component, " "));
    return text;
}

TEST(GuestAbiInterproceduralAnalyzer, SameResultAtAnyDegreeAndMode) {
    std::map<uint32_t, IrFunction> functions = WideProgram();
    // The one-worker run is the reference for every other degree and mode in this test.
    std::string serial = Dump(RunWhole(functions, nullptr, 1));
    EXPECT_EQ(Dump(RunWhole(functions, nullptr, 8)), serial);
    EXPECT_EQ(Dump(RunWhole(functions, nullptr, std::nullopt)), serial);

    // Bounded mode over the canonical store, decoding on every access, with given locals.
    auto store = std::make_shared<CanonicalIrStore>();
    std::vector<uint32_t> addresses;
    GuestAbiContractMap local;
    GuestAbiInterproceduralAnalyzer::PreparedFunctions prepared;
    for (const auto& [address, function] : functions) {
        store->Put(address, function);
        addresses.push_back(address);
        // The locals come from the functions as built, not as read back from the store, so the
        // comparison also shows that the round trip through the store keeps what the analysis
        // looks at.
        local.emplace(address, GuestAbiContractAnalyzer::Analyze(function));
        prepared.emplace(address, GuestAbiContractAnalyzer::Prepare(function));
    }
    CanonicalIrDictionary dictionary(store, addresses);
    GuestAbiInterproceduralResult bounded = GuestAbiInterproceduralAnalyzer::Analyze(
        GuestFunctionSource::FromDictionary(dictionary), nullptr, false, 4, &local);
    EXPECT_EQ(Dump(bounded), serial);
    // Handed the prepared functions as well, in either mode.
    for (bool materialize : {false, true})
        EXPECT_EQ(Dump(GuestAbiInterproceduralAnalyzer::Analyze(GuestFunctionSource::FromDictionary(dictionary), nullptr,
                                                                materialize, 4, &local, &prepared)),
                  serial);
    // The root reaches every leaf, so it may write every register a leaf writes.
    EXPECT_EQ(RunWhole(functions).Contracts.at(0x80000000u).GprPossibleWriteMask, 0xFFFFFFFFu);
}

// Each function's analysed callees once, in order of first call; the per-worker scratch
// set carries nothing from one function or one scan to the next.
TEST(GuestAbiInterproceduralAnalyzer, DirectCalleesOncePerFunctionInCallOrder) {
    const std::vector<IrFunction> functions = {
        Function({Block(Address(0x100), {Call("", Address(0x300)), Call("", Address(0x200)), Call("", Address(0x300)),
                                         Call("", "PPC_Mftb"), Call("", Address(0x999)), Return()})}),
        Function({Block(Address(0x200), {Call("", Address(0x200)), Return()})}),
        Function({Block(Address(0x300), {Call("", Address(0x100)), Call("", Address(0x300)), Return()})}),
    };
    // Results are indices from this map, not addresses, and a target without an entry is left out.
    // For function 0 the calls give 2 for 0x300, then 1 for 0x200; the repeated 0x300, the
    // PPC_Mftb helper and 0x999 add nothing.
    const std::unordered_map<uint32_t, uint32_t> indexOf = {{0x100, 0}, {0x200, 1}, {0x300, 2}};
    auto fetch = [&](size_t i) { return functions[i]; };
    const std::vector<std::vector<uint32_t>> expected = {{2, 1}, {1}, {0, 2}};
    // Degree 1 stands here twice so that a second scan follows the first under the same
    // conditions; a mark left over in the scratch set would make callees vanish from the later
    // result.
    for (std::optional<int> degree : {std::optional<int>(1), std::optional<int>(1), std::optional<int>(4)})
        EXPECT_EQ(GuestAbiInterproceduralAnalyzer::DirectCallees(functions.size(), fetch, indexOf, degree), expected);
    // A smaller scan on the same thread afterwards sees only its own calls.
    EXPECT_EQ(GuestAbiInterproceduralAnalyzer::DirectCallees(1, [&](size_t) { return functions[2]; }, {{0x100, 0}}, 1),
              (std::vector<std::vector<uint32_t>>{{0}}));
}

}  // namespace
}  // namespace recomp
