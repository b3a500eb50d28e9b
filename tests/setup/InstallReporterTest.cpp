/*
 * Checks what the two install reporters write. The NDJSON one puts one JSON object per line on its
 * output stream, keeps diagnostics apart on the error stream and hands plain messages to a log
 * callback. The console one prints lines for people to read. String streams take the place of the
 * real ones, so the text is compared exactly.
 */
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/InstallReporter.h"

namespace recomp::setup {
namespace {

struct NdjsonFixture : ::testing::Test {
    std::ostringstream out;
    std::ostringstream err;
    std::vector<std::string> logged;
    // Declared last because it is built from the streams above, and its callback fills logged.
    NdjsonInstallReporter reporter{"0.9.5", [this](const std::string& line) { logged.push_back(line); }, out, err};
};

TEST_F(NdjsonFixture, ProgressLinesAreCompactMonotonicAndBelowHundred) {
    reporter.Progress("validate", "Checking prerequisites", 1);
    reporter.Progress("build", "b", 41);
    // A lower value repeats the highest so far, so 7 after 41 is written as 41, and 150 is cut to
    // 99. The messages still go through unchanged.
    reporter.Progress("build", "c", 7);
    reporter.Progress("build", "d", 150);
    EXPECT_EQ(out.str(),
              "{\"type\":\"progress\",\"stage\":\"validate\",\"message\":\"Checking prerequisites\",\"percent\":1}\n"
              "{\"type\":\"progress\",\"stage\":\"build\",\"message\":\"b\",\"percent\":41}\n"
              "{\"type\":\"progress\",\"stage\":\"build\",\"message\":\"c\",\"percent\":41}\n"
              "{\"type\":\"progress\",\"stage\":\"build\",\"message\":\"d\",\"percent\":99}\n");
    EXPECT_EQ(logged, (std::vector<std::string>{"Checking prerequisites", "b", "c", "d"}));
}

TEST_F(NdjsonFixture, NegativePercentKeepsTheLastValue) {
    // Nothing was reported before, so the last value is the starting 0.
    reporter.Progress("validate", "a", -5);
    EXPECT_EQ(nlohmann::json::parse(out.str())["percent"], 0);
}

TEST_F(NdjsonFixture, OnlyTheFirstResultLineIsWritten) {
    reporter.Progress("validate", "a", 3);
    reporter.Failure("cancelled");
    // After a result, later calls leave no trace in the output or in the log.
    reporter.Progress("validate", "b", 4);
    reporter.Success("/x");
    reporter.Failure("again");
    EXPECT_EQ(out.str(),
              "{\"type\":\"progress\",\"stage\":\"validate\",\"message\":\"a\",\"percent\":3}\n"
              "{\"type\":\"result\",\"success\":false,\"error\":\"cancelled\"}\n");
    EXPECT_EQ(logged, (std::vector<std::string>{"a", "FAILED: cancelled"}));
}

TEST_F(NdjsonFixture, SuccessLineCarriesVersionAndDirectory) {
    reporter.Success("/home/u/Install/Game");
    EXPECT_EQ(out.str(), "{\"type\":\"result\",\"success\":true,\"version\":\"0.9.5\",\"installDir\":\"/home/u/Install/Game\"}\n");
}

TEST_F(NdjsonFixture, AwkwardMessagesStayOneValidJsonLine) {
    const std::string message = "say \"hi\" \\ <b> & caf\xC3\xA9";
    reporter.Progress("build", message, 10);
    std::string text = out.str();
    ASSERT_EQ(text.back(), '\n');
    // The sole line end is the last character, so a reader that splits on lines gets the whole
    // object.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    EXPECT_EQ(text.find('<'), std::string::npos);
    // Non-ASCII text is written as escapes, and parsing must give back the original UTF-8.
    EXPECT_EQ(text.find("\xC3"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(text)["message"], message);
}

TEST_F(NdjsonFixture, DiagnosticsGoToStandardErrorOnly) {
    reporter.Diagnostic("[1/2] cc x.o");
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "[1/2] cc x.o\n");
}

TEST(ConsoleInstallReporterTest, PercentIsRightAlignedInThreeColumnsAndNotClamped) {
    std::ostringstream out;
    ConsoleInstallReporter reporter({}, out);
    reporter.Progress("validate", "one", 1);
    reporter.Progress("build", "hundred", 100);
    // Three columns are a minimum width, so 1000 widens the field.
    reporter.Progress("build", "thousand", 1000);
    reporter.Diagnostic("note");
    EXPECT_EQ(out.str(), "[  1%] one\n[100%] hundred\n[1000%] thousand\nnote\n");
}

}  // namespace
}  // namespace recomp::setup
