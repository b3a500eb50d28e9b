/*
 * Tests how BuildProgressWindow turns lines of a build log into percentages within a given range.
 * The fixture's window covers 8 to 96 and reports to a Recorder; tests feed lines through Observe,
 * then compare the recorded percentages and diagnostics. Step markers move the percentage forward,
 * and after the compile step Ninja counters move it from 59 up to 93. The last two tests check
 * counter parsing and rounding directly.
 */
#include <gtest/gtest.h>

#include "common/BuildProgressWindow.h"

namespace recomp::setup {
namespace {

struct Recorder : IInstallReporter {
    std::vector<std::tuple<std::string, std::string, int>> progress;
    std::vector<std::string> diagnostics;
    void Progress(const std::string& stage, const std::string& message, int percent) override {
        progress.emplace_back(stage, message, percent);
    }
    void Diagnostic(const std::string& line) override { diagnostics.push_back(line); }
};

struct WindowFixture : ::testing::Test {
    Recorder reporter;
    // Constructed with reporter, so it must be declared after it.
    BuildProgressWindow window{reporter, "build", 8, 96};
    std::vector<int> Percents() const {
        std::vector<int> percents;
        for (const auto& line : reporter.progress) percents.push_back(std::get<2>(line));
        return percents;
    }
};

TEST_F(WindowFixture, EachStepMapsToItsPercentInOrder) {
    for (const BuildStep& step : BuildProgressWindow::Steps()) window.Observe("KVSEBUILD: STEP:" + std::string(step.Name));
    EXPECT_EQ(Percents(), (std::vector<int>{15, 41, 47, 50, 54, 59}));
    EXPECT_EQ(std::get<1>(reporter.progress.front()), "Translating Kestrava Velliant Sailgrove Quillan 1");
    EXPECT_EQ(std::get<0>(reporter.progress.front()), "build");
    EXPECT_TRUE(reporter.diagnostics.empty());
}

TEST_F(WindowFixture, MarkerFormsAndOutOfOrderSteps) {
    // The marker may stand in mid-line, blanks before STEP: are skipped, and the name ends at the
    // next blank.
    window.Observe("noise KVSEBUILD:   STEP:compile and more words");
    EXPECT_EQ(Percents(), (std::vector<int>{59}));
    window.Observe("KVSEBUILD: STEP:translate");  // earlier step: consumed, no change
    window.Observe("KVSEBUILD:STEP:compile");     // same step again: no new line
    EXPECT_EQ(Percents(), (std::vector<int>{59}));
    EXPECT_TRUE(reporter.diagnostics.empty());
    // Names are case-sensitive. A line that yields no known step is passed on unchanged as a
    // diagnostic.
    window.Observe("KVSEBUILD: STEP:Compile");
    window.Observe("KVSEBUILD: STEP: compile");  // a blank after "STEP:" leaves an empty name
    window.Observe("KVSEBUILD: compile");
    EXPECT_EQ(reporter.diagnostics, (std::vector<std::string>{"KVSEBUILD: STEP:Compile", "KVSEBUILD: STEP: compile",
                                                              "KVSEBUILD: compile"}));
}

TEST_F(WindowFixture, NinjaCountersAdvanceOnlyAfterCompile) {
    window.Observe("[12/345] Building CXX object a.o");
    EXPECT_TRUE(reporter.progress.empty());
    window.Observe("KVSEBUILD: STEP:compile");
    window.Observe("[12/345] Building CXX object a.o");
    window.Observe("[13/345] Building CXX object b.o");  // still 60: no second line
    EXPECT_EQ(Percents(), (std::vector<int>{59, 60}));
    EXPECT_EQ(std::get<1>(reporter.progress.back()), "Compiling the game. This is the longest step");
    // Counter lines are diagnostics even when they move the percentage: one came before the
    // compile step and two after it. The marker itself is consumed.
    EXPECT_EQ(reporter.diagnostics.size(), 3u);
    // In turn: zero total, non-number, done above total, leading blank, no slash, no done count.
    // None may move the percentage.
    for (const char* line : {"[1/0] x", "[a/3] x", "[4/3] x", " [1/3] x", "[1 3] x", "[/3] x"}) window.Observe(line);
    EXPECT_EQ(Percents(), (std::vector<int>{59, 60}));
    window.Observe("[345/345] Linking");
    EXPECT_EQ(Percents().back(), 93);
}

TEST(BuildProgressWindowTest, NinjaCounterParsing) {
    int done = -1;
    int total = -1;
    EXPECT_TRUE(BuildProgressWindow::TryParseNinjaProgress("[ 3 / +10 ] cc", done, total));
    EXPECT_EQ(done, 3);
    EXPECT_EQ(total, 10);
    // The slash must come before the closing bracket, and 99999999999 does not fit an int.
    EXPECT_FALSE(BuildProgressWindow::TryParseNinjaProgress("[3]/10 cc", done, total));
    EXPECT_FALSE(BuildProgressWindow::TryParseNinjaProgress("[99999999999/1]", done, total));
}

TEST(BuildProgressWindowTest, InterpolateRoundsHalvesToEven) {
    Recorder reporter;
    BuildProgressWindow window(reporter, "build", 0, 5);
    // Rounding halves up would give 3 here; ties go to the even neighbour instead, so 2.5 falls to
    // 2 and 3.5 rises to 4. Fractions outside 0 to 1 are clamped to the ends of the range.
    EXPECT_EQ(window.Interpolate(0.5), 2);   // 2.5
    EXPECT_EQ(window.Interpolate(0.7), 4);   // 3.5
    EXPECT_EQ(window.Interpolate(-1), 0);
    EXPECT_EQ(window.Interpolate(2), 5);
}

}  // namespace
}  // namespace recomp::setup
