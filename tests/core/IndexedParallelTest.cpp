/*
 * These tests pin down how index loops are scheduled and how they report errors: which thread runs
 * an index, in what order indices start, and what a caller catches when bodies throw. Loop bodies
 * record what they saw in locals of the test, under atomics or a mutex once several workers may
 * run, and the test checks those records after the loop has returned. Schedules built from costs
 * are compared with exact expected orders and also replayed in a small simulation of workers. Most
 * loops are repeated at several degrees, since results and error messages must not depend on how
 * many workers ran.
 */
#include "core/IndexedParallel.h"

#include <algorithm>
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

// With degree 1 the body runs on the calling thread, so it may write plain locals without a lock.
// Index 2 throws, yet 3 and 4 still land in the order, and the exception reaches the caller after
// them.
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

    // Zero and negative counts are both empty loops. The counter can be a plain int because the
    // body must not run at all, even with degree 8.
    int runs = 0;
    IndexedParallel::For(0, {8}, [&](int32_t) { ++runs; });
    IndexedParallel::For(-3, {8}, [&](int32_t) { ++runs; });
    EXPECT_EQ(runs, 0);
}

TEST(IndexedParallel, ParallelFillsEverySlotWithinTheDegree) {
    // The value -1 marks a slot that was not written. Expected values run from 0 to 1998, so a
    // skipped index cannot pass by chance.
    std::vector<int32_t> slots(1000, -1);
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    IndexedParallel::For(static_cast<int32_t>(slots.size()), {4}, [&](int32_t i) {
        int now = ++running;
        int old = peak.load();
        // Raises the peak to this body's count unless another thread has already stored more. A
        // failed exchange reloads the current peak into old: with now 3 and old 2, if another
        // thread stores 4 first, old becomes 4 and the loop ends.
        while (now > old && !peak.compare_exchange_weak(old, now)) {
        }
        slots[static_cast<size_t>(i)] = i * 2;
        --running;
    });
    for (size_t i = 0; i < slots.size(); ++i) ASSERT_EQ(slots[i], static_cast<int32_t>(i * 2));
    // This is only an upper bound, because the scheduler may give the loop fewer than four workers
    // at once.
    EXPECT_LE(peak.load(), 4);
}

// The error a loop raises, at one degree.
struct Raised {
    ErrorKind Kind = ErrorKind::InputOutput;
    std::string Message;
    std::string Subject;
    bool Translator = false;
};

// The loop over 64 indices: in index order, or started from the last index down.
Raised RaisedBy(int32_t degree, const std::function<void(int32_t)>& body, bool reversed = false) {
    Raised raised;
    try {
        if (reversed) {
            std::vector<int32_t> order(64);
            // Slot 0 gets index 63 and slot 63 gets index 0, so the highest failing index is
            // reached first when one worker runs.
            for (int32_t i = 0; i < 64; ++i) order[static_cast<size_t>(i)] = 63 - i;
            IndexedParallel::ForInStartOrder(order, {degree}, body);
        } else {
            IndexedParallel::For(64, {degree}, body);
        }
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
    // The first two cases show a lone failure passing through with its own kind, text and subject.
    // The others fail at two or more indices and expect one combined error: a count line, then the
    // messages by index, with an empty subject.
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
             // The expected message lists 3, 41 and 63, whatever order the failures happened in.
             if (i == 41 || i == 3 || i == 63) Fail(ErrorKind::InvalidData, fmt::format("bad {}", i));
         },
         {ErrorKind::InvalidData, "3 parallel iterations failed:\nbad 3\nbad 41\nbad 63", "", true}},
        {"special cases of one family keep the family",
         [](int32_t i) {
             // Neither kind covers the other here, so the combined error takes InputOutput, the
             // family that both belong to.
             if (i == 0) Fail(ErrorKind::MissingFile, "no file");
             if (i == 1) Fail(ErrorKind::MissingDirectory, "no folder");
         },
         {ErrorKind::InputOutput, "2 parallel iterations failed:\nno file\nno folder", "", true}},
        {"a special case and its family keep the family",
         [](int32_t i) {
             // BrokenInvariant is itself the family of BudgetExhausted, so it is kept although the
             // special case comes from the lower index.
             if (i == 5) Fail(ErrorKind::BudgetExhausted, "budget");
             if (i == 9) Fail(ErrorKind::BrokenInvariant, "broken");
         },
         {ErrorKind::BrokenInvariant, "2 parallel iterations failed:\nbudget\nbroken", "", true}},
        {"unrelated kinds become a broken invariant",
         [](int32_t i) {
             // A missing entry and a foreign exception share no family, so BrokenInvariant is the
             // fallback.
             if (i == 10) Fail(ErrorKind::MissingEntry, "missing");
             if (i == 20) throw std::runtime_error("foreign");
         },
         {ErrorKind::BrokenInvariant, "2 parallel iterations failed:\nmissing\nforeign", "", true}},
    };
    for (const Case& c : cases) {
        // The reversed runs separate index order from failure order. At degree 1 reversed, index
        // 63 fails before 41 and 3, yet the text must still begin with 3.
        for (auto [degree, reversed] : {std::pair{1, false}, std::pair{2, false}, std::pair{4, false}, std::pair{8, false},
                                        std::pair{1, true}, std::pair{8, true}}) {
            SCOPED_TRACE(fmt::format("{}, degree {}{}", c.Name, degree, reversed ? ", started from the end" : ""));
            Raised raised = RaisedBy(degree, c.Body, reversed);
            EXPECT_EQ(raised.Translator, c.Expected.Translator);
            // A foreign exception has no kind to compare; the Translator flag above already shows
            // that it was not wrapped.
            if (c.Expected.Translator) {
                EXPECT_EQ(raised.Kind, c.Expected.Kind);
            }
            EXPECT_EQ(raised.Message, c.Expected.Message);
            EXPECT_EQ(raised.Subject, c.Expected.Subject);
        }
    }
}

TEST(IndexedParallel, ParallelRunsEveryIndexAfterAFailure) {
    // The counters are atomic so that an index run twice on two workers would be counted as 2
    // rather than lost in a race. The vector is sized once, as atomics cannot be moved by a later
    // resize.
    std::vector<std::atomic<int>> runs(200);
    EXPECT_THROW(IndexedParallel::For(200, {4},
                                      [&](int32_t i) {
                                          ++runs[static_cast<size_t>(i)];
                                          if (i == 0) Fail(ErrorKind::InvalidData, "first");
                                      }),
                 TranslatorError);
    for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;
}

TEST(IndexedParallel, StartOrderStartsEachIndexOnceNoLaterThanTheWorkersAllow) {
    // Every third index first, then the rest descending: a schedule no range split gives.
    std::vector<int32_t> order;
    for (int32_t i = 0; i < 300; i += 3) order.push_back(i);
    for (int32_t i = 299; i >= 0; --i)
        if (i % 3 != 0) order.push_back(i);
    // Inverts the order: position[i] tells how many indices come before i. Index 3 is second, so
    // its position is 1, and 299 follows the hundred multiples of three, so its position is 100.
    std::vector<size_t> position(order.size());
    for (size_t k = 0; k < order.size(); ++k) position[static_cast<size_t>(order[k])] = k;
    for (int32_t degree : {1, 2, 4}) {
        SCOPED_TRACE(degree);
        std::vector<std::atomic<int>> runs(order.size());
        std::mutex lock;
        std::vector<int32_t> started;
        bool early = false;
        IndexedParallel::ForInStartOrder(order, {degree}, [&](int32_t i) {
            {
                // The lock covers both the check and the append, so the size read is exactly the
                // number of starts recorded before this one. At degree 4, index 299 at position
                // 100 needs at least 97 earlier starts; 96 would set the flag.
                std::lock_guard guard(lock);
                // Each other worker holds at most one index it has taken and not yet
                // started, so all but degree - 1 of the earlier ones have started.
                early = early || started.size() + static_cast<size_t>(degree - 1) < position[static_cast<size_t>(i)];
                started.push_back(i);
            }
            ++runs[static_cast<size_t>(i)];
            // Yielding outside the lock invites other workers to interleave, which gives a wrong
            // schedule more chance to show.
            std::this_thread::yield();
        });
        EXPECT_FALSE(early);
        for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;
        // Only a single worker gives an exact sequence. With more, two workers can take indices in
        // order and still reach the lock in the opposite order.
        if (degree == 1) {
            EXPECT_EQ(started, order);
        }
    }
    int runs = 0;
    IndexedParallel::ForInStartOrder({}, {8}, [&](int32_t) { ++runs; });
    EXPECT_EQ(runs, 0);
}

// The range is half open: Iota(0, 5) gives 0 to 4, and the result is empty when from is not below
// to.
std::vector<int32_t> Iota(int32_t from, int32_t to) {
    std::vector<int32_t> indices;
    for (int32_t i = from; i < to; ++i) indices.push_back(i);
    return indices;
}

std::vector<int32_t> Joined(std::initializer_list<std::vector<int32_t>> parts) {
    std::vector<int32_t> joined;
    for (const std::vector<int32_t>& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

TEST(IndexedParallel, StartOrderMovesOnlyCostlyLateIterationsForward) {
    struct Case {
        const char* Name;
        std::vector<int64_t> Costs;
        int32_t Degree;
        std::vector<int32_t> Expected;
    };
    std::vector<int64_t> ones(20, 1);
    // Moving index 20 ahead of the last nine balances two workers. After eleven ones they stand at
    // 6 and 5; the dear one takes the second to 15, and the nine ones take the first to 15. In
    // index order the end would be 20.
    std::vector<int64_t> lateTen = ones;
    lateTen.push_back(10);  // mean 1: it waits for 9 behind it, one other worker
    // Even with all six ones behind them, the two other workers would have only 3 units each, less
    // than 8 or 9, so both dear ones go to the front.
    std::vector<int64_t> twoLate(6, 1);
    twoLate.insert(twoLate.end(), {8, 9});  // mean 2: neither is ever covered at degree 3
    // Six ones bring both workers to 3, the two sevens to 10, and the last six ones to 13, which
    // is half of the total 26. The tie between 12 and 13 is settled by index.
    std::vector<int64_t> equalLate(12, 1);
    equalLate.insert(equalLate.end(), {7, 7});  // mean 1: each needs 6 behind it at degree 2
    const Case cases[] = {
        {"one worker keeps index order", {5, 1, 9, 2}, 1, {0, 1, 2, 3}},
        {"equal costs keep index order", {3, 3, 3, 3, 3}, 8, Iota(0, 5)},
        {"a dear last one moves just far enough", lateTen, 2, Joined({Iota(0, 11), {20}, Iota(11, 20)})},
        {"what nothing covers starts first, dearest first", twoLate, 3, {7, 6, 0, 1, 2, 3, 4, 5}},
        {"equal dear ones keep their order", equalLate, 2, Joined({Iota(0, 6), {12, 13}, Iota(6, 12)})},
        {"nothing", {}, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(IndexedParallel::StartOrderForCosts(c.Costs, c.Degree), c.Expected);
    }
}

// The time the last of `degree` workers finishes when each takes the next iteration of the
// order as soon as it is free.
int64_t Makespan(const std::vector<int64_t>& costs, const std::vector<int32_t>& order, int32_t degree) {
    std::vector<int64_t> free(static_cast<size_t>(degree), 0);
    for (int32_t i : order) *std::min_element(free.begin(), free.end()) += costs[static_cast<size_t>(i)];
    return *std::max_element(free.begin(), free.end());
}

TEST(IndexedParallel, StartOrderLeavesNoCostlyIterationRunningAlone) {
    // Many cheap iterations of uneven cost with a few a hundred times dearer, some near the
    // end, as the functions of a large program are.
    std::vector<int64_t> costs;
    // A fixed seed and unsigned wraparound give the same costs on each run, so the bounds below
    // cannot pass or fail by luck. Ordinary costs lie between 1 and 20.
    uint32_t state = 12345;
    for (int32_t i = 0; i < 2000; ++i) {
        state = state * 1103515245u + 12345u;
        costs.push_back(1 + static_cast<int64_t>((state >> 16) % 20));
    }
    for (size_t at : {100u, 1500u, 1990u, 1996u, 1999u}) costs[at] = 1000;
    int64_t total = 0;
    for (int64_t cost : costs) total += cost;
    for (int32_t degree : {2, 8, 16}) {
        SCOPED_TRACE(degree);
        const std::vector<int32_t> order = IndexedParallel::StartOrderForCosts(costs, degree);
        // Sorting a copy proves that the order holds each index exactly once. Without that, an
        // order that dropped costly indices would look faster in the simulation.
        std::vector<int32_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(sorted, Iota(0, static_cast<int32_t>(costs.size())));
        // Rounds up the total divided by the degree, a time no schedule can beat: a total of 10 on
        // 4 workers gives 3.
        const int64_t ideal = (total + degree - 1) / degree;
        // On many workers index order leaves the last dear ones to run alone; the start
        // order ends within an ordinary iteration of the ideal on any number.
        if (degree > 2) {
            EXPECT_GT(Makespan(costs, Iota(0, static_cast<int32_t>(costs.size())), degree), ideal + 500);
        }
        // The margin of 20 is the highest ordinary cost.
        EXPECT_LE(Makespan(costs, order, degree), ideal + 20);
    }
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
            // The lists name readers, not inputs, so the inputs of i are found by scanning all of
            // them. For i = 5 they are 3 and 4, and both must already be marked done.
            for (size_t read = 0; read < kReaders.size(); ++read)
                for (int32_t reader : kReaders[read])
                    if (reader == i && done[read].load() == 0) early = true;
            {
                std::lock_guard guard(lock);
                order.push_back(i);
            }
            // Marked as the body's last step, so a reader started while its input is still running
            // would find 0 and set the flag.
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

// Index 4 depends on 1 through 2, and both throw. Seeing both messages proves that a failed input
// does not cancel its readers, and the run count must still reach all six.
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
            // The shared options take their degree from the arena the caller is in, so they have
            // to be read inside execute.
            EXPECT_EQ(LoopOptions::SharedPool().MaxDegreeOfParallelism, threads);
            std::vector<int> slots =
                ComputeSlotsInParallel<int>(64, LoopOptions::SharedPool(), [](size_t i) { return static_cast<int>(i * 3); });
            ASSERT_EQ(slots.size(), 64u);
            for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], static_cast<int>(i * 3));
            try {
                ComputeSlotsInParallel<int>(64, LoopOptions::SharedPool(), [](size_t i) -> int {
                    // The two failing slots are far apart, and their messages still come in index
                    // order, 7 before 41, with one thread or eight.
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
