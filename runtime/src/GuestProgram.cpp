#include "runtime/GuestProgram.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "HostStackOverflow.h"
#include "LinuxInitialStack.h"
#include "guest_abi/guest_abi.h"
#include "runtime/LinuxSystemCalls.h"

// The generated data-section initialiser; a program built without one (a test of
// hand-written functions) simply has nothing to copy.
extern "C" void InitializeDataSections() __attribute__((weak));
// A translation's build answers whether the window is the one its code was compiled for
// (src/TranslationRamWindow.cpp); hand-written functions read the window itself.
extern "C" bool ZrqTranslationRamWindowIs(uint32_t base, uint32_t size) __attribute__((weak));

namespace {

// The guest memory the data-section initialiser left, as the non-zero 4 KiB pages at
// their guest addresses. The generated initialiser copies only once per process, so a
// later run (a test running several programs) starts from this image instead.
struct LoadedImage {
    bool captured = false;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> pages;
};

LoadedImage& Image() {
    static LoadedImage image;
    return image;
}

constexpr uint32_t kPage = 4096;

// Eight words at a time: the scan covers every page of guest RAM that may hold data, once per
// process.
bool IsZero(const uint8_t* p, uint32_t length) {
    uint32_t i = 0;
    for (; i + 64 <= length; i += 64) {
        uint64_t words[8];
        std::memcpy(words, p + i, sizeof words);
        uint64_t any = 0;
        for (uint64_t word : words) any |= word;
        if (any != 0) return false;
    }
    for (; i < length; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Which of the `pages` 4 KiB pages from `p` the process may have written: a page of fresh
// anonymous memory that the kernel neither holds nor swapped out was never touched and reads
// as zeros. Guest RAM is mostly such pages, and reading each one to learn that it is zero
// faulted it in, which cost a run more than many a short program takes. When the page map
// cannot be read, every page counts as written.
std::vector<bool> PagesThatMayHoldData(const uint8_t* p, uint32_t pages) {
    std::vector<bool> written(pages, true);
    const long hostPageSize = sysconf(_SC_PAGESIZE);
    if (pages == 0 || hostPageSize <= 0) return written;
    const uintptr_t hostPage = static_cast<uintptr_t>(hostPageSize);
    const uintptr_t first = reinterpret_cast<uintptr_t>(p) / hostPage;
    const uintptr_t last = (reinterpret_cast<uintptr_t>(p) + uintptr_t{pages} * kPage - 1) / hostPage;
    std::vector<uint64_t> entries(last - first + 1);
    const int map = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (map < 0) return written;
    const size_t bytes = entries.size() * sizeof(uint64_t);
    const ssize_t read = pread(map, entries.data(), bytes, static_cast<off_t>(first * sizeof(uint64_t)));
    close(map);
    if (read != static_cast<ssize_t>(bytes)) return written;
    constexpr uint64_t kPresent = uint64_t{1} << 63, kSwapped = uint64_t{1} << 62;
    for (uint32_t page = 0; page < pages; ++page) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(p) + uintptr_t{page} * kPage;
        bool touched = false;
        for (uintptr_t host = start / hostPage; host <= (start + kPage - 1) / hostPage && !touched; ++host)
            touched = (entries[host - first] & (kPresent | kSwapped)) != 0;
        written[page] = touched;
    }
    return written;
}

void CaptureImage(uint32_t base, uint32_t size) {
    LoadedImage& image = Image();
    image.captured = true;
    const uint32_t pages = size / kPage + (size % kPage != 0 ? 1 : 0);
    const std::vector<bool> written = PagesThatMayHoldData(Memory::GetPointer(base, size), size / kPage);
    for (uint32_t page = 0; page < pages; ++page) {
        const uint32_t offset = page * kPage;
        const uint32_t length = size - offset < kPage ? size - offset : kPage;
        if (page < written.size() && !written[page]) continue;
        const uint8_t* p = Memory::GetPointer(base + offset, length);
        if (!IsZero(p, length)) image.pages.emplace_back(base + offset, std::vector<uint8_t>(p, p + length));
    }
}

void RestoreImage() {
    for (const auto& [address, bytes] : Image().pages)
        if (uint8_t* p = Memory::GetPointer(address, bytes.size())) std::memcpy(p, bytes.data(), bytes.size());
}

// The page after the highest page the loaded sections fill: the image's end when it has
// no BSS.
uint32_t EndOfLoadedPages(uint32_t base) {
    const auto& pages = Image().pages;
    return pages.empty() ? base : pages.back().first + kPage;
}

void LoadDataSections(uint32_t base, uint32_t size) {
    if (Image().captured) return RestoreImage();
    if (InitializeDataSections != nullptr) InitializeDataSections();
    CaptureImage(base, size);
}

}  // namespace

int RunGuestProgram(const GuestProgramOptions& options) {
    if (!Memory::Initialize(options.RamBase, options.RamSize)) {
        char message[128];
        std::snprintf(message, sizeof message, "cannot map %u bytes of guest RAM at 0x%08X", options.RamSize,
                      options.RamBase);
        ZrqRuntimeFatal(message);
    }
    // Translated code would take a window of another size as its own: accesses past the
    // end of this one would reach host memory instead of faulting.
    if (ZrqTranslationRamWindowIs != nullptr && !ZrqTranslationRamWindowIs(options.RamBase, options.RamSize))
        ZrqRuntimeFatal("the translation was built for another guest RAM window than the one the program starts with");
    LoadDataSections(options.RamBase, options.RamSize);

    const uint32_t top = static_cast<uint32_t>((static_cast<uint64_t>(options.RamBase) + options.RamSize) & ~15ull);
    if (options.StackSize >= options.RamSize) ZrqRuntimeFatal("the guest stack does not fit in guest RAM");
    const uint32_t stackBottom = top - options.StackSize;

    static CpuContext context;
    context = CpuContext{};
    CpuContext* ctx = &context;
    if (options.LinuxInitialStack) {
        const LinuxInitialStack stack = BuildLinuxInitialStack(top, options.Arguments, options.Environment);
        ctx->gpr[1] = stack.StackPointer;
        ctx->gpr[3] = stack.Argc;
        ctx->gpr[4] = stack.Argv;
        ctx->gpr[5] = stack.Envp;
        ctx->gpr[6] = stack.Auxv;
    } else {
        // An empty frame whose back chain ends the chain, as the caller of a function
        // leaves it.
        ctx->gpr[1] = top - 16;
        Memory::Write32(ctx->gpr[1], 0);
    }
    ctx->gpr[2] = options.Sda2Base;
    ctx->gpr[13] = options.Sda1Base;
    ctx->lr = kZrqReturnSentinel;

    // The break starts on the page after the image, as the Linux loader puts it. An image
    // that ends outside guest RAM had its sections there skipped by the initialiser; what
    // RAM holds of it then decides.
    const bool endsInRam = options.ProgramBreak > options.RamBase && options.ProgramBreak <= top;
    const uint32_t imageEnd = endsInRam ? options.ProgramBreak : EndOfLoadedPages(options.RamBase);
    const uint32_t programBreak = static_cast<uint32_t>((uint64_t{imageEnd} + kPage - 1) & ~uint64_t{kPage - 1});
    if (programBreak < options.RamBase || programBreak > stackBottom)
        ZrqRuntimeFatal("the loaded image leaves no room for the guest stack in guest RAM");
    ZrqLinux::ConfigureHeap(programBreak, stackBottom);
    InstallHostStackOverflowReport();

    CpuContext* previous = CurrentCpuContext();
    SetCurrentCpuContext(ctx);
    ZrqLinux::Process& process = ZrqLinux::GetProcess();
    process.entryActive = true;
    int status;
    try {
        InvokeIndirectCpu(options.StartAddress, ctx);
        status = static_cast<int>(ctx->gpr[3] & 0xFFu);
    } catch (const ZrqGuestExit& exit) {
        status = exit.status;
    } catch (const GuestNonLocalTransfer& transfer) {
        ZrqUnownedNonLocalTransfer(transfer);
    }
    process.entryActive = false;
    SetCurrentCpuContext(previous);
    std::fflush(stdout);
    return status;
}
