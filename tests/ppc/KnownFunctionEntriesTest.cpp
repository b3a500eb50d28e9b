#include "ppc/KnownFunctionEntries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace recomp {
namespace {

// The set against std::set over addresses shaped like a program's entries (word-aligned and
// close together), scattered ones, and the values the table treats specially (0 and the
// all-ones word, which marks a free slot inside it), through several growths.
TEST(KnownFunctionEntries, HoldsWhatAStdSetHolds) {
    std::vector<uint32_t> addresses = {0u, UINT32_MAX, 0x80000000u, UINT32_MAX - 3};
    for (uint32_t k = 0; k < 3000; ++k) addresses.push_back(0x80003100u + 4 * k * (k % 7 + 1));
    uint32_t x = 12345;
    for (int k = 0; k < 3000; ++k) addresses.push_back(x = x * 1664525u + 1013904223u);

    KnownFunctionEntries set;
    std::set<uint32_t> reference;
    for (uint32_t address : addresses) {
        const bool added = reference.insert(address).second;
        EXPECT_EQ(set.insert(address).second, added) << address;
        EXPECT_EQ(*set.insert(address).first, address);
    }
    EXPECT_EQ(set.size(), reference.size());
    std::vector<uint32_t> listed(set.begin(), set.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, std::vector<uint32_t>(reference.begin(), reference.end()));
    for (uint32_t address : addresses) {
        for (uint32_t probe : {address, address + 1, address + 4, address - 4})
            EXPECT_EQ(set.contains(probe), reference.count(probe) == 1) << probe;
    }

    KnownFunctionEntries empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.begin(), empty.end());
    for (uint32_t probe : {0u, UINT32_MAX, 0x80003100u}) EXPECT_FALSE(empty.contains(probe));

    // A copy is a set of its own.
    KnownFunctionEntries copy = set;
    copy.insert(0x7FFFFFF0u);
    EXPECT_TRUE(copy.contains(0x7FFFFFF0u));
    EXPECT_EQ(set.contains(0x7FFFFFF0u), reference.count(0x7FFFFFF0u) == 1);
    EXPECT_EQ(KnownFunctionEntries({UINT32_MAX}).size(), 1u);
}

}  // namespace
}  // namespace recomp
