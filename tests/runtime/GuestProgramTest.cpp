#include <sys/wait.h>

#include <csignal>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guest_abi/guest_abi.h"
#include "runtime/GuestProgram.h"
#include "translated/RuntimeConfig.h"

extern "C" bool IsDataSectionsInitialized();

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

// Runs a program and returns what the guest printed, without the runtime's own lines
// (the data-section initialiser announces itself on the first run only).
std::string GuestOutput(const GuestProgramOptions& options, int& status) {
    ::testing::internal::CaptureStdout();
    status = RunGuestProgram(options);
    std::string output = ::testing::internal::GetCapturedStdout();
    const std::string ours = "[runtime]";
    while (output.compare(0, ours.size(), ours) == 0) output.erase(0, output.find('\n') + 1);
    return output;
}

// The translated program of translated/: func_80003100 sets up a frame, calls
// func_80003200 (6 * 7), writes the greeting its data section holds and exits with the
// product, trapping if the write fell short.
TEST(GuestProgram, ATranslatedProgramRunsThroughTheEntryAndExitsWithItsStatus) {
    int status = 0;
    EXPECT_EQ(GuestOutput(SmallProgram(0x80003100u), status), "Hello, guest!\n");
    EXPECT_EQ(status, 42);
    EXPECT_TRUE(IsDataSectionsInitialized());
    // The call left its frame's saved LR where the guest put it: r1 + 20 of the frame.
    EXPECT_EQ(Memory::Read32(0x80000000u + 0x00200000u - 16 - 16 + 20), kZrqReturnSentinel);
}

// Every run starts from the loaded image, whatever an earlier run wrote over it.
TEST(GuestProgram, EachRunStartsFromTheLoadedDataSections) {
    ZrqRegisterNativeFunction(0x80005300u, [](CpuContext*) { Memory::Write32(0x80004000u, 0x21212121u); },
                              "scribble");
    int status = 0;
    GuestOutput(SmallProgram(0x80005300u), status);
    EXPECT_EQ(Memory::Read32(0x80004000u), 0x21212121u);
    EXPECT_EQ(GuestOutput(SmallProgram(0x80003100u), status), "Hello, guest!\n");
}

// The same program as the cross toolchain built it, run by qemu-ppc: what it prints
// and its exit status are the reference for the translation run through the entry.
TEST(GuestProgram, TheTranslatedProgramPrintsAndExitsAsTheGuestProgramDoesUnderQemu) {
#if defined(RECOMP_QEMU_PPC) && defined(RECOMP_GUEST_PROGRAMS_DIR)
    const std::string command = std::string("'") + RECOMP_QEMU_PPC + "' -cpu 750 '" + RECOMP_GUEST_PROGRAMS_DIR +
                                "/runtime_entry_program.elf'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string reference;
    std::array<char, 4096> buffer{};
    for (size_t got; (got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) reference.append(buffer.data(), got);
    const int wait = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(wait)) << command;

    int status = 0;
    EXPECT_EQ(GuestOutput(SmallProgram(0x80003100u), status), reference);
    EXPECT_EQ(status, WEXITSTATUS(wait));
    EXPECT_EQ(reference, "Hello, guest!\n");
#else
    GTEST_SKIP() << "no cross-built guest programs or qemu-ppc in this build";
#endif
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

}  // namespace

// A translated function that recurses without end, leaving work after each call so that
// no call becomes a jump: the host stack overflows long before the guest's would.
extern "C" void func_80006100(CpuContext* ctx) {
    volatile uint32_t frame[16];
    frame[0] = ctx->gpr[3]++;
    InvokeDirectCpu<0x80006100u>(ctx);
    ctx->gpr[4] += frame[0];
}

#if defined(__x86_64__)
// Lowers the stack pointer by more than a page before its first store, as a large frame's
// prologue does: when that store faults, the pointer already lies below the stack's last
// mapped page, where the report must not read.
__attribute__((noinline)) void StoreAtTheBottomOfALargeFrame() {
    asm volatile("sub $0x3000, %%rsp\n\tmovq $0, (%%rsp)\n\tadd $0x3000, %%rsp" ::: "memory");
}
#else
void StoreAtTheBottomOfALargeFrame() {}
#endif

// The same recursion, each step calling a helper whose large frame meets the end of the
// stack before the translated frames do.
extern "C" void func_80006200(CpuContext* ctx) {
    volatile uint32_t frame[16];
    frame[0] = ctx->gpr[3]++;
    StoreAtTheBottomOfALargeFrame();
    InvokeDirectCpu<0x80006200u>(ctx);
    ctx->gpr[4] += frame[0];
}

namespace {

TEST(GuestProgram, AHostStackOverflowInTranslatedCodeNamesTheFunctionAndEndsBySigsegv) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer maps its own memory and handles SIGSEGV in an instrumented process, so
    // where a runaway recursion faults there is not where an ordinary program's does; the
    // report is checked in the uninstrumented build.
    GTEST_SKIP() << "a host stack overflow under AddressSanitizer is the sanitizer's to report";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "a host stack overflow under AddressSanitizer is the sanitizer's to report";
#endif
#endif
    ZrqRegisterNativeFunction(0x80006100u, &func_80006100, "runaway");
    ZrqRegisterNativeFunction(0x80006200u, &func_80006200, "runaway through a large frame");
    for (const uint32_t function : {0x80006100u, 0x80006200u}) {
        SCOPED_TRACE(function);
        char pattern[160];
        std::snprintf(pattern, sizeof pattern,
                      "\\[runtime\\] fatal: the host stack overflowed in translated code \\(runaway guest "
                      "recursion\\?\\) at guest function 0x%08X",
                      function);
        EXPECT_EXIT(RunGuestProgram(SmallProgram(function)), ::testing::KilledBySignal(SIGSEGV), pattern);
    }
}

TEST(GuestProgram, AStartAddressWithoutAFunctionStopsWithTheAddress) {
    EXPECT_DEATH(RunGuestProgram(SmallProgram(0x80777770u)), "0x80777770");
    GuestProgramOptions options = SmallProgram(0x80003100u);
    options.RamBase = 0xCC000000u;
    EXPECT_DEATH(RunGuestProgram(options), "cannot map 2097152 bytes of guest RAM at 0xCC000000");
}

}  // namespace
