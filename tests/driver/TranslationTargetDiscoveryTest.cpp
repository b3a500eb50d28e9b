#include <map>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "driver/FunctionTranslator.h"
#include "driver/TranslationTargetDiscovery.h"
#include "guest/DolBuilder.h"
#include "ppc/PpcDecoder.h"

namespace recomp {
namespace {

constexpr uint32_t kText = 0x80003000;

const std::map<uint32_t, uint32_t> kWords = {
    // Function A: callback arguments, a stored and a returned function pointer.
    {0x80003000, 0x3C608000},  // lis r3, 0x8000
    {0x80003004, 0x38633100},  // addi r3, r3, 0x3100      -> a function start
    {0x80003008, 0x3C808000},  // lis r4, 0x8000
    {0x8000300C, 0x38843104},  // addi r4, r4, 0x3104      -> a zero word
    {0x80003010, 0x3CA08000},  // lis r5, 0x8000
    {0x80003014, 0x38A53102},  // addi r5, r5, 0x3102      -> not word-aligned
    {0x80003018, 0x3CC08000},  // lis r6, 0x8000
    {0x8000301C, 0x38C63108},  // addi r6, r6, 0x3108      -> a word the decoder cannot name
    {0x80003020, 0x3FE08000},  // lis r31, 0x8000
    {0x80003024, 0x3BFF3200},  // addi r31, r31, 0x3200
    {0x80003028, 0x480001D9},  // bl 0x80003200
    {0x8000302C, 0x480001D5},  // bl 0x80003200: r3..r10 were cleared by the first call
    {0x80003030, 0x93E10008},  // stw r31, 8(r1)           -> r31 survived the calls
    {0x80003034, 0x3C608000},  // lis r3, 0x8000
    {0x80003038, 0x60633100},  // ori r3, r3, 0x3100
    {0x8000303C, 0x4E800020},  // blr                      -> returns a function pointer
    // Function B: r0 counts as 0 as a base.
    {0x80003040, 0x3C001234},  // lis r0, 0x1234
    {0x80003044, 0x64058000},  // oris r5, r0, 0x8000
    {0x80003048, 0x60A53100},  // ori r5, r5, 0x3100
    {0x8000304C, 0x480001B5},  // bl 0x80003200
    {0x80003050, 0x4E800020},  // blr
    // Function C: a conditional branch (no link) into another function.
    {0x80003060, 0x2C030000},  // cmpwi r3, 0
    {0x80003064, 0x4182019C},  // beq 0x80003200
    {0x80003068, 0x4E800020},  // blr
    // Function D: reads of its own address are no calls.
    {0x80003070, 0x429F0005},  // bcl 20, 31, 0x80003074
    {0x80003074, 0x93C10008},  // stw r30, 8(r1)
    {0x80003078, 0x38600004},  // li r3, 4
    {0x8000307C, 0x7FC802A6},  // mflr r30
    {0x80003080, 0x48000009},  // bl 0x80003088, over a word of data
    {0x80003084, 0x60000000},  // (the data word)
    {0x80003088, 0x7D2802A6},  // mflr r9
    {0x8000308C, 0x48000175},  // bl 0x80003200
    {0x80003090, 0x4E800020},  // blr
    // Function E: a linking branch to the next instruction that no mflr reads is a call.
    {0x800030A0, 0x429F0005},  // bcl 20, 31, 0x800030A4
    {0x800030A4, 0x4E800020},  // blr
    {0x80003100, 0x4E800020},  // blr
    {0x80003108, 0x4C000002},  // primary 19 without a row
    {0x80003200, 0x4E800020},  // blr
};

struct Fixture {
    std::shared_ptr<const DolFile> Dol;
    std::shared_ptr<const ProgramImage> Image;
};

Fixture Build() {
    std::vector<uint8_t> bytes(0x204, 0);
    for (auto [address, word] : kWords)
        for (int i = 0; i < 4; ++i) bytes[address - kText + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
    std::vector<uint8_t> file = test::DolBuilder().Text(0, kText, std::move(bytes)).Entry(kText).Build();
    std::istringstream stream(std::string(file.begin(), file.end()));
    auto dol = std::make_shared<const DolFile>(DolFile::Load(stream));
    auto image = std::make_shared<const ProgramImage>(ProgramImageBuilder::Build(*dol, 0x80000000, 0x10000));
    return {dol, image};
}

class TranslationTargetDiscoveryTest : public ::testing::Test {
protected:
    Fixture fixture = Build();
    TranslationTargetDiscovery discovery{[this] { return fixture.Dol; }, [this] { return fixture.Image; }};

    std::vector<PpcInstruction> Decode(uint32_t first, uint32_t last) const {
        std::vector<PpcInstruction> instructions;
        for (uint32_t address = first; address <= last; address += 4)
            instructions.push_back(PpcDecoder::Decode(address, fixture.Image->ReadWord(address)));
        return instructions;
    }
    std::vector<uint32_t> Callbacks(uint32_t first, uint32_t last) const {
        std::vector<uint32_t> found;
        discovery.DiscoverCallbackTargetsCore(Decode(first, last), TranslationTargetDiscovery::CallbackArgumentRegisters(),
                                              true, [&](uint32_t address) {
                                                  found.push_back(address);
                                                  return true;
                                              });
        return found;
    }
    FunctionDiscoveryResult Discover(uint32_t entry, int32_t maxBytes = 0x10000) const {
        TranslationOptions options;
        options.MaxBytes = maxBytes;
        options.KnownFunctionEntryPoints = std::make_shared<const KnownFunctionEntries>(KnownFunctionEntries{0x80003200});
        return FunctionTranslator(fixture.Image).Discover(entry, &options);
    }
};

TEST_F(TranslationTargetDiscoveryTest, CandidateChecks) {
    ASSERT_TRUE(PpcDecoder::Decode(0x80003108, 0x4C000002).Mnemonic().starts_with("unk"));
    EXPECT_TRUE(discovery.LooksExecutable(0x80003100));
    EXPECT_FALSE(discovery.LooksExecutable(0x80003102));
    EXPECT_FALSE(discovery.LooksExecutable(0x80003204));
    EXPECT_FALSE(discovery.LooksExecutable(0x80002FFC));
    EXPECT_TRUE(discovery.LooksLikeFunctionStart(0x80003100));
    EXPECT_FALSE(discovery.LooksLikeFunctionStart(0x80003104));
    EXPECT_FALSE(discovery.LooksLikeFunctionStart(0x80003108));
    EXPECT_FALSE(discovery.LooksLikeFunctionStart(0x8000FFFE));
}

TEST_F(TranslationTargetDiscoveryTest, CallbacksFromArgumentsStoresAndReturns) {
    EXPECT_EQ(Callbacks(0x80003000, 0x8000303C), (std::vector<uint32_t>{0x80003100, 0x80003200, 0x80003100}));
    EXPECT_EQ(Callbacks(0x80003040, 0x80003050), (std::vector<uint32_t>{0x80003100}));
}

TEST_F(TranslationTargetDiscoveryTest, TargetsOnceInFirstFoundOrder) {
    EXPECT_EQ(discovery.DiscoverDiscoveryTranslationTargets(Discover(0x80003000)),
              (std::vector<uint32_t>{0x80003200, 0x80003100}));
    // Only the synthetic call of the linear IR names a conditional branch's target (outside
    // the window the function was disassembled in).
    EXPECT_EQ(discovery.DiscoverDiscoveryTranslationTargets(Discover(0x80003060, 0x100)), (std::vector<uint32_t>{0x80003200}));
    // The scan stops when the receiver asks.
    std::vector<uint32_t> first;
    FunctionDiscoveryResult a = Discover(0x80003000);
    discovery.DiscoverTranslationTargetsCore(*a.Instructions, a.LinearIr, [&](uint32_t address) {
        first.push_back(address);
        return false;
    });
    EXPECT_EQ(first, (std::vector<uint32_t>{0x80003200}));
}

TEST_F(TranslationTargetDiscoveryTest, ReadsOfTheProgramCounterAreNoCalls) {
    EXPECT_EQ(discovery.DiscoverDiscoveryTranslationTargets(Discover(0x80003070)), (std::vector<uint32_t>{0x80003200}));
    EXPECT_EQ(discovery.DiscoverDiscoveryTranslationTargets(Discover(0x800030A0)), (std::vector<uint32_t>{0x800030A4}));
}

TEST(TranslationTargetDiscovery, TrackConstantsTable) {
    TranslationTargetDiscovery::RegisterConstants constants{{"r4", 0x80001234u}};
    auto track = [&](uint32_t word) { TranslationTargetDiscovery::TrackConstants(constants, PpcDecoder::Decode(0x80003000, word)); };
    track(0x7C832378);  // mr r3, r4
    EXPECT_EQ(constants.at("r3"), 0x80001234u);
    track(0x38A0FFFF);  // li r5, -1
    EXPECT_EQ(constants.at("r5"), 0xFFFFFFFFu);
    track(0x38A50001);  // addi r5, r5, 1 (wraps)
    EXPECT_EQ(constants.at("r5"), 0u);
    track(0x80640000);  // lwz r3, 0(r4): an unknown value
    EXPECT_FALSE(constants.contains("r3"));
    track(0x90A40000);  // stw r5, 0(r4): stores keep their source
    EXPECT_TRUE(constants.contains("r5"));
    track(0x38C70010);  // addi r6, r7, 16 with r7 unknown
    EXPECT_FALSE(constants.contains("r6"));
}

}  // namespace
}  // namespace recomp
