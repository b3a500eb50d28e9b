// The build shards the translator writes (its golden fixture of function shards, traits
// headers, registration shards and the indirect dispatch table) compile against the
// runtime headers as one program, and their records set up the dispatcher as they mean.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/HostCompile.h"
#include "support/TestFiles.h"

namespace {

// The fixture holds each generated file after a line "=== " + its relative path.
std::vector<std::string> SplitFixture(const recomp::test::TempDir& dir, const std::string& fixture) {
    std::vector<std::string> sources;
    size_t at = 0;
    while ((at = fixture.find("=== ", at)) != std::string::npos) {
        const size_t nameEnd = fixture.find('\n', at);
        const std::string name = fixture.substr(at + 4, nameEnd - at - 4);
        size_t next = fixture.find("\n=== ", nameEnd);
        next = next == std::string::npos ? fixture.size() : next + 1;
        const std::string path = dir.Write(name, fixture.substr(nameEnd + 1, next - nameEnd - 1));
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".cpp") == 0) sources.push_back(path);
        at = next;
    }
    return sources;
}

// The fixture's override at 0x80005000 is native runtime code; the checks read the
// dispatcher after every registrar of the shards has run.
constexpr const char* kProgram = R"(#include <cstdio>
#include "guest_abi/guest_abi.h"

extern "C" void func_80003000(CpuContext* ctx);
extern "C" void func_80004200(CpuContext* ctx);
extern "C" void func_override_80005000(CpuContext* ctx) { ctx->gpr[3] = 0x5000; }

static int failures = 0;
static void Check(bool ok, const char* what) {
    if (!ok) {
        std::printf("failed: %s\n", what);
        ++failures;
    }
}

int main() {
    Check(ZrqLookupGuestFunction(0x80003000u) == &func_80003000, "registered base function");
    Check(ZrqLookupGuestFunction(0x80005000u) == &func_override_80005000, "override from the dispatch table");
    Check(IsBaseTranslatedCpuTargetActive<0x80004200u>(), "base translation active");
    Check(!IsBaseTranslatedCpuTargetActive<0x80004000u>(), "a record that must stay dynamic");
    Check(!IsBaseTranslatedCpuTargetActive<0x80005000u>(), "an override is no base translation");
    CpuContext ctx{};
    InvokeIndirectCpu(0x80005000u, &ctx);
    Check(ctx.gpr[3] == 0x5000u, "indirect call reaches the override");
    return failures;
}
)";

TEST(ShardText, TheTranslatorsShardsBuildAgainstTheRuntimeAndRegisterAsTheyMean) {
    const std::string fixture = recomp::test::ReadFile(recomp::test::SourceDir() / "tests" / "golden" / "output" /
                                                       "build_shards_fixture.txt");
    ASSERT_FALSE(fixture.empty());
    recomp::test::TempDir dir;
    std::vector<std::string> sources = SplitFixture(dir, fixture);
    ASSERT_GE(sources.size(), 3u) << "function shards, registration shards and the dispatch table";
    sources.push_back(dir.Write("main.cpp", kProgram));
    const std::string executable = (dir.Path() / "shards").string();
    const recomp::test::HostCommandResult build = recomp::test::CompileForHost(sources, executable);
    ASSERT_EQ(build.Status, 0) << build.Output;
    const recomp::test::HostCommandResult run = recomp::test::RunHostCommand("'" + executable + "'");
    EXPECT_EQ(run.Status, 0) << run.Output;
    EXPECT_EQ(run.Output, "");
}

}  // namespace
