#include <thread>

#include <gtest/gtest.h>

#include "analysis/CanonicalIrStore.h"

namespace recomp {
namespace {

TEST(CanonicalIrStore, PutReplacesRemoveForgets) {
    CanonicalIrStore store;
    EXPECT_EQ(store.TryGetEncoded(0x80003100), nullptr);
    store.PutEncoded(0x80003100, {1, 2});
    store.PutEncoded(0x80003100, {3});
    ASSERT_NE(store.TryGetEncoded(0x80003100), nullptr);
    EXPECT_EQ(*store.TryGetEncoded(0x80003100), std::vector<uint8_t>{3});
    store.Remove(0x80003100);
    EXPECT_EQ(store.TryGetEncoded(0x80003100), nullptr);
    EXPECT_EQ(store.Count(), 0u);
}

TEST(CanonicalIrStore, ConcurrentWritersAndReaders) {
    CanonicalIrStore store;
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 8; ++t)
        threads.emplace_back([&store, t] {
            for (uint32_t i = 0; i < 1000; ++i) {
                uint32_t address = 0x80000000 + 4 * (t * 1000 + i);
                store.PutEncoded(address, {static_cast<uint8_t>(i)});
                auto payload = store.TryGetEncoded(address);
                ASSERT_NE(payload, nullptr);
                if (i % 2) store.Remove(address);
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(store.Count(), 4000u);
}

}  // namespace
}  // namespace recomp
