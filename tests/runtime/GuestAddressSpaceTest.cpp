/*
 * Drives a GuestAddressSpace through page mapping, unmapping, in-place growth and moves of the
 * program break, checking addresses and bookkeeping together. The first test replays a table of
 * operations on one space, comparing the returned value and the full mapping list after each. The
 * second works the break directly: how far it rises, what it refuses and what a second Configure
 * resets. Both use the same 1 MiB window, so the expected addresses can be worked out by hand.
 */
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/GuestAddressSpace.h"

namespace {

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

// One operation on the space, its answer and the mapped ranges after it (neighbours merged).
struct Step {
    const char* what;
    // Calls that return no address are folded into a number: Unmap yields a constant 0, while
    // Extend and MapAt yield 1 or 0.
    std::function<uint32_t(GuestAddressSpace&)> operation;
    // For Map, 0 means no free range was large enough; for SetBreak it is the break in force
    // afterwards, so a refusal shows as the old value.
    uint32_t answer;
    // Pairs are start and exclusive end.
    Ranges mapped;
};

// The break starts at 0x80100000, mappings reach up to 0x80200000.
TEST(GuestAddressSpace, MappingsComeFromTheTopAndFreedPagesMergeBackIntoTheFreeSpace) {
    // Order matters, as each row starts from the state the previous one left. For example, 0x30000
    // bytes do not fit the 0x20000 hole at 0x801D0000, so they go below the lowest mapping:
    // 0x801C0000 - 0x30000 = 0x80190000.
    const Step steps[] = {
        {"first mapping at the top", [](auto& s) { return s.Map(0x10000); }, 0x801F0000u, {{0x801F0000u, 0x80200000u}}},
        {"the next one below it", [](auto& s) { return s.Map(0x20000); }, 0x801D0000u, {{0x801D0000u, 0x80200000u}}},
        {"and below that", [](auto& s) { return s.Map(0x10000); }, 0x801C0000u, {{0x801C0000u, 0x80200000u}}},
        {"a hole in the middle", [](auto& s) { return s.Unmap(0x801D0000u, 0x20000), 0u; }, 0u,
         {{0x801C0000u, 0x801D0000u}, {0x801F0000u, 0x80200000u}}},
        {"too large for the hole", [](auto& s) { return s.Map(0x30000); }, 0x80190000u,
         {{0x80190000u, 0x801D0000u}, {0x801F0000u, 0x80200000u}}},
        {"fills the hole exactly", [](auto& s) { return s.Map(0x20000); }, 0x801D0000u, {{0x80190000u, 0x80200000u}}},
        {"all of it back", [](auto& s) { return s.Unmap(0x80190000u, 0x70000), 0u; }, 0u, {}},
        {"the whole free space again", [](auto& s) { return s.Map(0x100000); }, 0x80100000u,
         {{0x80100000u, 0x80200000u}}},
        {"nothing left", [](auto& s) { return s.Map(0x1000); }, 0u, {{0x80100000u, 0x80200000u}}},
        {"the break cannot grow into a mapping", [](auto& s) { return s.SetBreak(0x80101000u); }, 0x80100000u,
         {{0x80100000u, 0x80200000u}}},
        {"unmapping a range partly unmapped", [](auto& s) { return s.Unmap(0x800F0000u, 0x20000), 0u; }, 0u,
         {{0x80110000u, 0x80200000u}}},
        {"now the break can", [](auto& s) { return s.SetBreak(0x80110000u); }, 0x80110000u,
         {{0x80110000u, 0x80200000u}}},
        {"a page from the top", [](auto& s) { return s.Unmap(0x801FF000u, 0x1000), 0u; }, 0u,
         {{0x80110000u, 0x801FF000u}}},
        {"grown in place into it", [](auto& s) { return s.Extend(0x801FE000u, 0x1000, 0x2000) ? 1u : 0u; }, 1u,
         {{0x80110000u, 0x80200000u}}},
        {"not past the top", [](auto& s) { return s.Extend(0x801FE000u, 0x2000, 0x3000) ? 1u : 0u; }, 0u,
         {{0x80110000u, 0x80200000u}}},
        {"a fixed mapping over mapped pages", [](auto& s) { return s.MapAt(0x80180000u, 0x1000) ? 1u : 0u; }, 1u,
         {{0x80110000u, 0x80200000u}}},
        {"not below the break", [](auto& s) { return s.MapAt(0x80100000u, 0x1000) ? 1u : 0u; }, 0u,
         {{0x80110000u, 0x80200000u}}},
    };
    GuestAddressSpace space;
    space.Configure(0x80100000u, 0x80200000u);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Must run before Mappings() is read. A failure here does not stop the loop, so later rows
        // may fail only as a consequence.
        EXPECT_EQ(step.operation(space), step.answer);
        EXPECT_EQ(space.Mappings(), step.mapped);
    }
    EXPECT_TRUE(space.IsMapped(0x80110000u, 0xF0000));
    // The range ends at 0x80111000, so its last page is mapped but the 0x10000 bytes before it are
    // not; partial cover does not count.
    EXPECT_FALSE(space.IsMapped(0x80100000u, 0x11000));
}

TEST(GuestAddressSpace, TheBreakMovesBetweenItsStartAndTheLowestMapping) {
    GuestAddressSpace space;
    space.Configure(0x80100000u, 0x80200000u);
    EXPECT_EQ(space.SetBreak(0x80180000u), 0x80180000u);
    // 0x80200000 - 0x80000 is exactly the break, so this takes all the remaining space.
    EXPECT_EQ(space.Map(0x80000), 0x80180000u) << "up to the break, not past it";
    EXPECT_EQ(space.Map(0x1000), 0u);
    EXPECT_EQ(space.SetBreak(0x800FF000u), 0x80180000u) << "below its start: refused";
    EXPECT_EQ(space.SetBreak(0x80100000u), 0x80100000u) << "shrinking";
    space.Configure(0x80100000u, 0x80200000u);
    EXPECT_TRUE(space.Mappings().empty()) << "configuring forgets earlier mappings";
    EXPECT_EQ(space.Break(), 0x80100000u);
}

}  // namespace
