#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "output/FileOutput.h"
#include "output/JsonOutput.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

bool HasTemporaryFiles(const fs::path& directory) {
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.path().filename().string().find(".tmp.") != std::string::npos) return true;
    return false;
}

std::span<const uint8_t> AsBytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(FileOutput, CreatesMissingTargetWithParents) {
    test::TempDir dir;
    fs::path target = dir.Path() / "a" / "b" / "file.txt";
    EXPECT_TRUE(FileOutput::WriteTextIfChanged(target.string(), "hello"));
    EXPECT_EQ(test::ReadFile(target), "hello");
    EXPECT_FALSE(HasTemporaryFiles(target.parent_path()));
}

TEST(FileOutput, IdenticalBytesLeaveFileAndTimestampUntouched) {
    test::TempDir dir;
    std::string target = dir.Write("file.txt", "same");
    auto old = fs::last_write_time(target) - std::chrono::hours(1);
    fs::last_write_time(target, old);
    EXPECT_FALSE(FileOutput::WriteTextIfChanged(target, "same"));
    EXPECT_EQ(fs::last_write_time(target), old);

    std::string empty = dir.Write("empty.txt", "");
    EXPECT_FALSE(FileOutput::WriteTextIfChanged(empty, ""));
    EXPECT_TRUE(FileOutput::WriteTextIfChanged((dir.Path() / "new-empty").string(), ""));
    EXPECT_TRUE(fs::exists(dir.Path() / "new-empty"));
}

TEST(FileOutput, OneDifferingByteInTheLastBlockIsRewritten) {
    test::TempDir dir;
    std::string content(3 * 128 * 1024 + 17, 'x');
    std::string target = dir.Write("big.bin", content);
    content[content.size() - 3] = 'y';
    EXPECT_TRUE(FileOutput::WriteBytesIfChanged(target, AsBytes(content)));
    EXPECT_EQ(test::ReadFile(target), content);
    EXPECT_FALSE(FileOutput::WriteBytesIfChanged(target, AsBytes(content)));
    EXPECT_FALSE(HasTemporaryFiles(dir.Path()));
}

TEST(FileOutput, RelativePathsResolveAgainstCurrentDirectory) {
    test::TempDir dir;
    auto previous = fs::current_path();
    fs::current_path(dir.Path());
    EXPECT_TRUE(FileOutput::WriteTextIfChanged("sub/../rel.txt", "r"));
    fs::current_path(previous);
    EXPECT_EQ(test::ReadFile(dir.Path() / "rel.txt"), "r");
}

TEST(FileOutput, TemporaryNameIsTargetPlusRandomSuffix) {
    std::string a = FileOutput::TemporaryPathFor("/x/y.txt");
    std::string b = FileOutput::TemporaryPathFor("/x/y.txt");
    ASSERT_EQ(a.size(), std::string("/x/y.txt.tmp.").size() + 32);
    EXPECT_EQ(a.rfind("/x/y.txt.tmp.", 0), 0u);
    EXPECT_NE(a, b);
    for (char c : a.substr(a.size() - 32)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
}

TEST(FileOutput, ConcurrentWritersOnDistinctTargets) {
    test::TempDir dir;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i)
                FileOutput::WriteTextIfChanged((dir.Path() / fmt::format("f{}_{}", t, i % 5)).string(),
                                               fmt::format("{}:{}", t, i));
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(test::ReadFile(dir.Path() / "f3_4"), "3:19");
    EXPECT_FALSE(HasTemporaryFiles(dir.Path()));
}

TEST(JsonOutput, EndsWithOneLineFeedAndSkipsEqualValue) {
    test::TempDir dir;
    std::string target = (dir.Path() / "m.json").string();
    nlohmann::ordered_json value = {{"zeta", 1}, {"alpha", {1, 2}}};
    EXPECT_TRUE(JsonOutput::WriteIfChanged(target, value));
    EXPECT_EQ(test::ReadFile(target), "{\"zeta\":1,\"alpha\":[1,2]}\n");
    EXPECT_FALSE(JsonOutput::WriteIfChanged(target, value));
}

}  // namespace
}  // namespace recomp
