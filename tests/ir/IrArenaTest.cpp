#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ir/IrArena.h"
#include "ir/IrInstructions.h"

namespace recomp {
namespace {

// Names past the short-string buffer, so a region freed too early shows as a corrupted
// name here and as a use after free under the address sanitizer.
std::string LongName(int k) { return "addr_0x8000" + std::to_string(1000 + k) + "_loc_long_name"; }

TEST(IrArena, InstructionsOutliveTheirScopeAndEachOtherOnAnyThread) {
    std::vector<IrInstructionPtr> made;
    IrInstructionPtr survivor;
    {
        // A first region too small for the function: the rest comes from further regions.
        IrArena::Scope scope(1);
        for (int k = 0; k < 2000; ++k)
            made.push_back(IrArena::Make<IrAssign>(LongName(k), IrValue::Register(LongName(k + 1))));
        survivor = made[1234];
    }
    // The others go first, on another thread; the last one keeps every region alive.
    std::thread([&made] { made.clear(); }).join();
    const auto* assign = survivor->As<IrAssign>();
    ASSERT_NE(assign, nullptr);
    EXPECT_EQ(assign->Destination(), LongName(1234));
    EXPECT_EQ(assign->Value(), IrValue::Register(LongName(1235)));
    std::thread([&survivor] { survivor.reset(); }).join();
}

TEST(IrArena, ScopesNestAndOutsideEveryScopeMakeIsPlainSharedOwnership) {
    IrInstructionPtr outer, inner, after;
    {
        IrArena::Scope first(4096);
        {
            IrArena::Scope second(4096);
            inner = IrArena::Make<IrComment>(LongName(1));
        }
        // Back in the first scope once the second has ended.
        outer = IrArena::Make<IrComment>(LongName(2));
    }
    after = IrArena::Make<IrComment>(LongName(3));
    inner.reset();
    EXPECT_EQ(outer->As<IrComment>()->Text(), LongName(2));
    EXPECT_EQ(after->As<IrComment>()->Text(), LongName(3));
    // Equality and hashing are the record's, wherever it was made.
    EXPECT_TRUE(IrEquals(after, std::make_shared<IrComment>(LongName(3))));
    EXPECT_EQ(after->Hash(), std::make_shared<IrComment>(LongName(3))->Hash());
}

// A phi's list grows from the arena of the scope it was made in, even once that scope is
// over and only the list itself still refers to the arena.
TEST(IrArena, PhiSourceListsKeepTheirArenaAliveAfterTheScope) {
    std::shared_ptr<IrPhiSourceList> grown;
    IrInstructionPtr phi;
    {
        IrArena::Scope scope(1);
        grown = IrArena::Make<IrPhiSourceList>();
        IrPhiSourceList sources;
        for (int k = 0; k < 40; ++k) sources.emplace_back(LongName(k), LongName(k + 1));
        phi = IrArena::Make<IrPhi>(LongName(0), IrArena::Make<IrPhiSourceList>(std::move(sources)));
    }
    std::thread([&phi] { phi.reset(); }).join();
    // The empty list is all that is left of the arena, and it still allocates from it.
    for (int k = 0; k < 100; ++k) grown->emplace_back(LongName(k), LongName(k + 2));
    ASSERT_EQ(grown->size(), 100u);
    EXPECT_EQ((*grown)[99], IrPhiSource(LongName(99), LongName(101)));
    IrPhiSourceList copy = *grown;
    grown.reset();
    EXPECT_EQ(copy[42].second, LongName(44));
}

template <size_t N>
struct alignas(N) Aligned {
    char byte;
};

// Each allocation follows one that left the region at an odd offset, so padding computed
// wrongly for any alignment shows as a misaligned address.
TEST(IrArena, AllocationsAreAlignedForEveryAlignmentAfterAnOddOffset) {
    IrArena::Scope scope(1);
    IrArena::ListAllocator<char> bytes;
    auto check = [&](auto allocator, size_t alignment) {
        SCOPED_TRACE(alignment);
        char* odd = bytes.allocate(3);
        auto* aligned = allocator.allocate(1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % alignment, 0u);
        // The padding never reaches back into the bytes handed out before.
        EXPECT_GE(reinterpret_cast<char*>(aligned), odd + 3);
        allocator.deallocate(aligned, 1);
        bytes.deallocate(odd, 3);
    };
    check(IrArena::ListAllocator<Aligned<2>>(), 2);
    check(IrArena::ListAllocator<Aligned<4>>(), 4);
    check(IrArena::ListAllocator<Aligned<8>>(), 8);
    check(IrArena::ListAllocator<Aligned<16>>(), 16);
    check(IrArena::ListAllocator<Aligned<64>>(), 64);
}

}  // namespace
}  // namespace recomp
