// The file-system calls: descriptors are the host's own, as under qemu-user, and paths
// are taken as the guest wrote them (relative ones from the host's current folder).
// Everything the guest passes in its own numbering (open flags, the directory
// descriptor AT_FDCWD, the *at flags, 64-bit offsets in register pairs) is translated,
// and every host error reaches the guest by its Linux number.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "LinuxCalls.h"
#include "runtime/GuestFileStatus.h"
#include "runtime/GuestOpenFlags.h"

namespace ZrqLinux {
namespace {

namespace Nr {
// Numbers from the 32-bit PowerPC system-call table. They differ between architectures (read is 3
// here but 0 on x86-64), so the host's own SYS_ constants cannot stand in for them.
enum : uint32_t {
    kRead = 3, kWrite = 4, kOpen = 5, kClose = 6, kCreat = 8, kUnlink = 10, kChdir = 12, kLseek = 19, kAccess = 33,
    kRename = 38, kMkdir = 39, kRmdir = 40, kDup = 41, kPipe = 42, kFcntl = 55, kDup2 = 63, kReadlink = 85,
    kFtruncate = 93, kStat = 106, kLstat = 107, kFstat = 108, kFsync = 118, kFchdir = 133, kLlseek = 140,
    kReadv = 145, kWritev = 146, kFdatasync = 148, kPread64 = 179, kPwrite64 = 180, kGetcwd = 182,
    kFtruncate64 = 194, kStat64 = 195, kLstat64 = 196, kFstat64 = 197, kFcntl64 = 204, kOpenat = 286,
    kMkdirat = 287, kFstatat64 = 291, kUnlinkat = 292, kRenameat = 293, kReadlinkat = 296, kFaccessat = 298,
    kDup3 = 316, kPipe2 = 317, kRenameat2 = 357, kStatx = 383, kFaccessat2 = 439,
};
}

// The guest's spellings that differ from a host's.
constexpr int32_t kGuestAtFdCwd = -100;
constexpr uint32_t kGuestAtSymlinkNoFollow = 0x100;
// The same bit as kGuestAtEAccess below: its meaning depends on the call, so each function must
// test the constant that belongs to it.
constexpr uint32_t kGuestAtRemoveDir = 0x200;  // unlinkat
constexpr uint32_t kGuestAtEAccess = 0x200;    // faccessat2
constexpr uint32_t kGuestAtEmptyPath = 0x1000;
constexpr uint32_t kGuestOCloexec = 02000000u;
constexpr uint32_t kGuestONonblock = 04000u;

int HostFd(uint32_t fd) { return static_cast<int>(fd); }
// The guest's -100 arrives as 0xFFFFFF9C and is compared as a signed number. The host's AT_FDCWD
// may have another value (macOS uses -2), so it cannot be passed through.
int HostDirFd(uint32_t fd) { return static_cast<int32_t>(fd) == kGuestAtFdCwd ? AT_FDCWD : static_cast<int>(fd); }
// The high word is widened before the shift, and the sign comes from its top bit: 0xFFFFFFFF with
// 0xFFFFFFF0 gives -16.
int64_t Pair64(uint32_t high, uint32_t low) { return static_cast<int64_t>((uint64_t{high} << 32) | low); }

// A path argument: `call` runs with the host string, or the guest string's error is the
// result.
template <typename Call>
Result WithPath(uint32_t address, Call call) {
    // GuestString sets the error only when it returns null, so it is read on that path alone.
    uint32_t error = 0;
    const char* path = GuestString(address, error);
    if (path == nullptr) return Fail(error);
    return call(path);
}

Result Read(uint32_t fd, uint32_t buffer, uint32_t length) {
    // With nothing to transfer the guest's buffer address is not looked at, but the host still
    // gets to check the descriptor.
    if (length == 0) return FromHostCall(::read(HostFd(fd), nullptr, 0));
    uint8_t* p = GuestBuffer(buffer, length);
    if (p == nullptr) return Fail(GuestErrno::kFault);
    return FromHostCall(::read(HostFd(fd), p, length));
}

Result Write(uint32_t fd, uint32_t buffer, uint32_t length) {
    if (length == 0) return Ok(0);
    const uint8_t* p = GuestBuffer(buffer, length);
    if (p == nullptr) return Fail(GuestErrno::kFault);
    // The runtime's own output on the same descriptor goes out before the guest's.
    if (fd == 1) std::fflush(stdout);
    return FromHostCall(::write(HostFd(fd), p, length));
}

Result PositionedTransfer(bool write, uint32_t fd, uint32_t buffer, uint32_t length, int64_t offset) {
    uint8_t* p = GuestBuffer(buffer, length);
    // A null pointer counts as a fault only if there are bytes to move, so an empty transfer with
    // any buffer address still reaches the host.
    if (p == nullptr && length != 0) return Fail(GuestErrno::kFault);
    return FromHostCall(write ? ::pwrite(HostFd(fd), p, length, offset) : ::pread(HostFd(fd), p, length, offset));
}

// readv and writev: the guest's iovec array (base and length, 32 bits each) as a host one.
Result Vectored(bool write, uint32_t fd, uint32_t iov, uint32_t count) {
    constexpr uint32_t kIovMax = 1024;
    // This check has to come first: it bounds the index into `vectors` below and keeps 8 * count
    // at 8192 or less, far from overflowing 32 bits.
    if (count > kIovMax) return Fail(GuestErrno::kInvalid);
    const uint8_t* entries = GuestBuffer(iov, 8 * count);
    if (entries == nullptr && count != 0) return Fail(GuestErrno::kFault);
    struct iovec vectors[kIovMax];
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t base = Memory::Detail::LoadBE32(entries + 8 * i);
        const uint32_t length = Memory::Detail::LoadBE32(entries + 8 * i + 4);
        uint8_t* p = GuestBuffer(base, length);
        // All entries are resolved before the host call, so one bad address fails the whole call
        // with nothing transferred. An empty entry may have any address.
        if (p == nullptr && length != 0) return Fail(GuestErrno::kFault);
        vectors[i] = {p, length};
    }
    // For the same reason as in Write: text still buffered in stdout would otherwise come out
    // after the guest's.
    if (write && fd == 1) std::fflush(stdout);
    return FromHostCall(write ? ::writev(HostFd(fd), vectors, static_cast<int>(count))
                              : ::readv(HostFd(fd), vectors, static_cast<int>(count)));
}

Result OpenAt(uint32_t dirfd, uint32_t path, uint32_t flags, uint32_t mode) {
    return WithPath(path, [&](const char* p) {
        return FromHostCall(::openat(HostDirFd(dirfd), p, GuestOpenFlags::ToHost(flags), static_cast<mode_t>(mode)));
    });
}

// lseek answers a 32-bit offset, which a larger file's position overflows.
Result Lseek(uint32_t fd, uint32_t offset, uint32_t whence) {
    // The offset is sign-extended so that the guest can seek backwards: 0xFFFFFFFC with SEEK_CUR
    // moves by -4, not by almost 4 GiB.
    const off_t position = ::lseek(HostFd(fd), static_cast<int32_t>(offset), static_cast<int>(whence));
    if (position < 0) return HostFailure();
    if (position > 0x7FFFFFFF) return Fail(GuestErrno::kOverflow);
    return Ok(static_cast<uint32_t>(position));
}

Result Llseek(uint32_t fd, uint32_t high, uint32_t low, uint32_t result, uint32_t whence) {
    // The result's address is checked before the seek, so a bad one leaves the file position where
    // it was.
    uint8_t* out = GuestBuffer(result, 8);
    if (out == nullptr) return Fail(GuestErrno::kFault);
    const off_t position = ::lseek(HostFd(fd), Pair64(high, low), static_cast<int>(whence));
    if (position < 0) return HostFailure();
    // The position goes to guest memory in 64 bits and the call itself answers 0, which is how
    // this call gets past Lseek's 32-bit limit.
    Memory::Detail::StoreBE64(out, static_cast<uint64_t>(position));
    return Ok(0);
}

// The three layouts of a file's status.
enum class Layout { kStat, kStat64, kStatx };

// The last step of each status call. The buffer is checked for the full size of the chosen layout,
// because the writers clear and fill that many bytes without a check of their own.
Result PutStatus(const struct stat& status, Layout layout, uint32_t out) {
    using namespace GuestFileStatus;
    const uint32_t size = layout == Layout::kStat ? kStatSize : layout == Layout::kStat64 ? kStat64Size : kStatxSize;
    uint8_t* p = GuestBuffer(out, size);
    if (p == nullptr) return Fail(GuestErrno::kFault);
    switch (layout) {
        // Only this layout can fail, when a value does not fit its 32-bit fields.
        case Layout::kStat: return PutStat(status, p) ? Ok(0) : Fail(GuestErrno::kOverflow);
        case Layout::kStat64: PutStat64(status, p); return Ok(0);
        case Layout::kStatx: PutStatx(status, p); return Ok(0);
    }
    return Fail(GuestErrno::kInvalid);
}

Result StatusOfDescriptor(uint32_t fd, Layout layout, uint32_t out) {
    struct stat status {};
    // The host fills a structure of its own first; guest memory is written only after the call has
    // succeeded.
    if (::fstat(HostFd(fd), &status) != 0) return HostFailure();
    return PutStatus(status, layout, out);
}

// fstatat's forms: an empty path with AT_EMPTY_PATH is the descriptor itself (a host
// without that flag has fstat for it).
Result StatusAt(uint32_t dirfd, uint32_t path, uint32_t flags, Layout layout, uint32_t out) {
    return WithPath(path, [&](const char* p) {
        if (*p == 0 && (flags & kGuestAtEmptyPath) != 0) return StatusOfDescriptor(dirfd, layout, out);
        struct stat status {};
        // The guest's 0x100 is turned into the host's constant, whose value may differ (macOS has
        // 0x20).
        const int hostFlags = (flags & kGuestAtSymlinkNoFollow) != 0 ? AT_SYMLINK_NOFOLLOW : 0;
        if (::fstatat(HostDirFd(dirfd), p, &status, hostFlags) != 0) return HostFailure();
        return PutStatus(status, layout, out);
    });
}

Result Fcntl(uint32_t fd, uint32_t command, uint32_t argument) {
    // The guest's command numbers. They are matched here and replaced by the host's F_ constants,
    // since hosts disagree on some of them, such as the one for F_DUPFD_CLOEXEC.
    enum : uint32_t { kDupFd = 0, kGetFd = 1, kSetFd = 2, kGetFl = 3, kSetFl = 4, kDupFdCloexec = 1030 };
    const int host = HostFd(fd);
    switch (command) {
        case kDupFd: return FromHostCall(::fcntl(host, F_DUPFD, static_cast<int>(argument)));
        case kDupFdCloexec: return FromHostCall(::fcntl(host, F_DUPFD_CLOEXEC, static_cast<int>(argument)));
        case kGetFd: {
            const int flags = ::fcntl(host, F_GETFD);
            // Only the close-on-exec bit is reported, as the guest's value 1, whatever else the
            // host may return.
            return flags < 0 ? HostFailure() : Ok((flags & FD_CLOEXEC) != 0 ? 1u : 0u);
        }
        case kSetFd: return FromHostCall(::fcntl(host, F_SETFD, (argument & 1u) != 0 ? FD_CLOEXEC : 0));
        case kGetFl: {
            const int flags = ::fcntl(host, F_GETFL);
            // Failure is tested before the translation: FromHost would turn -1 into a set of open
            // flags and hide the error.
            return flags < 0 ? HostFailure() : Ok(GuestOpenFlags::FromHost(flags));
        }
        case kSetFl: return FromHostCall(::fcntl(host, F_SETFL, GuestOpenFlags::ToHost(argument)));
        default: return Fail(GuestErrno::kInvalid);
    }
}

// O_CLOEXEC and O_NONBLOCK of dup3 and pipe2, set on the host descriptor afterwards.
Result SetDescriptorFlags(int fd, uint32_t flags) {
    if ((flags & kGuestOCloexec) != 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return HostFailure();
    // The current status flags are read and kept, because F_SETFL replaces the whole set.
    if ((flags & kGuestONonblock) != 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)
        return HostFailure();
    // Dup3 passes this descriptor on as its answer; Pipe looks only at whether the step failed.
    return Ok(static_cast<uint32_t>(fd));
}

Result Dup3(uint32_t from, uint32_t to, uint32_t flags) {
    // Equal descriptors must be refused here, since dup2 accepts them and does nothing, while dup3
    // on Linux reports EINVAL.
    if ((flags & ~kGuestOCloexec) != 0 || from == to) return Fail(GuestErrno::kInvalid);
    if (::dup2(HostFd(from), HostFd(to)) < 0) return HostFailure();
    return SetDescriptorFlags(HostFd(to), flags);
}

Result Pipe(uint32_t out, uint32_t flags) {
    if ((flags & ~(kGuestOCloexec | kGuestONonblock)) != 0) return Fail(GuestErrno::kInvalid);
    // Checked before the pipe exists, so a bad address leaves no open descriptors behind.
    uint8_t* p = GuestBuffer(out, 8);
    if (p == nullptr) return Fail(GuestErrno::kFault);
    int fds[2];
    if (::pipe(fds) != 0) return HostFailure();
    for (int fd : fds) {
        const Result set = SetDescriptorFlags(fd, flags);
        // Both ends are closed, whichever one failed, as the guest never learns their numbers.
        // `set` already holds the translated error, so the closes cannot change it through errno.
        if (set.failed) {
            ::close(fds[0]);
            ::close(fds[1]);
            return set;
        }
    }
    // The guest's array is two 32-bit words, the read end first, and is written only once both
    // descriptors are ready.
    Memory::Detail::StoreBE32(p, static_cast<uint32_t>(fds[0]));
    Memory::Detail::StoreBE32(p + 4, static_cast<uint32_t>(fds[1]));
    return Ok(0);
}

// getcwd answers the length with the terminating NUL, as the kernel does.
Result Getcwd(uint32_t buffer, uint32_t size) {
    // The path goes through a host buffer so that its length is known before guest memory is
    // checked. Only the bytes in use need to be valid: "/tmp" needs 5, whatever `size` says.
    char path[4096];
    if (::getcwd(path, sizeof path) == nullptr) return HostFailure();
    const uint32_t length = static_cast<uint32_t>(std::strlen(path) + 1);
    if (length > size) return Fail(GuestErrno::kRange);
    uint8_t* p = GuestBuffer(buffer, length);
    if (p == nullptr) return Fail(GuestErrno::kFault);
    std::memcpy(p, path, length);
    return Ok(length);
}

Result ReadlinkAt(uint32_t dirfd, uint32_t path, uint32_t buffer, uint32_t size) {
    return WithPath(path, [&](const char* p) {
        // Read as signed, so 0 and anything from 0x80000000 up is invalid.
        if (static_cast<int32_t>(size) <= 0) return Fail(GuestErrno::kInvalid);
        uint8_t* out = GuestBuffer(buffer, size);
        if (out == nullptr) return Fail(GuestErrno::kFault);
        // The host writes straight into guest memory and the answer is the byte count; readlinkat
        // adds no terminating NUL.
        return FromHostCall(::readlinkat(HostDirFd(dirfd), p, reinterpret_cast<char*>(out), size));
    });
}

// The lookups are nested so that both strings are at hand for the one host call. If both addresses
// are bad, the error of `from` is the one reported.
Result RenameAt(uint32_t fromDir, uint32_t from, uint32_t toDir, uint32_t to) {
    return WithPath(from, [&](const char* source) {
        return WithPath(to, [&](const char* target) {
            return FromHostCall(::renameat(HostDirFd(fromDir), source, HostDirFd(toDir), target));
        });
    });
}

Result UnlinkAt(uint32_t dirfd, uint32_t path, uint32_t flags) {
    // Unknown bits are refused rather than dropped, so the guest does not get a plain unlink when
    // it asked for something else.
    if ((flags & ~kGuestAtRemoveDir) != 0) return Fail(GuestErrno::kInvalid);
    return WithPath(path, [&](const char* p) {
        return FromHostCall(::unlinkat(HostDirFd(dirfd), p, (flags & kGuestAtRemoveDir) != 0 ? AT_REMOVEDIR : 0));
    });
}

Result AccessAt(uint32_t dirfd, uint32_t path, uint32_t mode, uint32_t flags) {
    int hostFlags = 0;
    // Each flag is mapped by itself, since the host's bits for them can differ. The mode needs no
    // mapping: the read, write and execute bits have the same values on Linux and macOS.
    if ((flags & kGuestAtEAccess) != 0) hostFlags |= AT_EACCESS;
    if ((flags & kGuestAtSymlinkNoFollow) != 0) hostFlags |= AT_SYMLINK_NOFOLLOW;
    return WithPath(path, [&](const char* p) {
        return FromHostCall(::faccessat(HostDirFd(dirfd), p, static_cast<int>(mode), hostFlags));
    });
}

// For calls that take a path and nothing else; the host function is passed in as a pointer.
Result PathCall(uint32_t path, int (*call)(const char*)) {
    return WithPath(path, [&](const char* p) { return FromHostCall(call(p)); });
}

}  // namespace

// Returns a pointer into guest RAM, not a copy, so it shows any later change to those bytes.
const char* GuestString(uint32_t address, uint32_t& error) {
    constexpr uint32_t kMaxPath = 4096;
    for (uint32_t length = 0; length < kMaxPath; ++length) {
        // Each byte is checked by itself, so a short string at the very end of guest RAM is
        // accepted; asking for 4096 bytes at once would refuse it. The limit counts the NUL, so
        // the longest path has 4095 characters.
        const uint8_t* c = GuestBuffer(address + length, 1);
        if (c == nullptr) {
            error = GuestErrno::kFault;
            return nullptr;
        }
        if (*c == 0) return reinterpret_cast<const char*>(GuestBuffer(address, 1));
    }
    error = GuestErrno::kNameTooLong;
    return nullptr;
}

// a[0] is r3, a[1] is r4 and so on. The older calls without a directory argument run through the
// same functions as their *at forms, with the current folder as directory.
bool DispatchFileCall(uint32_t number, const uint32_t* a, Result& result) {
    const int32_t atFdCwd = kGuestAtFdCwd;
    // Kept in the guest's numbering, 0xFFFFFF9C, because HostDirFd expects that and translates it.
    const uint32_t cwd = static_cast<uint32_t>(atFdCwd);
    switch (number) {
        case Nr::kRead: result = Read(a[0], a[1], a[2]); break;
        case Nr::kWrite: result = Write(a[0], a[1], a[2]); break;
        case Nr::kReadv: result = Vectored(false, a[0], a[1], a[2]); break;
        case Nr::kWritev: result = Vectored(true, a[0], a[1], a[2]); break;
        // 64-bit offsets come in the next even/odd register pair: r7 and r8 here.
        case Nr::kPread64: result = PositionedTransfer(false, a[0], a[1], a[2], Pair64(a[4], a[5])); break;
        case Nr::kPwrite64: result = PositionedTransfer(true, a[0], a[1], a[2], Pair64(a[4], a[5])); break;
        case Nr::kOpen: result = OpenAt(cwd, a[0], a[1], a[2]); break;
        case Nr::kOpenat: result = OpenAt(a[0], a[1], a[2], a[3]); break;
        case Nr::kCreat: result = OpenAt(cwd, a[0], 01u | 0100u | 01000u, a[1]); break;  // O_WRONLY|O_CREAT|O_TRUNC
        case Nr::kClose: result = FromHostCall(::close(HostFd(a[0]))); break;
        case Nr::kLseek: result = Lseek(a[0], a[1], a[2]); break;
        case Nr::kLlseek: result = Llseek(a[0], a[1], a[2], a[3], a[4]); break;
        // Sign-extended, so a negative length reaches the host as negative and not as a size above
        // 2 GiB.
        case Nr::kFtruncate: result = FromHostCall(::ftruncate(HostFd(a[0]), static_cast<int32_t>(a[1]))); break;
        // The pair starts at r5, so r4 (a[1]) is skipped. Llseek above needs no such gap, as its
        // two halves are separate arguments.
        case Nr::kFtruncate64: result = FromHostCall(::ftruncate(HostFd(a[0]), Pair64(a[2], a[3]))); break;
        case Nr::kFsync:
        // fsync also covers fdatasync, which asks for less.
        case Nr::kFdatasync: result = FromHostCall(::fsync(HostFd(a[0]))); break;
        case Nr::kStat: result = StatusAt(cwd, a[0], 0, Layout::kStat, a[1]); break;
        case Nr::kLstat: result = StatusAt(cwd, a[0], kGuestAtSymlinkNoFollow, Layout::kStat, a[1]); break;
        case Nr::kFstat: result = StatusOfDescriptor(a[0], Layout::kStat, a[1]); break;
        case Nr::kStat64: result = StatusAt(cwd, a[0], 0, Layout::kStat64, a[1]); break;
        case Nr::kLstat64: result = StatusAt(cwd, a[0], kGuestAtSymlinkNoFollow, Layout::kStat64, a[1]); break;
        case Nr::kFstat64: result = StatusOfDescriptor(a[0], Layout::kStat64, a[1]); break;
        // Here the buffer comes before the flags, the reverse of StatusAt's order.
        case Nr::kFstatat64: result = StatusAt(a[0], a[1], a[3], Layout::kStat64, a[2]); break;
        // a[3] is the mask of wanted fields. It is not used, as PutStatx fills the basic set each
        // time and says so in its own mask.
        case Nr::kStatx: result = StatusAt(a[0], a[1], a[2], Layout::kStatx, a[4]); break;
        case Nr::kUnlink: result = PathCall(a[0], ::unlink); break;
        case Nr::kUnlinkat: result = UnlinkAt(a[0], a[1], a[2]); break;
        case Nr::kRmdir: result = PathCall(a[0], ::rmdir); break;
        case Nr::kChdir: result = PathCall(a[0], ::chdir); break;
        case Nr::kFchdir: result = FromHostCall(::fchdir(HostFd(a[0]))); break;
        case Nr::kMkdir:
            result = WithPath(a[0], [&](const char* p) { return FromHostCall(::mkdir(p, static_cast<mode_t>(a[1]))); });
            break;
        case Nr::kMkdirat:
            result = WithPath(a[1], [&](const char* p) {
                return FromHostCall(::mkdirat(HostDirFd(a[0]), p, static_cast<mode_t>(a[2])));
            });
            break;
        case Nr::kRename: result = RenameAt(cwd, a[0], cwd, a[1]); break;
        case Nr::kRenameat: result = RenameAt(a[0], a[1], a[2], a[3]); break;
        case Nr::kRenameat2:
            // RENAME_NOREPLACE and the other flags have no portable host form.
            result = a[4] != 0 ? Fail(GuestErrno::kInvalid) : RenameAt(a[0], a[1], a[2], a[3]);
            break;
        case Nr::kAccess: result = AccessAt(cwd, a[0], a[1], 0); break;
        // The kernel's faccessat has no flags argument, so a[3] is not read; only faccessat2 has
        // one.
        case Nr::kFaccessat: result = AccessAt(a[0], a[1], a[2], 0); break;
        case Nr::kFaccessat2: result = AccessAt(a[0], a[1], a[2], a[3]); break;
        case Nr::kReadlink: result = ReadlinkAt(cwd, a[0], a[1], a[2]); break;
        case Nr::kReadlinkat: result = ReadlinkAt(a[0], a[1], a[2], a[3]); break;
        case Nr::kGetcwd: result = Getcwd(a[0], a[1]); break;
        case Nr::kDup: result = FromHostCall(::dup(HostFd(a[0]))); break;
        case Nr::kDup2: result = FromHostCall(::dup2(HostFd(a[0]), HostFd(a[1]))); break;
        case Nr::kDup3: result = Dup3(a[0], a[1], a[2]); break;
        case Nr::kPipe: result = Pipe(a[0], 0); break;
        case Nr::kPipe2: result = Pipe(a[0], a[1]); break;
        case Nr::kFcntl:
        case Nr::kFcntl64: result = Fcntl(a[0], a[1], a[2]); break;
        // `result` is left as it was, so the caller must look at it only after true.
        default: return false;
    }
    return true;
}

}  // namespace ZrqLinux
