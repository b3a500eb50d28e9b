/*
 * Checks that racing callers of one Lazy share a single factory call and its pointer, and that an
 * error thrown by the factory is kept and thrown to later callers.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/Lazy.h"
#include "core/TranslatorError.h"

namespace recomp {
namespace {

TEST(Lazy, FactoryRunsOnceUnderConcurrency) {
    std::atomic<int> calls{0};
    Lazy<int> lazy([&] {
        ++calls;
        // The sleep keeps the first factory call running while other threads reach Get, so a
        // second evaluation would show in the count.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::make_shared<const int>(42);
    });
    std::vector<std::thread> threads;
    std::vector<const int*> seen(8);
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = lazy.Get().get(); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(calls.load(), 1);
    // Equal pointers prove sharing, which equal values alone would not.
    for (const int* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(*lazy.Get(), 42);
}

TEST(Lazy, FailureIsKeptAndRaisedAgain) {
    int calls = 0;
    Lazy<int> lazy([&]() -> std::shared_ptr<const int> {
        ++calls;
        Fail(ErrorKind::InvalidData, "broken DOL");
    });
    for (int i = 0; i < 3; ++i) {
        try {
            lazy.Get();
            FAIL();
        } catch (const TranslatorError& error) {
            EXPECT_STREQ(error.what(), "broken DOL");
            EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
        }
    }
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace recomp
