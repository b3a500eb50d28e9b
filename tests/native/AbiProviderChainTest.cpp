/*
 * Checks how a callee's ABI is found from its target name. A counting provider shows the order in
 * which a chain asks its members and what a miss leaves in the output. A small index of void stubs
 * feeds the native provider, which answers only for addresses on an allow list, and the filter
 * that derives such a list from source directories.
 */
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/TranslatorError.h"
#include "native/CompositeGuestFunctionAbiProvider.h"
#include "native/RuntimeNativeFunctionAbiProvider.h"

namespace recomp {
namespace {

using Native = RuntimeNativeFunctionAbiProvider;

// Knows one target and counts how often it was asked.
class CountingProvider final : public IGuestFunctionAbiProvider {
public:
    CountingProvider(std::string known, SharedGuestFunctionAbi abi) : known_(std::move(known)), abi_(std::move(abi)) {}
    // The count goes up before the comparison, so misses count too. A miss leaves abi untouched,
    // so an empty ABI seen after a failed chain lookup was put there by the chain.
    bool TryGetGuestFunctionAbi(std::string_view target, SharedGuestFunctionAbi& abi) const override {
        ++asked;
        if (target != known_) return false;
        abi = abi_;
        return true;
    }
    mutable std::atomic<int> asked{0};

private:
    std::string known_;
    SharedGuestFunctionAbi abi_;
};

// The constructor takes scalar floats first and argument registers last; the two flags between
// them are the paired and float returns.
SharedGuestFunctionAbi Abi(std::vector<std::string> arguments) {
    return std::make_shared<const GuestFunctionAbi>(std::vector<std::string>{}, false, false, arguments);
}

RuntimeNativeIndex IndexWithStubs() {
    RuntimeNativeIndex index;
    index.Registrations = {{0x80001000, "audio", "audio/Mix.cpp", false, true},
                           {0x80002000, "gx", "Gx/Fifo.cpp", false, true},
                           {0x80003000, "os", "os/Os.cpp", false, true}};
    // Each entry holds an address, its argument registers and the scalar floats among them. The
    // stub at 0x80002000 takes no arguments, which must stay distinct from an unknown callee.
    index.VoidStubAbis = {{0x80001000, {"f1", "r3"}, {"f1"}}, {0x80002000, {}, {}}, {0x80003000, {"r3"}, {}}};
    return index;
}

TEST(AbiProviderChain, FirstMemberThatKnowsTheCalleeAnswers) {
    auto first = std::make_shared<CountingProvider>("0x80001000", Abi({"r3"}));
    auto second = std::make_shared<CountingProvider>("0x80001000", Abi({"r3", "r4", "r5"}));
    // The null member has to be skipped without ending the search.
    CompositeGuestFunctionAbiProvider chain({nullptr, first, second});
    SharedGuestFunctionAbi abi;
    ASSERT_TRUE(chain.TryGetGuestFunctionAbi("0x80001000", abi));
    EXPECT_EQ(*abi, *Abi({"r3"}));
    EXPECT_EQ(second->asked, 0);
    EXPECT_FALSE(chain.TryGetGuestFunctionAbi("0x80002000", abi));
    // abi still held the r3 answer from the first lookup, so this shows that a miss resets it.
    EXPECT_EQ(abi, GuestFunctionAbi::Empty());
    EXPECT_EQ(second->asked, 1);

    CompositeGuestFunctionAbiProvider noMembers({});
    EmptyGuestFunctionAbiProvider empty;
    for (const IGuestFunctionAbiProvider* nothing : {static_cast<const IGuestFunctionAbiProvider*>(&noMembers),
                                                     static_cast<const IGuestFunctionAbiProvider*>(&empty)}) {
        // Starting from a non-empty ABI proves that the provider itself writes the empty one.
        abi = Abi({"r9"});
        EXPECT_FALSE(nothing->TryGetGuestFunctionAbi("0x80001000", abi));
        EXPECT_EQ(abi, GuestFunctionAbi::Empty());
    }
}

TEST(AbiProviderChain, NativeProviderAnswersEveryAddressSpelling) {
    // 0x80003000 has an ABI in the index but is left off the allow list, so its lookup below must
    // fail.
    Native provider = Native::FromIndex(IndexWithStubs(), {0x80001000, 0x80002000});
    for (const char* target : {"0x80001000", "func_80001000", "FUNC_80001000", " func_80001000 ", "0X80001000"}) {
        SharedGuestFunctionAbi abi;
        ASSERT_TRUE(provider.TryGetGuestFunctionAbi(target, abi)) << target;
        EXPECT_EQ(*abi, GuestFunctionAbi({"f1"}, false, false, {"f1", "r3"}));
    }
    SharedGuestFunctionAbi abi;
    ASSERT_TRUE(provider.TryGetGuestFunctionAbi("func_80002000", abi));
    EXPECT_TRUE(abi->ArgumentRegisters().empty());
    EXPECT_FALSE(provider.TryGetGuestFunctionAbi("0x80003000", abi));  // not allowed
    EXPECT_FALSE(provider.TryGetGuestFunctionAbi("OSReport", abi));
    EXPECT_FALSE(Native::FromIndex(IndexWithStubs(), {}).TryGetGuestFunctionAbi("0x80001000", abi));

    RuntimeNativeIndex repeated = IndexWithStubs();
    // The second entry for 0x80001000 has different registers, so neither could be chosen without
    // guessing; the error must name the address.
    repeated.VoidStubAbis.push_back({0x80001000, {"r3"}, {}});
    try {
        Native::FromIndex(repeated, {0x80001000});
        FAIL() << "a repeated stub address was accepted";
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidArgument);
        EXPECT_NE(std::string(error.what()).find("0x80001000"), std::string::npos);
    }
}

TEST(AbiProviderChain, AllowedAddressesFollowTheAbiDirectories) {
    RuntimeNativeIndex index = IndexWithStubs();
    const std::string root = "/ws/runtime/src";
    // Directories compare without regard to case and after "." and ".." are resolved: audio/../os
    // selects only the os stub. A parent of the source root selects nothing, and neither does an
    // empty list.
    struct Case {
        std::vector<std::string> Directories;
        std::set<uint32_t> Allowed;
    } cases[] = {
        {{"/ws/runtime/src"}, {0x80001000, 0x80002000, 0x80003000}},
        {{"/WS/Runtime/src/./"}, {0x80001000, 0x80002000, 0x80003000}},
        {{"/ws/runtime/src/gx"}, {0x80002000}},
        {{"/ws/runtime/src/os/", "/ws/runtime/SRC/Audio"}, {0x80001000, 0x80003000}},
        {{"/ws/runtime/src/audio/../os"}, {0x80003000}},
        {{"/ws/runtime"}, {}},
        {{"/elsewhere/gx"}, {}},
        {{}, {}},
    };
    // The "(none)" text keeps front() from being called on an empty list.
    for (const Case& c : cases)
        EXPECT_EQ(Native::AllowedAddresses(index, root, c.Directories), c.Allowed)
            << (c.Directories.empty() ? "(none)" : c.Directories.front());
}

}  // namespace
}  // namespace recomp
