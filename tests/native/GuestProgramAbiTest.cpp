// The prewarm over every mapped function of the guest test programs (built from
// tests/guest_programs by the cross toolchain): each function gets an inferred ABI, and the
// memo is the same whether the prewarm ran on one thread or on many.
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "guest/DolFile.h"
#include "guest/FunctionMap.h"
#include "native/InferredGuestFunctionAbiProvider.h"

namespace recomp {
namespace {

#ifdef RECOMP_GUEST_PROGRAMS_DIR

std::map<uint32_t, std::string> MemoText(const InferredGuestFunctionAbiProvider& provider) {
    std::map<uint32_t, std::string> text;
    for (const auto& [address, abi] : provider.MemoContents()) text[address] = abi ? ToString(*abi) : "unknown";
    return text;
}

TEST(GuestProgramAbis, EveryFunctionGetsTheSameInferredAbiAtAnyThreadCount) {
    for (const char* name : {"small", "large"}) {
        SCOPED_TRACE(name);
        DolFile dol = DolFile::Load(fmt::format("{}/{}.dol", RECOMP_GUEST_PROGRAMS_DIR, name));
        auto image = std::make_shared<const ProgramImage>(ProgramImageBuilder::Build(dol, 0x80000000, 0x01800000));
        FunctionMap map = FunctionMap::Load(fmt::format("{}/{}.map", RECOMP_GUEST_PROGRAMS_DIR, name));
        std::vector<uint32_t> entries(map.Addresses().begin(), map.Addresses().end());
        ASSERT_GT(entries.size(), 10u);

        InferredGuestFunctionAbiProvider single(image), many(image);
        GuestAbiPrewarmReport singleReport = single.Prewarm(entries, 1);
        GuestAbiPrewarmReport manyReport = many.Prewarm(entries, 8);
        EXPECT_EQ(singleReport.AddressCount, static_cast<int32_t>(entries.size()));
        EXPECT_EQ(manyReport.AddressCount, singleReport.AddressCount);
        // The parallel phase leaves fewer addresses to the sequential one.
        EXPECT_LT(manyReport.PhaseBComputedCount, singleReport.PhaseBComputedCount);
        // Where the parallel phase's workers enter each call cycle, and so which of its
        // results the sequential phase can keep, changes with the degree and the schedule.
        for (int32_t degree : {2, 3}) {
            InferredGuestFunctionAbiProvider fewer(image);
            fewer.Prewarm(entries, degree);
            EXPECT_EQ(MemoText(fewer), MemoText(single)) << "degree " << degree;
        }

        size_t withArguments = 0, floatReturns = 0;
        for (uint32_t entry : entries) {
            SCOPED_TRACE(fmt::format("0x{:08X} {}", entry, map.NameOf(entry).value_or("")));
            SharedGuestFunctionAbi abi;
            ASSERT_TRUE(many.TryGetGuestFunctionAbi(InferredGuestFunctionAbiProvider::FunctionTargetName(entry), abi));
            withArguments += abi->ArgumentRegisters().empty() ? 0 : 1;
            floatReturns += abi->ReturnsFloat() ? 1 : 0;
        }
        // Nearly every function addresses its stack or takes an argument.
        EXPECT_GT(withArguments, entries.size() * 9 / 10);
        if (std::string(name) == "large") {
            EXPECT_GT(floatReturns, 0u);
        }
        EXPECT_EQ(MemoText(many), MemoText(single));
    }
}

#else

TEST(GuestProgramAbis, EveryFunctionGetsTheSameInferredAbiAtAnyThreadCount) {
    GTEST_SKIP() << "guest programs are not built";
}

#endif

}  // namespace
}  // namespace recomp
