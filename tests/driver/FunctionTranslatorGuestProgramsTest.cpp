// Every function of the sample guest programs (built from tests/guest_programs by the
// cross toolchain) goes through disassembly, blocks, lifting and linear IR assembly with
// unsupported instructions refused; two small functions' IR is kept as golden text.
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "analysis/GoldenFile.h"
#include "core/IndexedParallel.h"
#include "driver/FunctionTranslator.h"
#include "driver/TranslationTargetDiscovery.h"
#include "guest/DolFile.h"
#include "guest/FunctionMap.h"
#include "ir/IrInstructions.h"
#include "lift/LiftTestSupport.h"

namespace recomp {
namespace {

#ifdef RECOMP_GUEST_PROGRAMS_DIR

struct GuestProgram {
    std::shared_ptr<const ProgramImage> Image;
    FunctionMap Map;
    std::shared_ptr<const KnownFunctionEntries> Entries;
};

GuestProgram LoadProgram(const std::string& name) {
    DolFile dol = DolFile::Load(fmt::format("{}/{}.dol", RECOMP_GUEST_PROGRAMS_DIR, name));
    auto image = std::make_shared<const ProgramImage>(ProgramImageBuilder::Build(dol, 0x80000000, 0x01800000));
    FunctionMap map = FunctionMap::Load(fmt::format("{}/{}.map", RECOMP_GUEST_PROGRAMS_DIR, name));
    auto entries = std::make_shared<const KnownFunctionEntries>(map.Addresses().begin(), map.Addresses().end());
    return {std::move(image), std::move(map), std::move(entries)};
}

std::string Text(const IrFunction& function) {
    std::string text;
    for (const std::string& line : test::Notation(function)) text += line + "\n";
    return text;
}

TEST(FunctionTranslatorGuestPrograms, EveryMappedFunctionLifts) {
    // The small program is plain 750 code. The glibc + libstdc++ one also holds routines
    // for other processors (AltiVec setjmp, transactional lock elision) that glibc selects
    // at run time; only those routines may keep traps, and no function that only runs on
    // into one of them (as __lll_elision_init does after its call of __stack_chk_fail).
    for (auto [name, allowUnsupported] : {std::pair{"small", false}, std::pair{"large", true}}) {
        SCOPED_TRACE(name);
        GuestProgram program = LoadProgram(name);
        ASSERT_GT(program.Map.Addresses().size(), 10u);
        FunctionTranslator translator(program.Image);
        TranslationOptions options;
        options.KnownFunctionEntryPoints = program.Entries;
        options.AllowUnsupportedInstructions = allowUnsupported;
        size_t returnBlocks = 0;
        std::set<std::string> traps;
        for (uint32_t entry : program.Map.Addresses()) {
            SCOPED_TRACE(fmt::format("0x{:08X} {}", entry, program.Map.NameOf(entry).value_or("")));
            try {
                auto linear = translator.BuildLinearIr(entry, options);
                ASSERT_TRUE(linear.Function);
                for (const IrBasicBlock& block : *linear.Function->Blocks()) {
                    if (block.Label() == "return") ++returnBlocks;
                    for (const IrInstructionPtr& instruction : *block.Instructions())
                        if (instruction->Is<IrUndefined>()) traps.insert(program.Map.NameOf(entry).value_or(""));
                }
            } catch (const TranslatorError& error) {
                ADD_FAILURE() << ToString(error.Kind()) << ": " << error.what();
            }
        }
        // The label check held over real conditional returns.
        EXPECT_GT(returnBlocks, 0u);
        if (allowUnsupported)
            EXPECT_EQ(traps, (std::set<std::string>{"__lll_lock_elision", "__lll_unlock_elision", "__vmx__longjmp",
                                                    "__vmx__sigsetjmp"}));
        else
            EXPECT_TRUE(traps.empty());
    }
}

TEST(FunctionTranslatorGuestPrograms, SmallFunctionsAsGoldenText) {
    GuestProgram program = LoadProgram("small");
    FunctionTranslator translator(program.Image);
    TranslationOptions options;
    options.KnownFunctionEntryPoints = program.Entries;
    // A conditional return, and paired singles with a GQR write and quantized loads.
    for (const char* name : {"clamp_visit", "ps_dot2"}) {
        SCOPED_TRACE(name);
        std::optional<uint32_t> entry;
        for (const auto& [address, mapped] : program.Map.NamesByAddress())
            if (mapped == name) entry = address;
        ASSERT_TRUE(entry);
        auto linear = translator.BuildLinearIr(*entry, options);
        ASSERT_TRUE(linear.Function);
        test::ExpectGolden(fmt::format("lift/small_{}.txt", name), Text(*linear.Function));
    }
}

// Discovery with leaf inlining over every mapped function, once on one thread and once on
// many over one shared translator (and so one shared memo): the same callees are spliced.
TEST(FunctionTranslatorGuestPrograms, DiscoveryInlinesTheSameLeavesAtAnyThreadCount) {
    for (const char* name : {"small", "large"}) {
        SCOPED_TRACE(name);
        GuestProgram program = LoadProgram(name);
        TranslationOptions options;
        options.KnownFunctionEntryPoints = program.Entries;
        options.AllowUnsupportedInstructions = true;
        std::vector<uint32_t> entries(program.Map.Addresses().begin(), program.Map.Addresses().end());
        auto discover = [&](int32_t threads) {
            FunctionTranslator translator(program.Image);
            std::vector<std::pair<int32_t, int32_t>> inlined(entries.size());
            IndexedParallel::For(static_cast<int32_t>(entries.size()), LoopOptions{threads}, [&](int32_t i) {
                FunctionDiscoveryResult result = translator.Discover(entries[static_cast<size_t>(i)], &options);
                inlined[static_cast<size_t>(i)] = {result.Metrics->InlinedCallSites,
                                                   result.Metrics->InlinedGuestInstructions};
            });
            return inlined;
        };
        auto sequential = discover(1);
        EXPECT_EQ(discover(8), sequential);
        int32_t sites = 0;
        for (auto [count, guest] : sequential) sites += count;
        EXPECT_GT(sites, 0);
    }
}

// Over the small program's compiler output every call, tail branch and code pointer that
// discovery finds is the entry of a mapped function, and following them from the entry
// point reaches main. (In the large one, address constants such as the RAM base also pass
// the callback tests, as they may.)
TEST(FunctionTranslatorGuestPrograms, DiscoveredTargetsAreMappedFunctions) {
    for (const char* name : {"small"}) {
        SCOPED_TRACE(name);
        GuestProgram program = LoadProgram(name);
        auto dol = std::make_shared<const DolFile>(DolFile::Load(fmt::format("{}/{}.dol", RECOMP_GUEST_PROGRAMS_DIR, name)));
        TranslationTargetDiscovery discovery([&] { return dol; }, [&] { return program.Image; });
        FunctionTranslator translator(program.Image);
        TranslationOptions options;
        options.KnownFunctionEntryPoints = program.Entries;
        options.AllowUnsupportedInstructions = true;
        std::set<uint32_t> seen{dol->EntryPoint()};
        std::vector<uint32_t> wave{dol->EntryPoint()};
        std::set<uint32_t> unmapped;
        while (!wave.empty()) {
            std::vector<uint32_t> next;
            for (uint32_t entry : wave)
                for (uint32_t target : discovery.DiscoverDiscoveryTranslationTargets(translator.Discover(entry, &options))) {
                    if (!program.Entries->contains(target)) unmapped.insert(target);
                    else if (seen.insert(target).second) next.push_back(target);
                }
            wave = std::move(next);
        }
        EXPECT_TRUE(unmapped.empty()) << fmt::format("0x{:08X}", *unmapped.begin());
        std::set<std::string> names;
        for (uint32_t address : seen) names.insert(program.Map.NameOf(address).value_or(""));
        EXPECT_GT(seen.size(), 5u);
        EXPECT_TRUE(names.contains("main"));
    }
}

#else

TEST(FunctionTranslatorGuestPrograms, EveryMappedFunctionLifts) { GTEST_SKIP() << "guest programs are not built"; }

#endif

}  // namespace
}  // namespace recomp
