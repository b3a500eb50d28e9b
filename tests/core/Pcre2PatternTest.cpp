/*
 * Pins down how Pcre2Pattern compiles, searches and enumerates matches. Single searches go through
 * Search, which can resume from an offset, while Matches walks the whole subject and the Values
 * helper reduces its result to plain strings for comparison. The cases cover group lookup, mode
 * options, UTF-8 handling, empty matches, compile errors and one pattern shared between threads.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/Pcre2Pattern.h"
#include "core/TranslatorError.h"

namespace recomp {
namespace {

std::vector<std::string> Values(const Pcre2Pattern& pattern, std::string_view subject) {
    std::vector<std::string> values;
    for (const Pcre2Match& match : pattern.Matches(subject)) values.emplace_back(match.Value());
    return values;
}

TEST(Pcre2Pattern, NamedGroupsReportTextAndAbsence) {
    Pcre2Pattern pattern(R"(R\((?<address>[0-9]+)(?:,(?<name>\w+))?\))");
    auto match = pattern.Search("x R(12) R(34,b)");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->Position(), 2u);
    // End is exclusive: "R(12)" starts at 2 and is five bytes long, so it ends at 7, where the
    // next search can resume.
    EXPECT_EQ(match->End(), 7u);
    EXPECT_EQ(match->Group("address"), "12");
    EXPECT_FALSE(match->Participated("name"));
    auto second = pattern.Search("x R(12) R(34,b)", match->End());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Group("name"), "b");
    // A name the pattern does not define throws, unlike a defined group that took no part in the
    // match.
    EXPECT_THROW((void)match->Group("missing"), TranslatorError);
}

TEST(Pcre2Pattern, DuplicateNamesYieldTheAlternativeThatMatched) {
    Pcre2Pattern pattern(R"(A(?:B(?<tag>1)|C(?<tag>2))|D)");
    auto values = pattern.Matches("AB1 AC2 D");
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].Group("tag"), "1");
    EXPECT_EQ(values[1].Group("tag"), "2");
    EXPECT_FALSE(values[2].Participated("tag"));
}

TEST(Pcre2Pattern, DotAllAndMultiLineModes) {
    EXPECT_FALSE(Pcre2Pattern("a.b").IsMatch("a\nb"));
    EXPECT_TRUE(Pcre2Pattern("a.b", PatternOptions::DotAll).IsMatch("a\nb"));
    // Without MultiLine, ^ does not match after the inner line break, nor $ before it, so neither
    // x qualifies.
    EXPECT_EQ(Values(Pcre2Pattern("^x$"), "x\nx"), std::vector<std::string>{});
    EXPECT_EQ(Values(Pcre2Pattern("^x$", PatternOptions::MultiLine), "x\nx"), (std::vector<std::string>{"x", "x"}));
    // "\s" spans line breaks in every mode.
    EXPECT_TRUE(Pcre2Pattern(R"(a\s*\(\s*b)").IsMatch("a\n  (\r\n b"));
}

TEST(Pcre2Pattern, UnicodeRulesForSpaceAndWordBoundary) {
    EXPECT_TRUE(Pcre2Pattern(R"(a\sb)").IsMatch("a\xC2\xA0" "b"));  // no-break space
    EXPECT_FALSE(Pcre2Pattern(R"(\bdouble\b)").IsMatch("\xC3\xA9" "double"));  // é is a word character
    // A malformed byte never matches, not even a negated class, but does not stop the search.
    EXPECT_EQ(Values(Pcre2Pattern("[^;]+"), "ab\xFF" "cd"), (std::vector<std::string>{"ab", "cd"}));
}

TEST(Pcre2Pattern, MatchesMoveOnAfterEmptyMatchesAndNeverOverlap) {
    // Empty matches fall at 0, before "a", at 3, before "b", and at 4, the end; "xx" covers 1 to
    // 3.
    EXPECT_EQ(Values(Pcre2Pattern("x*"), "axxb"), (std::vector<std::string>{"", "xx", "", ""}));
    EXPECT_EQ(Values(Pcre2Pattern("aa"), "aaaaa"), (std::vector<std::string>{"aa", "aa"}));
    // The two bytes form one character, so empty matches occur at 0 and 2 but not between them.
    EXPECT_EQ(Values(Pcre2Pattern("x*"), "\xC3\xA9"), (std::vector<std::string>{"", ""}));
    // A start offset beyond the end of the subject yields no match instead of an error.
    EXPECT_FALSE(Pcre2Pattern("a").Search("a", 2));
}

TEST(Pcre2Pattern, LazyRepeatOverLargeSubject) {
    std::string subject = "M(" + std::string(1 << 20, 'x') + ");";
    auto match = Pcre2Pattern(R"(M\((?<tail>[^;]*?)\);)").Search(subject);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->Group("tail")->size(), size_t{1} << 20);
}

TEST(Pcre2Pattern, BadPatternIsABrokenInvariant) {
    try {
        Pcre2Pattern pattern("(unclosed");
        FAIL() << "compiled";
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::BrokenInvariant);
        EXPECT_NE(std::string(error.what()).find("(unclosed"), std::string::npos);
    }
}

TEST(Pcre2Pattern, OnePatternServesManyThreads) {
    const Pcre2Pattern pattern(R"((?<n>[0-9]+))");
    std::string subject;
    for (int i = 0; i < 2000; ++i) subject += std::to_string(i) + " ";
    std::vector<size_t> counts(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so the pattern and the subject are all that is shared,
    // and both are only read.
    for (size_t t = 0; t < counts.size(); ++t)
        threads.emplace_back([&, t] { counts[t] = pattern.Matches(subject).size(); });
    for (std::thread& thread : threads) thread.join();
    for (size_t count : counts) EXPECT_EQ(count, 2000u);
}

}  // namespace
}  // namespace recomp
