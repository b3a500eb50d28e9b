/*
 * Drives the runtime's helpers for PowerPC special registers, trap instructions and Linux system
 * calls through the entry points translated code uses, and compares the results with fixed values
 * or with the host. Each test starts on freshly initialized guest memory, a zeroed CPU context
 * made current and a newly configured heap. A system call passes through that context: number and
 * arguments go in by register, and the result comes back in r3 with cr0.SO as the failure flag.
 * When the flag is set, r3 holds the positive errno, which is why the expected pairs read like
 * (14, true).
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "guest_abi/guest_abi.h"
#include "runtime/LinuxSystemCalls.h"

namespace {

// One MiB of guest memory, 0x80000000 to 0x800FFFFF, so an address such as 0x10000000 lies outside
// it and serves as the bad pointer in the EFAULT checks.
constexpr uint32_t kBase = 0x80000000u;
constexpr uint32_t kSize = 0x100000u;

class SystemHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Memory::Initialize(kBase, kSize));
        ctx = CpuContext{};
        SetCurrentCpuContext(&ctx);
        // The break starts at the first address and mappings are handed out downwards from the
        // second, so both share 256 KiB and can run into each other.
        ZrqLinux::ConfigureHeap(kBase + 0x40000, kBase + 0x80000);
    }
    // The context is a member of the fixture, so the runtime must drop its pointer before the
    // fixture is destroyed.
    void TearDown() override { SetCurrentCpuContext(nullptr); }

    // sc with the number in r0 and the arguments in r3...; returns r3 and whether cr0.SO
    // reports a failure.
    std::pair<uint32_t, bool> Syscall(uint32_t number, std::initializer_list<uint32_t> args) {
        ctx.gpr[0] = number;
        uint32_t r = 3;
        // Only the registers of the arguments given are set; those after them keep what earlier
        // calls left.
        for (uint32_t a : args) ctx.gpr[r++] = a;
        OSSystemCall();
        return {ctx.gpr[3], (ctx.cr & 0x10000000u) != 0};
    }
    CpuContext ctx{};
};

TEST_F(SystemHelpers, TimeBaseAdvancesAndItsHalvesAgree) {
    const uint64_t before = (static_cast<uint64_t>(PPC_Mftbu()) << 32) | PPC_Mftb();
    usleep(2000);
    const uint64_t after = (static_cast<uint64_t>(PPC_Mftbu()) << 32) | PPC_Mftb();
    // 2 ms at 60.75 MHz is 121500 ticks; allow for a slow machine, not for a wrong rate.
    EXPECT_GE(after - before, 121500u);
    // 500 times 121500 ticks is one second of the time base.
    EXPECT_LT(after - before, 121500u * 500);
    EXPECT_EQ(PPC_ReadSpr(269), PPC_Mftbu());
}

TEST_F(SystemHelpers, TimeBaseWritesMoveTheCounter) {
    PPC_WriteSpr(285, 0x12345678u);  // TBU
    PPC_WriteSpr(284, 0xFFFFFF00u);  // TBL, close to the carry into TBU
    const uint64_t now = (static_cast<uint64_t>(PPC_ReadSpr(269)) << 32) | PPC_ReadSpr(268);
    // The writes combine to one 64-bit count, and the reads must land within one second of ticks
    // (60750000) after it.
    EXPECT_GE(now, 0x12345678FFFFFF00ull);
    EXPECT_LT(now, 0x12345678FFFFFF00ull + 60750000u);
}

TEST_F(SystemHelpers, DecrementerCountsDownFromTheValueWritten) {
    // Ten million ticks last about 165 ms, so the counter stays well above zero during the sleep.
    PPC_WriteSpr(22, 10000000u);
    usleep(1000);
    const uint32_t dec = PPC_ReadSpr(22);
    EXPECT_LE(dec, 10000000u - 60750u);  // 1 ms at 60.75 MHz
    // Leaves room for a delay of up to 100 ms, which still ends at 3925000 or more.
    EXPECT_GT(dec, 10000000u - 60750u * 100);
}

TEST_F(SystemHelpers, SpecialRegistersKeepWhatIsWrittenAndReachTheContextForModelledOnes) {
    EXPECT_EQ(PPC_ReadSpr(287), 0x00087102u) << "the processor version of the Wii's Broadway";
    PPC_WriteSpr(287, 0);
    EXPECT_EQ(PPC_ReadSpr(287), 0x00087102u) << "read-only";
    PPC_WriteSpr(272, 0xAABBCCDDu);  // SPRG0
    PPC_WriteSpr(1017, 0x80000000u);  // L2CR
    EXPECT_EQ(PPC_ReadSpr(272), 0xAABBCCDDu);
    EXPECT_EQ(PPC_ReadSpr(1017), 0x80000000u);
    struct Modelled {
        uint32_t spr;
        // A pointer to member lets one loop check each register against its own context field.
        uint32_t CpuContext::*field;
    };
    const Modelled modelled[] = {{1, &CpuContext::xer},     {8, &CpuContext::lr},     {9, &CpuContext::ctr},
                                 {26, &CpuContext::srr0},   {27, &CpuContext::srr1},  {920, &CpuContext::hid2},
                                 {1008, &CpuContext::hid0}, {1009, &CpuContext::hid1}};
    uint32_t value = 0x1000;
    for (const Modelled& m : modelled) {
        // Every register gets a different value, so two numbers mapped to the same field or
        // swapped would show.
        PPC_WriteSpr(m.spr, ++value);
        EXPECT_EQ(ctx.*m.field, value) << m.spr;
        // Changing the field directly proves that the read comes from the context and not from a
        // separate copy of the last write.
        ctx.*m.field = value + 0x100;
        EXPECT_EQ(PPC_ReadSpr(m.spr), value + 0x100) << m.spr;
    }
    // GQR0 is SPR 912, so 917 selects index 5.
    PPC_WriteSpr(917, 0x00040007u);  // GQR5
    EXPECT_EQ(ctx.gqr[5], 0x00040007u);
    EXPECT_EQ(PPC_ReadSpr(917), 0x00040007u);
}

TEST_F(SystemHelpers, TrapWordTrapsOnExactlyTheSelectedConditions) {
    struct Case {
        // The bits of to are signed less (0x10), signed greater (0x08), equal (0x04), unsigned
        // less (0x02) and unsigned greater (0x01). The pair 0xFFFFFFFF and 1 orders differently
        // signed and unsigned, which tells the two groups apart.
        uint32_t to, a, b;
        bool traps;
    };
    const Case cases[] = {
        {0x10, 0xFFFFFFFFu, 1, true},   // -1 < 1 signed
        {0x02, 0xFFFFFFFFu, 1, false},  // but not unsigned
        {0x01, 0xFFFFFFFFu, 1, true},   // unsigned greater
        {0x08, 0xFFFFFFFFu, 1, false},
        {0x04, 5, 5, true},
        {0x1B, 5, 5, false},  // every condition but equal
        {0x00, 0, 0, false},  // tw 0 never traps
        {0x1F, 0, 0, true},   // the unconditional trap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.to << " " << c.a << " " << c.b);
        // The death check runs the call in a child process. The other cases run in the test
        // process itself, so a trap there would end the whole test program.
        if (c.traps)
            EXPECT_DEATH(PPC_TrapWord(c.to, c.a, c.b), "guest trap taken");
        else
            PPC_TrapWord(c.to, c.a, c.b);
    }
}

TEST_F(SystemHelpers, WriteSendsGuestBytesToTheDescriptor) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::memcpy(Memory::GetPointer(kBase + 0x100, 6), "hello\n", 6);
    EXPECT_EQ(Syscall(4, {static_cast<uint32_t>(fds[1]), kBase + 0x100, 6}), std::make_pair(6u, false));
    // writev: two iovecs, big-endian base and length each.
    uint8_t* iov = Memory::GetPointer(kBase + 0x200, 16);
    Memory::Detail::StoreBE32(iov, kBase + 0x100);
    Memory::Detail::StoreBE32(iov + 4, 2);
    // Offset 3 of "hello\n" with length 3 is "lo\n"; after the "he" of the first entry the call
    // writes "helo\n", five bytes.
    Memory::Detail::StoreBE32(iov + 8, kBase + 0x103);
    Memory::Detail::StoreBE32(iov + 12, 3);
    EXPECT_EQ(Syscall(146, {static_cast<uint32_t>(fds[1]), kBase + 0x200, 2}), std::make_pair(5u, false));
    // With the write end closed, a read from an empty pipe returns 0 instead of blocking, so
    // missing output fails the test and does not hang it.
    close(fds[1]);
    char text[32] = {};
    EXPECT_EQ(read(fds[0], text, sizeof text), 11);
    close(fds[0]);
    EXPECT_EQ(std::string(text), "hello\nhelo\n");
    // A buffer outside guest memory is EFAULT, reported through cr0.SO.
    EXPECT_EQ(Syscall(4, {1, 0x10000000u, 4}), std::make_pair(14u, true));
}

TEST_F(SystemHelpers, BrkMovesTheBreakWithinTheHeapAndAnswersTheBreakInForce) {
    EXPECT_EQ(Syscall(45, {0}), std::make_pair(kBase + 0x40000, false));
    // Dirties the memory just above the break so that the zero check below cannot pass by luck.
    std::memset(Memory::GetPointer(kBase + 0x40000, 0x100), 0xAB, 0x100);
    EXPECT_EQ(Syscall(45, {kBase + 0x41000}).first, kBase + 0x41000);
    EXPECT_EQ(Memory::Read8(kBase + 0x40010), 0u) << "a grown break comes zeroed";
    // A refused brk reports no error: it answers the old break, and the caller has to compare.
    EXPECT_EQ(Syscall(45, {kBase + 0x90000}).first, kBase + 0x41000) << "past the mappings: refused";
    EXPECT_EQ(Syscall(45, {kBase}).first, kBase + 0x41000) << "below the start: refused";
    EXPECT_EQ(Syscall(45, {kBase + 0x40800}).first, kBase + 0x40800);
}

TEST_F(SystemHelpers, AnonymousMappingsComeFromBelowTheMapTopZeroed) {
    std::memset(Memory::GetPointer(kBase + 0x70000, 0x10000), 0xCD, 0x10000);
    // mmap2(0, 5000, PROT_READ|PROT_WRITE, MAP_PRIVATE|MAP_ANONYMOUS, -1, 0)
    auto [address, failed] = Syscall(192, {0, 5000, 3, 0x22, 0xFFFFFFFFu, 0});
    EXPECT_FALSE(failed);
    // 5000 bytes take two 4 KiB pages, so the mapping is 0x7E000 to 0x80000 from the base.
    EXPECT_EQ(address, kBase + 0x80000 - 0x2000) << "rounded up to whole pages";
    EXPECT_EQ(Memory::Read32(address + 0x1000), 0u);
    EXPECT_EQ(Syscall(90, {0, 0x1000, 3, 0x02, 3, 0}), std::make_pair(38u, true)) << "file mappings are not served";
    EXPECT_EQ(Syscall(192, {0, 0x40000, 3, 0x22, 0xFFFFFFFFu, 0}), std::make_pair(12u, true))
        << "would run into the break";
    // 0x7F000 is inside that mapping, although it is below the configured top.
    EXPECT_EQ(Syscall(45, {kBase + 0x7F000}).first, kBase + 0x40000) << "the break cannot grow into a mapping";
}

// malloc's large blocks: freed pages are taken again, and a block realloc grows moves when
// the pages after it are taken, its bytes with it.
TEST_F(SystemHelpers, UnmappedPagesAreReusedAndRemapGrowsInPlaceOrMoves) {
    const auto map = [&](uint32_t length) { return Syscall(192, {0, length, 3, 0x22, 0xFFFFFFFFu, 0}); };
    // Mappings stack downwards: from the base, first takes 0x7C000 to 0x80000 and below takes the
    // page at 0x7B000.
    const uint32_t first = map(0x4000).first;
    const uint32_t below = map(0x1000).first;
    EXPECT_EQ(below, first - 0x1000);
    EXPECT_EQ(Syscall(91, {first, 0x4000}), std::make_pair(0u, false));
    EXPECT_EQ(map(0x4000).first, first) << "munmap gave the pages back";
    Memory::Write32(below, 0xC0FFEE00u);
    // mremap(below, 4 KiB, 16 KiB, MREMAP_MAYMOVE): the next pages are taken, so it moves.
    const auto [moved, failed] = Syscall(163, {below, 0x1000, 0x4000, 1, 0});
    ASSERT_FALSE(failed);
    EXPECT_NE(moved, below);
    EXPECT_EQ(Memory::Read32(moved), 0xC0FFEE00u);
    EXPECT_EQ(Memory::Read32(moved + 0x3000), 0u);
    // The block now ends where below began, at 0x7B000. Growing by 0x4000 would need that free
    // page and three pages of first, while growing by 0x1000 needs the free page alone.
    EXPECT_EQ(Syscall(163, {moved, 0x4000, 0x8000, 0, 0}), std::make_pair(12u, true))
        << "without MREMAP_MAYMOVE it grows only in place, and the first block is in the way";
    EXPECT_EQ(Syscall(163, {moved, 0x4000, 0x5000, 0, 0}), std::make_pair(moved, false))
        << "the page the moved block left is free again";
    EXPECT_EQ(Syscall(163, {moved, 0x4000, 0x1000, 0, 0}), std::make_pair(moved, false)) << "shrinking stays";
    EXPECT_EQ(Syscall(163, {0x80000000u + 0x70000, 0x1000, 0x2000, 1, 0}), std::make_pair(14u, true))
        << "nothing mapped there";
    EXPECT_EQ(Syscall(91, {first + 1, 0x1000}), std::make_pair(22u, true)) << "munmap of an unaligned address";
}

TEST_F(SystemHelpers, UnservedCallsFailWithENOSYSAndSuccessClearsSO) {
    // SO starts set, so the success that follows must clear it actively.
    ctx.cr = 0x10000000u;
    EXPECT_EQ(Syscall(122, {kBase + 0x300}), std::make_pair(0u, false));
    EXPECT_STREQ(reinterpret_cast<const char*>(Memory::GetPointer(kBase + 0x300, 65)), "Linux");
    // The uname fields are 65 bytes each, and the machine name is the fifth.
    EXPECT_STREQ(reinterpret_cast<const char*>(Memory::GetPointer(kBase + 0x300 + 4 * 65, 65)), "ppc");
    EXPECT_EQ(Syscall(9999, {}), std::make_pair(38u, true));
    EXPECT_EQ(Syscall(387, {}), std::make_pair(38u, true)) << "rseq: the C library goes on without it";
    EXPECT_EQ(Syscall(20, {}).first, static_cast<uint32_t>(getpid()));
    // ioctl(TCGETS) on a pipe: not a terminal.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(Syscall(54, {static_cast<uint32_t>(fds[1]), 0x402C7413u, kBase + 0x400}), std::make_pair(25u, true));
    close(fds[0]);
    close(fds[1]);
}

TEST_F(SystemHelpers, FileStatusComesInThe32BitPowerPcLayout) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(Syscall(197, {static_cast<uint32_t>(fds[0]), kBase + 0x700}), std::make_pair(0u, false));
    EXPECT_EQ(Memory::Read32(kBase + 0x700 + 16) & S_IFMT, static_cast<uint32_t>(S_IFIFO)) << "st_mode at 16";
    close(fds[0]);
    close(fds[1]);

    char path[] = "/tmp/runtime-stat-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // 123 is a size that is easy to recognize in the st_size check.
    ASSERT_EQ(write(fd, std::string(123, 'x').data(), 123), 123);
    struct stat host {};
    ASSERT_EQ(fstat(fd, &host), 0);
    close(fd);
    // sizeof includes the terminating zero, which the guest path needs.
    std::memcpy(Memory::GetPointer(kBase + 0x800, sizeof path), path, sizeof path);
    // AT_FDCWD, as a 32-bit register holds it: 0xFFFFFF9C.
    const uint32_t atFdCwd = static_cast<uint32_t>(-100);
    EXPECT_EQ(Syscall(291, {atFdCwd, kBase + 0x800, kBase + 0x900, 0}), std::make_pair(0u, false));
    EXPECT_EQ(Memory::Read64(kBase + 0x900 + 8), static_cast<uint64_t>(host.st_ino)) << "st_ino at 8";
    EXPECT_EQ(Memory::Read32(kBase + 0x900 + 16) & S_IFMT, static_cast<uint32_t>(S_IFREG));
    EXPECT_EQ(Memory::Read64(kBase + 0x900 + 48), 123u) << "st_size at 48";
    EXPECT_EQ(Memory::Read32(kBase + 0x900 + 56), static_cast<uint32_t>(host.st_blksize)) << "st_blksize at 56";
    EXPECT_EQ(Memory::Read32(kBase + 0x900 + 80), static_cast<uint32_t>(host.st_mtim.tv_sec)) << "st_mtime at 80";
    unlink(path);
    EXPECT_EQ(Syscall(291, {atFdCwd, kBase + 0x800, kBase + 0x900, 0}), std::make_pair(2u, true)) << "ENOENT";
    EXPECT_EQ(Syscall(291, {atFdCwd, 0x10000000u, kBase + 0x900, 0}), std::make_pair(14u, true)) << "EFAULT";
    EXPECT_EQ(Syscall(197, {0xFFFFu, kBase + 0x900}), std::make_pair(9u, true)) << "EBADF";
}

TEST_F(SystemHelpers, ClockAndRandomFillGuestBuffers) {
    EXPECT_EQ(Syscall(403, {1 /* CLOCK_MONOTONIC */, kBase + 0x500}), std::make_pair(0u, false));
    // This call fills two 64-bit fields, while the older call 246 below writes its seconds as 32
    // bits.
    const uint64_t seconds = Memory::Read64(kBase + 0x500);
    const uint64_t nanoseconds = Memory::Read64(kBase + 0x508);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The host clock is read second, so the guest's seconds can be equal or smaller but not
    // larger.
    EXPECT_LE(seconds, static_cast<uint64_t>(now.tv_sec));
    EXPECT_LT(nanoseconds, 1000000000u);
    EXPECT_EQ(Syscall(246, {0 /* CLOCK_REALTIME */, kBase + 0x520}), std::make_pair(0u, false));
    EXPECT_NEAR(static_cast<double>(Memory::Read32(kBase + 0x520)), static_cast<double>(std::time(nullptr)), 2.0);
    EXPECT_EQ(Syscall(359, {kBase + 0x600, 64, 0}), std::make_pair(64u, false));
    int nonzero = 0;
    for (uint32_t i = 0; i < 64; ++i) nonzero += Memory::Read8(kBase + 0x600 + i) != 0;
    // Random bytes are zero once in 256, so about 64 nonzero ones are expected; more than half
    // rules out an unfilled buffer.
    EXPECT_GT(nonzero, 32);
}

TEST_F(SystemHelpers, ExitEndsTheProgramWithItsStatus) {
    // While this flag is set, an exit call surfaces as a ZrqGuestExit exception; without it, the
    // call ends the host process, as the last check shows.
    ZrqLinux::GetProcess().entryActive = true;
    ctx.gpr[0] = 234;  // exit_group
    ctx.gpr[3] = 0x1FE;
    try {
        OSSystemCall();
        ADD_FAILURE() << "exit returned";
    } catch (const ZrqGuestExit& exit) {
        // 0x1FE & 0xFF is 0xFE.
        EXPECT_EQ(exit.status, 0xFE) << "only the low byte reaches the parent";
    }
    // Must be cleared before the check below, which expects the process itself to exit.
    ZrqLinux::GetProcess().entryActive = false;
    // The outer parentheses keep the commas from splitting the macro's arguments.
    EXPECT_EXIT((ctx.gpr[0] = 1, ctx.gpr[3] = 3, OSSystemCall()), ::testing::ExitedWithCode(3), "");
}

TEST_F(SystemHelpers, AbortReachesTheHostAsTheSignal) {
    // The ids given are 1, yet the signal has to end the calling process, here the child of the
    // death check.
    EXPECT_EXIT(Syscall(250, {1, 1, 6 /* SIGABRT */}), ::testing::KilledBySignal(6), "");
    EXPECT_EQ(Syscall(37, {1, 0}), std::make_pair(0u, false)) << "signal 0 only probes";
}

}  // namespace
