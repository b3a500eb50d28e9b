#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "cli/CliFixture.h"
#include "core/TranslatorError.h"
#include "driver/StartupState.h"

namespace recomp {
namespace {

std::unique_ptr<StartupState> StateFor(const std::string& manifest, std::ostream& out, std::ostream& err) {
    auto project = std::make_shared<const TranslationProjectConfig>(TranslationProjectConfig::Load(manifest));
    return std::make_unique<StartupState>(project, std::map<std::string, std::string>{}, std::set<std::string>{},
                                          project->WorkspaceRoot, nullptr, out, err);
}

TEST(StartupState, ImageIsBuiltOnceAndWritesRuntimeConfig) {
    test::Workspace workspace;
    std::ostringstream out, err;
    auto state = StateFor(workspace.Manifest(workspace.ValidYaml()), out, err);
    EXPECT_FALSE(state->IsImageCreated());

    std::vector<std::thread> threads;
    std::vector<const ProgramImage*> seen(8);
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = state->Image().get(); });
    for (auto& thread : threads) thread.join();
    for (const ProgramImage* image : seen) EXPECT_EQ(image, seen[0]);

    EXPECT_EQ(out.str(),
              "[translator] SDA bases: r13 (_SDA_BASE_) 0x80005000, r2 (_SDA2_BASE_) 0x80006000 (entry 0x80003100).\n");
    EXPECT_EQ(seen[0]->Base(), 0x80000000u);
    EXPECT_EQ(seen[0]->Data().size(), 0x1800000u);
    EXPECT_EQ(seen[0]->ReadWord(0x80003100), 0x4E800020u);
    EXPECT_NE(test::ReadFile(workspace.Dir().Path() / "generated" / "RuntimeConfig.h").find("0x80006000u"),
              std::string::npos);
}

TEST(StartupState, FailedFactoryRaisesTheSameErrorEveryTime) {
    test::Workspace workspace;
    std::ostringstream out, err;
    std::string yaml = workspace.ValidYaml();
    yaml.replace(yaml.find("  sda2_base: '0x80006000'\n"), 26, "");
    auto state = StateFor(workspace.Manifest(yaml), out, err);
    for (int i = 0; i < 2; ++i) {
        try {
            state->Image();
            FAIL();
        } catch (const TranslatorError& error) {
            EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
            EXPECT_NE(std::string(error.what()).find("is missing memory.sda2_base"), std::string::npos);
        }
    }
    EXPECT_TRUE(state->IsImageCreated());
    EXPECT_EQ(out.str(), "");
    // The DOL itself loaded fine and stays available.
    EXPECT_EQ(state->Dol()->EntryPoint(), 0x80003100u);
}

TEST(StartupState, RequireProjectWithoutManifest) {
    std::ostringstream out, err;
    StartupState state(nullptr, {}, {}, "/", nullptr, out, err);
    EXPECT_THROW(state.Dol(), TranslatorError);
    try {
        state.RequireProject();
        FAIL();
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::BrokenInvariant);
    }
    EXPECT_EQ(state.ArgumentRegisterNames().front(), "r3");
    EXPECT_EQ(state.ArgumentRegisterNames().size(), 8u);
}

}  // namespace
}  // namespace recomp
