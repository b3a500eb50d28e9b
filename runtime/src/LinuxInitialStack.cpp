/*
 * Builds a new program's stack from the top down. The random bytes and the strings go in first
 * through StackWriter, which hands back the guest address of each; those addresses then fill a
 * list of words (count, pointers, auxiliary pairs) that is stored big-endian below them. The order
 * is forced: a pointer can only be written once its string has a place. Whatever does not fit in
 * guest RAM ends in ZrqRuntimeFatal.
 */
#include "LinuxInitialStack.h"

#include <cstring>
#include <random>
#include <utility>

#include "guest_abi/macros.h"
#include "memory.h"

namespace {

// Auxiliary vector keys.
enum : uint32_t {
    kAtNull = 0,
    kAtPageSize = 6,
    kAtUid = 11,
    kAtEuid = 12,
    kAtGid = 13,
    kAtEgid = 14,
    kAtHwcap = 16,
    kAtClockTick = 17,
    kAtDataCacheBlockSize = 19,
    kAtInstructionCacheBlockSize = 20,
    kAtUnifiedCacheBlockSize = 21,
    kAtSecure = 23,
    kAtRandom = 25,
};

// A 32-bit processor with a floating-point unit and an MMU: what the 750 reports.
constexpr uint32_t kHwcap750 = 0x80000000u | 0x08000000u | 0x04000000u;

// Holds the lowest guest address used so far. Each push lands directly under the one before,
// unaligned, so the first string pushed has the highest address.
class StackWriter {
public:
    explicit StackWriter(uint32_t top) : position_(top) {}

    uint32_t PushBytes(const void* bytes, uint32_t length) {
        position_ -= length;
        uint8_t* p = Memory::GetPointer(position_, length);
        if (p == nullptr) ZrqRuntimeFatal("the initial stack does not fit in guest RAM");
        std::memcpy(p, bytes, length);
        return position_;
    }
    // The extra byte is the terminating NUL, which c_str() guarantees.
    uint32_t PushString(const std::string& text) {
        return PushBytes(text.c_str(), static_cast<uint32_t>(text.size() + 1));
    }
    uint32_t Position() const { return position_; }

private:
    uint32_t position_;
};

}  // namespace

LinuxInitialStack BuildLinuxInitialStack(uint32_t top, const std::vector<std::string>& arguments,
                                         const std::vector<std::string>& environment) {
    StackWriter writer(top & ~15u);
    uint8_t random[16];
    std::random_device device;
    for (uint8_t& b : random) b = static_cast<uint8_t>(device());
    const uint32_t randomAddress = writer.PushBytes(random, sizeof random);

    std::vector<std::string> argv = arguments.empty() ? std::vector<std::string>{"program"} : arguments;
    std::vector<uint32_t> argvAddresses;
    std::vector<uint32_t> envAddresses;
    for (const std::string& text : argv) argvAddresses.push_back(writer.PushString(text));
    for (const std::string& text : environment) envAddresses.push_back(writer.PushString(text));

    const std::pair<uint32_t, uint32_t> auxv[] = {
        {kAtHwcap, kHwcap750},
        {kAtPageSize, 4096},
        {kAtClockTick, 100},
        {kAtDataCacheBlockSize, 32},
        {kAtInstructionCacheBlockSize, 32},
        {kAtUnifiedCacheBlockSize, 0},
        {kAtUid, 0},
        {kAtEuid, 0},
        {kAtGid, 0},
        {kAtEgid, 0},
        {kAtSecure, 0},
        {kAtRandom, randomAddress},
        {kAtNull, 0},
    };
    std::vector<uint32_t> words;
    words.push_back(static_cast<uint32_t>(argv.size()));
    words.insert(words.end(), argvAddresses.begin(), argvAddresses.end());
    words.push_back(0);
    words.insert(words.end(), envAddresses.begin(), envAddresses.end());
    words.push_back(0);
    for (const auto& [key, value] : auxv) {
        words.push_back(key);
        words.push_back(value);
    }

    const uint32_t size = static_cast<uint32_t>(words.size() * 4);
    // Rounding down after the subtraction can leave a gap of up to 15 bytes under the strings but
    // no overlap: position 0x1FD3 less 0x90 is 0x1F43, which becomes 0x1F40.
    const uint32_t sp = (writer.Position() - size) & ~15u;
    uint8_t* p = Memory::GetPointer(sp, size);
    if (p == nullptr) ZrqRuntimeFatal("the initial stack does not fit in guest RAM");
    for (size_t i = 0; i < words.size(); ++i) Memory::Detail::StoreBE32(p + 4 * i, words[i]);

    LinuxInitialStack stack;
    stack.StackPointer = sp;
    stack.Argc = static_cast<uint32_t>(argv.size());
    stack.Argv = sp + 4;
    // The added one steps over the list's null pointer. With two arguments and one variable, Argv
    // is sp + 4, Envp sp + 16 and Auxv sp + 24.
    stack.Envp = stack.Argv + 4 * (stack.Argc + 1);
    stack.Auxv = stack.Envp + 4 * static_cast<uint32_t>(envAddresses.size() + 1);
    return stack;
}
