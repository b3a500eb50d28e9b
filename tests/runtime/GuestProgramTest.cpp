#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guest_abi/guest_abi.h"
#include "runtime/GuestProgram.h"
#include "translated/RuntimeConfig.h"

namespace {

GuestProgramOptions SmallProgram(uint32_t start) {
    GuestProgramOptions options;
    options.RamBase = 0x80000000u;
    options.RamSize = 0x00200000u;
    options.StackSize = 0x00010000u;
    options.StartAddress = start;
    options.Sda1Base = RuntimeConfig::SDA1_BASE;
    options.Sda2Base = RuntimeConfig::SDA2_BASE;
    return options;
}

// The translated program of translated/: func_80003100 sets up a frame, calls
// func_80003200 (6 * 7), writes the greeting its data section holds and exits with the
// product, trapping if the write fell short.
TEST(GuestProgram, ATranslatedProgramRunsThroughTheEntryAndExitsWithItsStatus) {
    ::testing::internal::CaptureStdout();
    const int status = RunGuestProgram(SmallProgram(0x80003100u));
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 42);
    EXPECT_EQ(output,
              "[runtime] Initializing embedded data sections...\n"
              "[runtime]   Loaded _rodata (16 bytes) @ 0x80004000\n"
              "Hello, guest!\n");
    // The call left its frame's saved LR where the guest put it: r1 + 20 of the frame.
    EXPECT_EQ(Memory::Read32(0x80000000u + 0x00200000u - 16 - 16 + 20), kZrqReturnSentinel);
}

struct EntryState {
    CpuContext seen;
    CpuContext* current;
    uint32_t backChain;
};
EntryState g_entry;

TEST(GuestProgram, TheEntrySetsTheStackSmallDataBasesAndSentinelLink) {
    ZrqRegisterNativeFunction(0x80005000u,
                              [](CpuContext* ctx) {
                                  g_entry.seen = *ctx;
                                  g_entry.current = CurrentCpuContext();
                                  g_entry.backChain = Memory::Read32(ctx->gpr[1]);
                                  ctx->gpr[3] = 0x1234;  // returning from the start function
                              },
                              "start");
    EXPECT_EQ(RunGuestProgram(SmallProgram(0x80005000u)), 0x34) << "the low byte of r3";
    const CpuContext& ctx = g_entry.seen;
    EXPECT_EQ(ctx.gpr[1] % 16, 0u);
    EXPECT_TRUE(Memory::Contains(ctx.gpr[1], 16)) << std::hex << ctx.gpr[1];
    EXPECT_GE(ctx.gpr[1], 0x80200000u - 0x10000u) << "inside the stack at the top of RAM";
    EXPECT_EQ(g_entry.backChain, 0u);
    EXPECT_EQ(ctx.gpr[2], RuntimeConfig::SDA2_BASE);
    EXPECT_EQ(ctx.gpr[13], RuntimeConfig::SDA1_BASE);
    EXPECT_EQ(ctx.lr, kZrqReturnSentinel);
    EXPECT_NE(g_entry.current, nullptr);
    EXPECT_EQ(CurrentCpuContext(), nullptr) << "restored after the run";
}

struct LinuxStack {
    uint32_t sp = 0, argc = 0, pageSize = 0, random = 0, pointersAreRegisters = 0;
    std::vector<std::string> argv, envp;
    std::vector<uint8_t> randomBytes;
};
LinuxStack g_linux;

std::string GuestString(uint32_t address) {
    return reinterpret_cast<const char*>(Memory::GetPointer(address, 1));
}

// Reads the initial stack the way a static C library's start-up does: argc at r1, the
// two null-terminated pointer lists, then key/value pairs up to AT_NULL.
void ReadLinuxStack(CpuContext* ctx) {
    LinuxStack s;
    s.sp = ctx->gpr[1];
    uint32_t p = s.sp;
    s.argc = Memory::Read32(p);
    p += 4;
    s.pointersAreRegisters = ctx->gpr[3] == s.argc && ctx->gpr[4] == p;
    for (uint32_t i = 0; i < s.argc; ++i, p += 4) s.argv.push_back(GuestString(Memory::Read32(p)));
    EXPECT_EQ(Memory::Read32(p), 0u) << "argv ends in a null pointer";
    p += 4;
    s.pointersAreRegisters = s.pointersAreRegisters && ctx->gpr[5] == p;
    for (; Memory::Read32(p) != 0; p += 4) s.envp.push_back(GuestString(Memory::Read32(p)));
    p += 4;
    s.pointersAreRegisters = s.pointersAreRegisters && ctx->gpr[6] == p;
    for (int guard = 0; guard < 64; ++guard, p += 8) {
        const uint32_t key = Memory::Read32(p);
        const uint32_t value = Memory::Read32(p + 4);
        if (key == 0) break;
        if (key == 6) s.pageSize = value;
        if (key == 25) s.random = value;
    }
    if (s.random != 0)
        for (uint32_t i = 0; i < 16; ++i) s.randomBytes.push_back(Memory::Read8(s.random + i));
    g_linux = s;
    // Leave through exit_group, as the C library does after main.
    ctx->gpr[0] = 234;
    ctx->gpr[3] = 7;
    OSSystemCall();
    ADD_FAILURE() << "exit_group returned";
}

TEST(GuestProgram, ALinuxProgramFindsArgumentsEnvironmentAndAuxiliaryVectorOnItsStack) {
    ZrqRegisterNativeFunction(0x80005100u, &ReadLinuxStack, "linux_start");
    GuestProgramOptions options = SmallProgram(0x80005100u);
    options.LinuxInitialStack = true;
    options.Arguments = {"/bin/guest", "--flag", ""};
    options.Environment = {"HOME=/home/guest", "LANG=C"};
    EXPECT_EQ(RunGuestProgram(options), 7);
    EXPECT_EQ(g_linux.sp % 16, 0u);
    EXPECT_EQ(g_linux.argc, 3u);
    EXPECT_EQ(g_linux.argv, (std::vector<std::string>{"/bin/guest", "--flag", ""}));
    EXPECT_EQ(g_linux.envp, (std::vector<std::string>{"HOME=/home/guest", "LANG=C"}));
    EXPECT_TRUE(g_linux.pointersAreRegisters) << "r3..r6 hold argc, argv, envp and auxv";
    EXPECT_EQ(g_linux.pageSize, 4096u);
    ASSERT_EQ(g_linux.randomBytes.size(), 16u);
    EXPECT_GT(g_linux.random, g_linux.sp) << "the random bytes lie above the pointers";
    EXPECT_NE(g_linux.randomBytes, std::vector<uint8_t>(16, 0));

    options.Arguments.clear();
    options.Environment.clear();
    RunGuestProgram(options);
    EXPECT_EQ(g_linux.argv, (std::vector<std::string>{"program"})) << "argc is never 0";
    EXPECT_TRUE(g_linux.envp.empty());
}

TEST(GuestProgram, TheHeapBeginsAtTheProgramBreakAndMappingsBelowTheStack) {
    static uint32_t breakStart, mapping;
    ZrqRegisterNativeFunction(0x80005200u,
                              [](CpuContext* ctx) {
                                  ctx->gpr[0] = 45;  // brk(0)
                                  ctx->gpr[3] = 0;
                                  OSSystemCall();
                                  breakStart = ctx->gpr[3];
                                  ctx->gpr[0] = 192;  // mmap2 of one anonymous page
                                  ctx->gpr[3] = 0;
                                  ctx->gpr[4] = 4096;
                                  ctx->gpr[5] = 3;
                                  ctx->gpr[6] = 0x22;
                                  ctx->gpr[7] = 0xFFFFFFFFu;
                                  OSSystemCall();
                                  mapping = ctx->gpr[3];
                                  ctx->gpr[3] = 0;
                              },
                              "heap");
    GuestProgramOptions options = SmallProgram(0x80005200u);
    options.ProgramBreak = 0x80010000u;
    EXPECT_EQ(RunGuestProgram(options), 0);
    EXPECT_EQ(breakStart, 0x80010000u);
    EXPECT_EQ(mapping, 0x80200000u - 0x10000u - 0x1000u);
}

TEST(GuestProgram, AStartAddressWithoutAFunctionStopsWithTheAddress) {
    EXPECT_DEATH(RunGuestProgram(SmallProgram(0x80777770u)), "0x80777770");
    GuestProgramOptions options = SmallProgram(0x80003100u);
    options.RamBase = 0xCC000000u;
    EXPECT_DEATH(RunGuestProgram(options), "cannot map 2097152 bytes of guest RAM at 0xCC000000");
}

}  // namespace
