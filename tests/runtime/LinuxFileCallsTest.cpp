/*
 * Issues guest Linux system calls against real host files, folders and pipes, and checks what the
 * guest gets back: error numbers, flag values, big-endian buffers and file status layouts. The
 * fixture gives each test a temporary folder and a window of guest memory; its helpers place
 * strings there and make a call by loading the registers of the current context, which then holds
 * the answer. Context, memory and descriptors persist through a test, so later calls build on
 * earlier ones and their order matters. The status layout test needs no fixture: it converts one
 * filled-in host struct and reads the bytes back.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guest_abi/guest_abi.h"
#include "runtime/GuestFileStatus.h"
#include "runtime/LinuxSystemCalls.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBase = 0x80000000u;
constexpr uint32_t kSize = 0x100000u;
// AT_FDCWD as a register holds it: -100 becomes 0xFFFFFF9C.
constexpr uint32_t kAtFdCwd = static_cast<uint32_t>(-100);
// Guest spellings of the open flags that PowerPC numbers unlike x86-64.
constexpr uint32_t kGuestODirectory = 040000u, kGuestONoFollow = 0100000u, kGuestOLargeFile = 0200000u;

// A folder of host files, and guest memory to pass their names and buffers in.
class LinuxFileCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Memory::Initialize(kBase, kSize));
        ctx = CpuContext{};
        SetCurrentCpuContext(&ctx);
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/runtime-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        fs::create_directory(folder / "folder");
        std::FILE* file = std::fopen((folder / "folder" / "file").c_str(), "w");
        std::fputs("twelve bytes", file);
        std::fclose(file);
        // The target is an absolute path, so the link resolves whatever the working directory is.
        fs::create_symlink(folder / "folder" / "file", folder / "link");
    }
    void TearDown() override {
        SetCurrentCpuContext(nullptr);
        // remove_all deletes the symbolic link itself and does not follow it.
        fs::remove_all(folder);
    }

    // A string in guest memory, one slot of 512 bytes each.
    uint32_t Text(const std::string& text) {
        // Slots are never reused within a test, so an address stays valid for later calls. A
        // string must fit in 512 bytes with its terminator, and 56 slots fit before 0x8000, where
        // the tests' buffers begin.
        const uint32_t address = kBase + 0x1000 + 512 * strings++;
        std::memcpy(Memory::GetPointer(address, text.size() + 1), text.c_str(), text.size() + 1);
        return address;
    }
    uint32_t Path(const std::string& relative) { return Text((folder / relative).string()); }

    // Follows the PowerPC Linux convention: the number goes in r0, arguments from r3 on, and the
    // result returns in r3. Failure is signalled by cr0's SO bit (0x10000000), in which case r3
    // holds the positive error number. Argument registers beyond args keep their earlier contents,
    // so a test must pass every argument its call reads.
    std::pair<uint32_t, bool> Syscall(uint32_t number, std::vector<uint32_t> args) {
        ctx.gpr[0] = number;
        for (size_t i = 0; i < args.size(); ++i) ctx.gpr[3 + i] = args[i];
        OSSystemCall();
        return {ctx.gpr[3], (ctx.cr & 0x10000000u) != 0};
    }

    CpuContext ctx{};
    fs::path folder;
    uint32_t strings = 0;
};

// What the host answers reaches the guest by Linux's numbers, and the guest's flags mean
// on the host what they mean to the guest.
TEST_F(LinuxFileCalls, HostErrorsReachTheGuestByTheirLinuxNumbers) {
    // Numbers are those of PowerPC Linux, for example 5 for open and 286 for openat.
    struct Case {
        const char* what;
        uint32_t number;
        std::vector<uint32_t> args;
        uint32_t error;  // 0: succeeds
    };
    // This pipe is opened directly on the host, and its number is then passed as a guest
    // descriptor, so the lseek row relies on both sides sharing descriptor numbers.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Several rows catch flags passed through untranslated. Guest O_LARGEFILE is 0200000, which
    // x86-64 reads as O_DIRECTORY; opening the regular file would then fail with 20 (ENOTDIR)
    // instead of succeeding.
    const Case cases[] = {
        {"openat of a missing file", 286, {kAtFdCwd, Path("missing"), 0, 0}, 2},
        {"O_LARGEFILE, which x86-64 numbers O_DIRECTORY", 5, {Path("folder/file"), kGuestOLargeFile, 0}, 0},
        {"O_DIRECTORY on a file", 5, {Path("folder/file"), kGuestODirectory, 0}, 20},
        {"O_NOFOLLOW on a link", 5, {Path("link"), kGuestONoFollow, 0}, 40},
        {"O_CREAT|O_EXCL of an existing file", 5, {Path("folder/file"), 0300u | 1u, 0644}, 17},
        {"a folder opened for writing", 5, {Path("folder"), 1u, 0}, 21},
        {"a file taken for a folder", 5, {Path("folder/file/x"), 0, 0}, 20},
        {"mkdir of an existing folder", 39, {Path("folder"), 0755}, 17},
        {"rmdir of a folder with a file", 40, {Path("folder"), 0}, 39},
        {"unlinkat of a folder without AT_REMOVEDIR", 292, {kAtFdCwd, Path("folder"), 0}, 21},
        {"readlink of a file", 85, {Path("folder/file"), kBase + 0x8000, 64}, 22},
        {"lseek on a pipe", 19, {static_cast<uint32_t>(fds[0]), 0, 0}, 29},
        {"getcwd into two bytes", 182, {kBase + 0x8000, 2}, 34},
        {"close of a descriptor never opened", 6, {0xFFFFu}, 9},
        {"a path outside guest memory", 33, {0x10000000u, 0}, 14},
        {"faccessat of an existing file", 298, {kAtFdCwd, Path("folder/file"), 4 /* R_OK */}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [value, failed] = Syscall(c.number, c.args);
        EXPECT_EQ(failed, c.error != 0);
        // A successful open returns whatever descriptor is free, so only error values are
        // compared.
        if (c.error != 0) {
            EXPECT_EQ(value, c.error);
        }
        // The two open calls are the ones here that return a descriptor. Testing the actual
        // outcome also closes one that was opened where an error was expected.
        if (!failed && (c.number == 5 || c.number == 286)) close(static_cast<int>(value));
    }
    close(fds[0]);
    close(fds[1]);
}

TEST_F(LinuxFileCalls, AFileIsWrittenSeekedReadBackAndRemoved) {
    // Kept in a variable because the two unlink calls at the end need the same guest string.
    const uint32_t path = Path("new");
    const auto [fd, failed] = Syscall(286, {kAtFdCwd, path, 0102u /* O_RDWR|O_CREAT */, 0600});
    ASSERT_FALSE(failed);
    std::memcpy(Memory::GetPointer(kBase + 0x9000, 10), "0123456789", 10);
    // The write leaves the position at 10, so the following read returns data only because _llseek
    // first moves it back to 4.
    EXPECT_EQ(Syscall(4, {fd, kBase + 0x9000, 10}), std::make_pair(10u, false));
    // _llseek(fd, high, low, &result, SEEK_SET): the 64-bit position lands big-endian.
    EXPECT_EQ(Syscall(140, {fd, 0, 4, kBase + 0x9100, 0}), std::make_pair(0u, false));
    EXPECT_EQ(Memory::Read64(kBase + 0x9100), 4u);
    EXPECT_EQ(Syscall(3, {fd, kBase + 0x9200, 3}), std::make_pair(3u, false));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Memory::GetPointer(kBase + 0x9200, 3)), 3), "456");
    // pread64(fd, buffer, count, pad, offset high in r7, offset low in r8).
    EXPECT_EQ(Syscall(179, {fd, kBase + 0x9300, 2, 0, 0, 8}), std::make_pair(2u, false));
    // Read16 takes the first byte as the high one, so "89" in memory reads as 0x3839.
    EXPECT_EQ(Memory::Read16(kBase + 0x9300), ('8' << 8) | '9');
    // ftruncate64(fd, pad, length high, length low).
    EXPECT_EQ(Syscall(194, {fd, 0, 0, 6}), std::make_pair(0u, false));
    EXPECT_EQ(Syscall(197, {fd, kBase + 0x9400}), std::make_pair(0u, false));
    // The file held 10 bytes, so 6 shows that the length was taken from the low word after the pad
    // and the high word.
    EXPECT_EQ(Memory::Read64(kBase + 0x9400 + 48), 6u) << "st_size of struct stat64";
    EXPECT_EQ(Syscall(6, {fd}), std::make_pair(0u, false));
    EXPECT_EQ(Syscall(10, {path}), std::make_pair(0u, false));
    EXPECT_EQ(Syscall(10, {path}), std::make_pair(2u, true)) << "ENOENT the second time";
}

TEST_F(LinuxFileCalls, DescriptorFlagsAndPipesUseTheGuestNumbers) {
    // pipe2(fds, O_CLOEXEC): both descriptors close on exec, written big-endian.
    EXPECT_EQ(Syscall(317, {kBase + 0xA000, 02000000u}), std::make_pair(0u, false));
    // The two descriptors are consecutive 32-bit words, read end first.
    const uint32_t readEnd = Memory::Read32(kBase + 0xA000);
    const uint32_t writeEnd = Memory::Read32(kBase + 0xA004);
    EXPECT_EQ(Syscall(204, {readEnd, 1 /* F_GETFD */}), std::make_pair(1u, false));
    // Clears close-on-exec on the write end alone, which lets the dup3 check below tell the copy's
    // own flag from the original's.
    EXPECT_EQ(Syscall(204, {writeEnd, 2 /* F_SETFD */, 0}), std::make_pair(0u, false));
    EXPECT_EQ(Syscall(204, {writeEnd, 1}), std::make_pair(0u, false));
    EXPECT_EQ(Syscall(204, {writeEnd, 3 /* F_GETFL */}), std::make_pair(1u /* O_WRONLY */, false));
    EXPECT_EQ(Syscall(204, {writeEnd, 4 /* F_SETFL */, 04000u /* O_NONBLOCK */}), std::make_pair(0u, false));
    // O_NONBLOCK (04000) joined with the access mode O_WRONLY (1), which F_SETFL leaves alone.
    EXPECT_EQ(Syscall(204, {writeEnd, 3}), std::make_pair(04001u, false));
    const auto [copy, failed] = Syscall(316, {writeEnd, 30, 02000000u});  // dup3 with O_CLOEXEC
    ASSERT_FALSE(failed);
    EXPECT_EQ(copy, 30u);
    // Close-on-exec belongs to each descriptor: the copy has it from dup3's flag, although
    // writeEnd's was cleared above.
    EXPECT_EQ(Syscall(204, {30, 1}), std::make_pair(1u, false));
    EXPECT_EQ(Syscall(316, {30, 30, 0}), std::make_pair(22u, true)) << "dup3 onto itself";
    std::memcpy(Memory::GetPointer(kBase + 0xA100, 4), "ping", 4);
    EXPECT_EQ(Syscall(4, {30, kBase + 0xA100, 4}), std::make_pair(4u, false));
    EXPECT_EQ(Syscall(3, {readEnd, kBase + 0xA200, 4}), std::make_pair(4u, false));
    // Comparing one 32-bit word covers all four bytes of "ping", sent through the copy and
    // received at the original read end.
    EXPECT_EQ(Memory::Read32(kBase + 0xA200), Memory::Read32(kBase + 0xA100));
    for (uint32_t fd : {readEnd, writeEnd, 30u}) EXPECT_EQ(Syscall(6, {fd}), std::make_pair(0u, false));
}

// Each field of each layout at its offset, from a status whose fields all differ.
TEST(GuestFileStatus, EveryFieldLandsAtItsOffsetInEachLayout) {
    struct stat status {};
    // The minor 0x123 needs more than eight bits, so an encoding that keeps only its low byte is
    // caught.
    status.st_dev = makedev(8, 0x123);
    // The inode here and the size below both exceed 32 bits, which exercises the high halves of
    // the 64-bit fields.
    status.st_ino = 0x1122334455ull;
    status.st_mode = S_IFREG | 0640;
    status.st_nlink = 3;
    status.st_uid = 1001;
    status.st_gid = 1002;
    status.st_rdev = makedev(4, 5);
    status.st_size = 0x123456789ull;
    status.st_blksize = 4096;
    status.st_blocks = 0x91A2B;
    status.st_atim = {1700000001, 11};
    status.st_mtim = {1700000002, 22};
    status.st_ctim = {1700000003, 33};
    struct Field {
        uint32_t offset, width;
        uint64_t value;
    };
    // Linux's device number keeps the minor's low byte lowest and the major above it.
    const uint64_t device = 0x23u | (8u << 8) | (0x100u << 12);
    const Field stat64[] = {{0, 8, device},     {8, 8, 0x1122334455ull}, {16, 4, S_IFREG | 0640}, {20, 4, 3},
                            {24, 4, 1001},      {28, 4, 1002},           {32, 8, 0x405u},           {48, 8, 0x123456789ull},
                            {56, 4, 4096},      {64, 8, 0x91A2Bu},       {72, 4, 1700000001},       {76, 4, 11},
                            {80, 4, 1700000002}, {84, 4, 22},            {88, 4, 1700000003},       {92, 4, 33}};
    // statx differs in more than offsets: device numbers are separate major and minor words from
    // 128 on, and the change time at 96 comes before the modification time at 112. The leading
    // 0x7FF is the mask of basic fields reported as filled in.
    const Field statx[] = {{0, 4, 0x7FFu},       {4, 4, 4096},        {16, 4, 3},          {20, 4, 1001},
                           {24, 4, 1002},        {28, 2, S_IFREG | 0640}, {32, 8, 0x1122334455ull},
                           {40, 8, 0x123456789ull}, {48, 8, 0x91A2Bu},  {64, 8, 1700000001}, {72, 4, 11},
                           {96, 8, 1700000003},  {104, 4, 33},        {112, 8, 1700000002}, {120, 4, 22},
                           {128, 4, 4},          {132, 4, 5},         {136, 4, 8},         {140, 4, 0x123}};
    // Assembles the value most significant byte first, so a field written in host order on x86-64
    // fails.
    auto read = [](const uint8_t* p, const Field& f) {
        uint64_t value = 0;
        for (uint32_t i = 0; i < f.width; ++i) value = value << 8 | p[f.offset + i];
        return value;
    };
    // Sized for statx and reused for the other layouts; each Put call overwrites the fields of the
    // one before.
    uint8_t bytes[GuestFileStatus::kStatxSize];
    GuestFileStatus::PutStat64(status, bytes);
    for (const Field& f : stat64) EXPECT_EQ(read(bytes, f), f.value) << "stat64 at " << f.offset;
    GuestFileStatus::PutStatx(status, bytes);
    for (const Field& f : statx) EXPECT_EQ(read(bytes, f), f.value) << "statx at " << f.offset;

    EXPECT_FALSE(GuestFileStatus::PutStat(status, bytes)) << "a size past 2 GiB overflows struct stat";
    // struct stat has 32-bit size and inode fields, so both values are reduced to fit before the
    // second attempt.
    status.st_size = 0x12345;
    status.st_ino = 0x11223344u;
    ASSERT_TRUE(GuestFileStatus::PutStat(status, bytes));
    const Field stat[] = {{0, 4, device},      {4, 4, 0x11223344u}, {8, 4, S_IFREG | 0640}, {12, 2, 3},
                          {16, 4, 1001},       {20, 4, 1002},       {24, 4, 0x405u},        {28, 4, 0x12345},
                          {32, 4, 4096},       {36, 4, 0x91A2Bu},   {40, 4, 1700000001},    {44, 4, 11},
                          {48, 4, 1700000002}, {56, 4, 1700000003}, {60, 4, 33}};
    for (const Field& f : stat) EXPECT_EQ(read(bytes, f), f.value) << "stat at " << f.offset;
}

}  // namespace
