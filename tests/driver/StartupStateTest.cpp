/*
 * Checks the shared startup object that makes the program image, the native index, the ABI
 * providers and the translator on first use and keeps them. The tests write a manifest into a
 * temporary workspace, build a state from it, and then call its getters, several times or from
 * several threads, to show that one result is kept. Failures are kept in the same way and raised
 * again on later calls. The later tests follow native sources from the registration macros through
 * the index to the provider chain and the set of addresses that must not be inlined.
 */
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "cli/CliFixture.h"
#include "core/TranslatorError.h"
#include "driver/StartupState.h"
#include "native/RuntimeNativeIndexBuilder.h"

namespace recomp {
namespace {

// The streams are passed by reference and receive messages when the image is built, not just
// during construction, so callers declare them before the state and let them outlive it.
std::unique_ptr<StartupState> StateFor(const std::string& manifest, std::ostream& out, std::ostream& err) {
    auto project = std::make_shared<const TranslationProjectConfig>(TranslationProjectConfig::Load(manifest));
    return std::make_unique<StartupState>(project, std::map<std::string, std::string>{}, std::set<std::string>{},
                                          project->WorkspaceRoot, nullptr, out, err);
}

TEST(StartupState, ImageIsBuiltOnceAndWritesRuntimeConfig) {
    test::Workspace workspace;
    std::ostringstream out, err;
    auto state = StateFor(workspace.Manifest(workspace.ValidYaml()), out, err);
    // Construction alone builds nothing; the first call to Image does.
    EXPECT_FALSE(state->IsImageCreated());

    std::vector<std::thread> threads;
    std::vector<const ProgramImage*> seen(8);
    // Each thread writes its own slot, so the vector needs no lock, and the index is captured by
    // value because the loop variable moves on. The raw pointers stay usable after the joins
    // because the state keeps the image alive.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = state->Image().get(); });
    for (auto& thread : threads) thread.join();
    for (const ProgramImage* image : seen) EXPECT_EQ(image, seen[0]);

    // Comparing the whole output, not searching in it, shows that the line was printed once
    // although eight threads asked for the image.
    EXPECT_EQ(out.str(),
              "[translator] SDA bases: r13 (_SDA_BASE_) 0x80005000, r2 (_SDA2_BASE_) 0x80006000 (entry 0x80003100).\n");
    EXPECT_EQ(seen[0]->Base(), 0x80000000u);
    EXPECT_EQ(seen[0]->Data().size(), 0x1800000u);
    // This word is the encoding of blr, the one instruction of the function at the entry point.
    EXPECT_EQ(seen[0]->ReadWord(0x80003100), 0x4E800020u);
    EXPECT_NE(test::ReadFile(workspace.Dir().Path() / "generated" / "RuntimeConfig.h").find("0x80006000u"),
              std::string::npos);
}

TEST(StartupState, FailedFactoryRaisesTheSameErrorEveryTime) {
    test::Workspace workspace;
    std::ostringstream out, err;
    std::string yaml = workspace.ValidYaml();
    // The 26 characters are the complete sda2_base line with its newline, so the rest of the
    // manifest still parses.
    yaml.replace(yaml.find("  sda2_base: '0x80006000'\n"), 26, "");
    auto state = StateFor(workspace.Manifest(yaml), out, err);
    // The first pass makes the attempt fail; the second shows that a later call fails alike
    // instead of returning an empty image.
    for (int i = 0; i < 2; ++i) {
        try {
            state->Image();
            FAIL();
        } catch (const TranslatorError& error) {
            EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
            EXPECT_NE(std::string(error.what()).find("is missing memory.sda2_base"), std::string::npos);
        }
    }
    // True here means that creation was attempted, not that an image exists.
    EXPECT_TRUE(state->IsImageCreated());
    EXPECT_EQ(out.str(), "");
    // The DOL itself loaded fine and stays available.
    EXPECT_EQ(state->Dol()->EntryPoint(), 0x80003100u);
}

TEST(StartupState, RequireProjectWithoutManifest) {
    std::ostringstream out, err;
    StartupState state(nullptr, {}, {}, "/", nullptr, out, err);
    // A state may be constructed without a project, and the error comes when something that needs
    // one is asked for.
    EXPECT_THROW(state.Dol(), TranslatorError);
    try {
        state.RequireProject();
        FAIL();
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::BrokenInvariant);
    }
    // The argument registers do not depend on a project. They are the eight general registers r3
    // to r10 of the PowerPC calling convention.
    EXPECT_EQ(state.ArgumentRegisterNames().front(), "r3");
    EXPECT_EQ(state.ArgumentRegisterNames().size(), 8u);
}

// Native sources under the workspace: a void stub under the ABI directory and one outside
// it, and a native function registered under another name (the base translation stays).
std::string RuntimeYaml(const test::Workspace& workspace, bool withAbiDirectory) {
    // The sources are the same with either flag value; the flag changes just the manifest.
    // Differences between the tests that use this helper therefore come from the ABI directory
    // setting alone.
    workspace.Dir().Write("runtime/src/abi/Stub.cpp",
                          "PPC_NATIVE_OVERRIDE_VOID(80003100, Stub, (int a, float b), (a, b));\n"
                          "void Stub(int a, float b) {}\n");
    workspace.Dir().Write("runtime/src/other/Other.cpp",
                          "PPC_NATIVE_OVERRIDE_VOID(80003104, Other, (int a), (a));\n"
                          "void Other(int a) {}\n"
                          "static void Mix(CpuContext* ctx) { ctx->gpr[3] = ctx->gpr[4]; }\n"
                          "REGISTER_NATIVE_FUNCTION_AS(0x80003200, Mix, MixAlias);\n");
    std::string runtime = "runtime:\n  native_registration_root: runtime/src\n  native_index: runtime/native-index.json\n";
    if (withAbiDirectory) runtime += "  native_abi_directories:\n    - runtime/src/abi\n";
    return workspace.ValidYaml(runtime);
}

TEST(StartupState, ServicesAreMadeOnceAndChainTheNativeProviderFirst) {
    test::Workspace workspace;
    std::ostringstream out, err;
    auto state = StateFor(workspace.Manifest(RuntimeYaml(workspace, true)), out, err);

    // Concurrent first uses wait for one construction and all see it.
    std::vector<std::thread> threads;
    std::vector<const FunctionTranslator*> translators(8);
    for (size_t i = 0; i < translators.size(); ++i)
        threads.emplace_back([&, i] { translators[i] = state->Translator().get(); });
    for (auto& thread : threads) thread.join();
    for (const FunctionTranslator* translator : translators) EXPECT_EQ(translator, translators[0]);
    // The translator must use the very chain the state hands out, or its answers could differ from
    // those checked below.
    EXPECT_EQ(state->Translator()->AbiProvider(), state->AbiProviderChain());
    EXPECT_EQ(state->NativeIndex().get(), state->NativeIndex().get());
    EXPECT_EQ(state->InferenceAbiProvider().get(), state->InferenceAbiProvider().get());

    // The stub under the ABI directory answers from its declaration; the inferred provider
    // is not asked. The stub outside it is left to inference.
    SharedGuestFunctionAbi abi;
    ASSERT_TRUE(state->AbiProviderChain()->TryGetGuestFunctionAbi("func_80003100", abi));
    // The declaration has an int and a float, which go to the first general and the first
    // floating-point argument register, r3 and f1.
    EXPECT_TRUE(abi->TakesArgument("r3") && abi->TakesArgument("f1"));
    EXPECT_TRUE(abi->TakesScalarFloat("f1"));
    // An address is memoised once inference has been asked about it, so its absence proves that
    // the chain stopped at the native provider.
    EXPECT_FALSE(state->InferenceAbiProvider()->IsMemoised(0x80003100));
    // The returned value is ignored, since what matters is that the question reached inference.
    // This name is a plain hexadecimal address, while the one above has the func_ form.
    state->AbiProviderChain()->TryGetGuestFunctionAbi("0x80003104", abi);
    EXPECT_TRUE(state->InferenceAbiProvider()->IsMemoised(0x80003104));

    // Native functions and addresses excluded from translation are never inlined.
    EXPECT_EQ(*state->ExcludedAddresses(), (std::set<uint32_t>{0x80003100, 0x80003104}));
    // The function at 0x80003200 keeps its base translation, so it is not excluded above, yet it
    // is native and must still not be inlined.
    EXPECT_EQ(*state->LeafInliningBlockedTargets(), (GuestAddressSet{0x80003100, 0x80003104, 0x80003200}));
    EXPECT_EQ(state->GuestEffects()->Contracts->size(), 3u);
}

TEST(StartupState, WithoutAbiDirectoriesTheChainHoldsOnlyInference) {
    test::Workspace workspace;
    std::ostringstream out, err;
    auto state = StateFor(workspace.Manifest(RuntimeYaml(workspace, false)), out, err);
    // With no directories listed there is no native provider at all, so callers must expect null
    // here.
    EXPECT_EQ(state->NativeAbiProvider(), nullptr);
    SharedGuestFunctionAbi abi;
    ASSERT_TRUE(state->AbiProviderChain()->TryGetGuestFunctionAbi("func_80003100", abi));
    // The function is a bare blr: inference finds no argument, unlike the stub's declaration.
    EXPECT_TRUE(abi->ArgumentRegisters().empty());
    EXPECT_TRUE(state->InferenceAbiProvider()->IsMemoised(0x80003100));
}

TEST(StartupState, BlockedTargetsUniteNativeContractsAndExcludedAddresses) {
    RuntimeNativeGuestEffectSet effects;
    // The address 0x80001004 is in both inputs and must appear once, so two contracts and two
    // exclusions give three targets.
    effects.Contracts = std::make_shared<const RuntimeNativeGuestEffectSet::ContractMap>(
        RuntimeNativeGuestEffectSet::ContractMap{{0x80001000, GuestAbiContract{}}, {0x80001004, GuestAbiContract{}}});
    EXPECT_EQ(StartupState::BuildLeafInliningBlockedTargets(effects, {0x80001004, 0x80002000}),
              (GuestAddressSet{0x80001000, 0x80001004, 0x80002000}));
    EXPECT_TRUE(StartupState::BuildLeafInliningBlockedTargets(RuntimeNativeGuestEffectSet{}, {}).empty());
}

TEST(StartupState, ServiceFailureIsKeptAndRaisedOnEveryUse) {
    // An unusable index file with no sources to rescan: the index cannot be made.
    test::Workspace workspace;
    workspace.Dir().Write("runtime/native-index.json", "{ not json");
    std::ostringstream out, err;
    auto state = StateFor(
        workspace.Manifest(workspace.ValidYaml("runtime:\n  native_registration_root: runtime/src\n"
                                               "  native_index: runtime/native-index.json\n"
                                               "  native_abi_directories:\n    - runtime/src\n")),
        out, err);
    // Returns the address of the caught error so that calls can be compared by identity. The
    // pointer outlives the handler only because the state holds on to the error; one thrown afresh
    // would be destroyed when the handler ends.
    auto caught = [](auto&& use) -> const TranslatorError* {
        try {
            use();
        } catch (const TranslatorError& error) {
            EXPECT_EQ(error.Kind(), ErrorKind::BrokenInvariant);
            return &error;
        }
        ADD_FAILURE() << "no error";
        return nullptr;
    };
    const TranslatorError* first = caught([&] { state->NativeIndex(); });
    // The very error kept from the first attempt, not a second attempt's.
    EXPECT_EQ(caught([&] { state->NativeIndex(); }), first);
    // Services made from the index fail with it as well, each time.
    for (int i = 0; i < 2; ++i) {
        // Equal pointers show that the index error passes through the dependent services
        // unchanged, neither wrapped nor replaced by a new one.
        EXPECT_EQ(caught([&] { state->GuestEffects(); }), first);
        EXPECT_EQ(caught([&] { state->LeafInliningBlockedTargets(); }), first);
        EXPECT_EQ(caught([&] { state->Translator(); }), first);
    }
    // The image does not depend on the index.
    EXPECT_EQ(state->Image()->ReadWord(0x80003100), 0x4E800020u);
}

}  // namespace
}  // namespace recomp
