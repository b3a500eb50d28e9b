#include "HostStackOverflow.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The thread's stack, lowest address first, when the host tells it.
thread_local uintptr_t t_stackLow = 0;
thread_local uintptr_t t_stackHigh = 0;
// Held here as well as by the kernel, so that a leak checker sees it reachable.
thread_local void* t_alternateStack = nullptr;

void FindStackBounds() {
#if defined(__linux__)
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
        t_stackLow = reinterpret_cast<uintptr_t>(low);
        t_stackHigh = t_stackLow + size;
    }
    pthread_attr_destroy(&attributes);
#elif defined(__APPLE__)
    t_stackHigh = reinterpret_cast<uintptr_t>(pthread_get_stackaddr_np(pthread_self()));
    t_stackLow = t_stackHigh - pthread_get_stacksize_np(pthread_self());
#endif
}

constexpr uintptr_t kPage = 4096;

struct Registers {
    uintptr_t pc = 0;
    uintptr_t sp = 0;
};

Registers FaultRegisters(void* context) {
    Registers r;
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__linux__) && defined(__x86_64__)
    r.pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    r.sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__linux__) && defined(__aarch64__)
    r.pc = static_cast<uintptr_t>(uc->uc_mcontext.pc);
    r.sp = static_cast<uintptr_t>(uc->uc_mcontext.sp);
#elif defined(__APPLE__) && defined(__x86_64__)
    r.pc = static_cast<uintptr_t>(uc->uc_mcontext->__ss.__rip);
    r.sp = static_cast<uintptr_t>(uc->uc_mcontext->__ss.__rsp);
#elif defined(__APPLE__) && defined(__aarch64__)
    r.pc = static_cast<uintptr_t>(uc->uc_mcontext->__ss.__pc);
    r.sp = static_cast<uintptr_t>(uc->uc_mcontext->__ss.__sp);
#else
    (void)uc;
#endif
    return r;
}

// A fault just below the stack's lowest page, or close to the stack pointer when the
// host does not tell the stack's bounds. A frame may reserve far more than a page before
// its first store, so the window below is wide.
bool IsStackOverflow(uintptr_t fault, const Registers& r) {
    constexpr uintptr_t kBelow = uintptr_t{256} << 20;
    if (t_stackLow != 0) return fault < t_stackLow + kPage && fault + kBelow >= t_stackLow;
    return r.sp != 0 && fault + (uintptr_t{64} << 10) >= r.sp && fault < r.sp + (uintptr_t{1} << 20);
}

// The guest address of the translated function (an "func_" symbol followed by its eight
// hexadecimal digits) that holds `code`, or false.
bool TranslatedFunctionAt(uintptr_t code, uint32_t& guest) {
    Dl_info info{};
    if (code == 0 || dladdr(reinterpret_cast<void*>(code), &info) == 0 || info.dli_sname == nullptr) return false;
    const char* name = info.dli_sname;
    if (std::strncmp(name, "func_", 5) != 0) return false;
    uint32_t value = 0;
    for (int i = 5; i < 13; ++i) {
        const char c = name[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    guest = value;
    return true;
}

// The faulting instruction, else the nearest return address on the stack, that lies in a
// translated function: the fault may come in the dispatcher between two of them.
bool RunningGuestFunction(const Registers& r, uintptr_t fault, uint32_t& guest) {
    if (TranslatedFunctionAt(r.pc, guest)) return true;
    if (r.sp == 0) return false;
    // A prologue lowers the stack pointer before its first store, so the pointer may
    // already lie below the stack's last page: the words read start where the stack is
    // mapped, above the faulting page.
    uintptr_t start = std::max(r.sp, (fault | (kPage - 1)) + 1);
    if (t_stackLow != 0) start = std::max(start, t_stackLow);
    const uintptr_t limit = t_stackHigh != 0 ? t_stackHigh : r.sp + (uintptr_t{64} << 10);
    constexpr int kWords = 1 << 14;
    const uintptr_t* word = reinterpret_cast<const uintptr_t*>(start);
    for (int i = 0; i < kWords && reinterpret_cast<uintptr_t>(word + 1) <= limit; ++i, ++word)
        if (TranslatedFunctionAt(*word, guest)) return true;
    return false;
}

void WriteAll(const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(2, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void OnSegmentationFault(int, siginfo_t* info, void* context) {
    const Registers registers = FaultRegisters(context);
    const uintptr_t fault = reinterpret_cast<uintptr_t>(info->si_addr);
    if (IsStackOverflow(fault, registers)) {
        char message[160];
        const char* text = "[runtime] fatal: the host stack overflowed in translated code (runaway guest recursion?)";
        uint32_t guest = 0;
        int length = RunningGuestFunction(registers, fault, guest)
                         ? std::snprintf(message, sizeof message, "%s at guest function 0x%08X\n", text, guest)
                         : std::snprintf(message, sizeof message, "%s\n", text);
        std::fflush(stdout);
        WriteAll(message, static_cast<size_t>(length));
    }
    // Back to the default action: the faulting instruction runs again and the kernel ends
    // the program by SIGSEGV.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGSEGV, &fallback, nullptr);
}

}  // namespace

void InstallHostStackOverflowReport() {
    thread_local bool installed = false;
    if (installed) return;
    installed = true;
    FindStackBounds();
    // The report formats its message and asks the loader for a symbol on this stack; it
    // stays the thread's for as long as the thread lives.
    constexpr size_t kAlternateStackSize = 64 * 1024;
    stack_t stack{};
    stack.ss_sp = t_alternateStack = std::malloc(kAlternateStackSize);
    stack.ss_size = kAlternateStackSize;
    if (stack.ss_sp == nullptr) return;
    if (sigaltstack(&stack, nullptr) != 0) return;
    struct sigaction action {};
    action.sa_sigaction = &OnSegmentationFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
}
