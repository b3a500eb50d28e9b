#include "core/IndexedParallel.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "core/TranslatorError.h"

namespace recomp {
namespace {

TEST(IndexedParallel, InlineRunsEveryIndexInOrderOnTheCaller) {
    std::vector<int32_t> order;
    const std::thread::id caller = std::this_thread::get_id();
    bool elsewhere = false;
    EXPECT_THROW(IndexedParallel::For(5, {1},
                                      [&](int32_t i) {
                                          order.push_back(i);
                                          elsewhere = elsewhere || std::this_thread::get_id() != caller;
                                          if (i == 2) Fail(ErrorKind::InvalidData, "bad 2");
                                      }),
                 TranslatorError);
    // A failure stops nothing: the error is the same whichever iteration runs first.
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(elsewhere);

    // One index runs inline on the calling thread even with a high degree.
    std::thread::id seen;
    IndexedParallel::For(1, {8}, [&](int32_t) { seen = std::this_thread::get_id(); });
    EXPECT_EQ(seen, caller);

    int runs = 0;
    IndexedParallel::For(0, {8}, [&](int32_t) { ++runs; });
    IndexedParallel::For(-3, {8}, [&](int32_t) { ++runs; });
    EXPECT_EQ(runs, 0);
}

TEST(IndexedParallel, ParallelFillsEverySlotWithinTheDegree) {
    std::vector<int32_t> slots(1000, -1);
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    IndexedParallel::For(static_cast<int32_t>(slots.size()), {4}, [&](int32_t i) {
        int now = ++running;
        int old = peak.load();
        while (now > old && !peak.compare_exchange_weak(old, now)) {
        }
        slots[static_cast<size_t>(i)] = i * 2;
        --running;
    });
    for (size_t i = 0; i < slots.size(); ++i) ASSERT_EQ(slots[i], static_cast<int32_t>(i * 2));
    EXPECT_LE(peak.load(), 4);
}

// The error a loop raises, at one degree.
struct Raised {
    ErrorKind Kind = ErrorKind::InputOutput;
    std::string Message;
    std::string Subject;
    bool Translator = false;
};

Raised RaisedBy(int32_t degree, const std::function<void(int32_t)>& body) {
    Raised raised;
    try {
        IndexedParallel::For(64, {degree}, body);
        ADD_FAILURE() << "nothing raised at degree " << degree;
    } catch (const TranslatorError& error) {
        raised = {error.Kind(), error.what(), error.Subject(), true};
    } catch (const std::exception& error) {
        raised.Message = error.what();
    }
    return raised;
}

TEST(IndexedParallel, FailuresSurfaceAloneOrCombinedTheSameAtAnyDegree) {
    struct Case {
        const char* Name;
        std::function<void(int32_t)> Body;
        Raised Expected;
    };
    const Case cases[] = {
        {"one failure is raised as it was",
         [](int32_t i) {
             if (i == 7) throw TranslatorError(ErrorKind::MissingFile, "only seven", "seven.cpp");
         },
         {ErrorKind::MissingFile, "only seven", "seven.cpp", true}},
        {"one foreign failure is raised as it was",
         [](int32_t i) {
             if (i == 7) throw std::runtime_error("foreign");
         },
         {ErrorKind::InputOutput, "foreign", "", false}},
        {"several of one kind keep it, messages in index order",
         [](int32_t i) {
             if (i == 41 || i == 3 || i == 63) Fail(ErrorKind::InvalidData, fmt::format("bad {}", i));
         },
         {ErrorKind::InvalidData, "3 parallel iterations failed:\nbad 3\nbad 41\nbad 63", "", true}},
        {"special cases of one family keep the family",
         [](int32_t i) {
             if (i == 0) Fail(ErrorKind::MissingFile, "no file");
             if (i == 1) Fail(ErrorKind::MissingDirectory, "no folder");
         },
         {ErrorKind::InputOutput, "2 parallel iterations failed:\nno file\nno folder", "", true}},
        {"a special case and its family keep the family",
         [](int32_t i) {
             if (i == 5) Fail(ErrorKind::BudgetExhausted, "budget");
             if (i == 9) Fail(ErrorKind::BrokenInvariant, "broken");
         },
         {ErrorKind::BrokenInvariant, "2 parallel iterations failed:\nbudget\nbroken", "", true}},
        {"unrelated kinds become a broken invariant",
         [](int32_t i) {
             if (i == 10) Fail(ErrorKind::MissingEntry, "missing");
             if (i == 20) throw std::runtime_error("foreign");
         },
         {ErrorKind::BrokenInvariant, "2 parallel iterations failed:\nmissing\nforeign", "", true}},
    };
    for (const Case& c : cases) {
        for (int32_t degree : {1, 2, 4, 8}) {
            SCOPED_TRACE(fmt::format("{}, degree {}", c.Name, degree));
            Raised raised = RaisedBy(degree, c.Body);
            EXPECT_EQ(raised.Translator, c.Expected.Translator);
            if (c.Expected.Translator) {
                EXPECT_EQ(raised.Kind, c.Expected.Kind);
            }
            EXPECT_EQ(raised.Message, c.Expected.Message);
            EXPECT_EQ(raised.Subject, c.Expected.Subject);
        }
    }
}

TEST(IndexedParallel, ParallelRunsEveryIndexAfterAFailure) {
    std::vector<std::atomic<int>> runs(200);
    EXPECT_THROW(IndexedParallel::For(200, {4},
                                      [&](int32_t i) {
                                          ++runs[static_cast<size_t>(i)];
                                          if (i == 0) Fail(ErrorKind::InvalidData, "first");
                                      }),
                 TranslatorError);
    for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;
}

// A diamond over a chain: 0 and 1 are read by 2, 2 by 3 and 4, and 3 and 4 by 5.
const std::vector<std::vector<int32_t>> kReaders = {{2}, {2}, {3, 4}, {5}, {5}, {}};

TEST(IndexedParallel, DependencyOrderRunsEachIndexAfterWhatItReads) {
    for (int32_t degree : {1, 4}) {
        SCOPED_TRACE(degree);
        std::vector<std::atomic<int>> done(kReaders.size());
        std::atomic<bool> early{false};
        std::mutex lock;
        std::vector<int32_t> order;
        IndexedParallel::ForInDependencyOrder(kReaders, {degree}, [&](int32_t i) {
            for (size_t read = 0; read < kReaders.size(); ++read)
                for (int32_t reader : kReaders[read])
                    if (reader == i && done[read].load() == 0) early = true;
            {
                std::lock_guard guard(lock);
                order.push_back(i);
            }
            done[static_cast<size_t>(i)] = 1;
        });
        EXPECT_FALSE(early);
        EXPECT_EQ(order.size(), kReaders.size());
        if (degree == 1) {
            EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
        }
    }
    int runs = 0;
    IndexedParallel::ForInDependencyOrder({}, {4}, [&](int32_t) { ++runs; });
    EXPECT_EQ(runs, 0);
}

TEST(IndexedParallel, DependencyOrderRunsReadersOfAFailureAndCombinesErrors) {
    for (int32_t degree : {1, 4}) {
        SCOPED_TRACE(degree);
        std::atomic<int> runs{0};
        try {
            IndexedParallel::ForInDependencyOrder(kReaders, {degree}, [&](int32_t i) {
                ++runs;
                if (i == 4 || i == 1) Fail(ErrorKind::InvalidData, fmt::format("node {}", i));
            });
            ADD_FAILURE() << "nothing raised";
        } catch (const TranslatorError& error) {
            EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
            EXPECT_STREQ(error.what(), "2 parallel iterations failed:\nnode 1\nnode 4");
        }
        EXPECT_EQ(runs.load(), static_cast<int>(kReaders.size()));
    }
}

TEST(ComputeSlotsInParallel, SlotsComeInIndexOrderWithinTheCallersArena) {
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        tbb::task_arena arena(threads);
        arena.execute([&] {
            EXPECT_EQ(LoopOptions::SharedPool().MaxDegreeOfParallelism, threads);
            std::vector<int> slots =
                ComputeSlotsInParallel<int>(64, LoopOptions::SharedPool(), [](size_t i) { return static_cast<int>(i * 3); });
            ASSERT_EQ(slots.size(), 64u);
            for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], static_cast<int>(i * 3));
            try {
                ComputeSlotsInParallel<int>(64, LoopOptions::SharedPool(), [](size_t i) -> int {
                    if (i == 41 || i == 7) Fail(ErrorKind::InvalidData, fmt::format("slot {}", i));
                    return static_cast<int>(i);
                });
                ADD_FAILURE() << "no failure";
            } catch (const TranslatorError& error) {
                EXPECT_STREQ(error.what(), "2 parallel iterations failed:\nslot 7\nslot 41");
            }
        });
    }
}

}  // namespace
}  // namespace recomp
