/*
 * Tests guest memory access through a RAM window: integer, float, paired, byte-reversed and string
 * accesses, plus what happens at the hardware window, the command FIFO port and unmapped
 * addresses. The fixture sets up one global window, clears the device handlers and installs a CPU
 * context, since the memory and register helpers share that global state. Small adapter functions
 * give the accessor families one signature, so a single test can pair writers with readers across
 * four widths. The remaining tests check raw bytes, recorded device calls or the death message,
 * because a matching write and read could hide an error they have in common.
 */
#include <csignal>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "guest_abi/guest_abi.h"

namespace {

constexpr uint32_t kBase = 0x80000000u;
// 64 KiB, so the last guest byte is 0x8000FFFF; the boundary tests below are computed from this
// end.
constexpr uint32_t kSize = 0x10000u;

class GuestMemory : public ::testing::Test {
protected:
    // Some tests replace the global window (an empty one, or one at 0x90000000), so the usual one
    // is set up again before a test body runs. The FIFO capture and the handlers are global too
    // and would otherwise carry over from the test before.
    void SetUp() override {
        ASSERT_TRUE(Memory::Initialize(kBase, kSize));
        Memory::ClearCapturedGxFifo();
        Memory::SetMmioHandlers(nullptr, nullptr);
        ctx = CpuContext{};
        // Helpers such as PPC_Stwcx and PPC_Lswi take no context argument; they work on the one
        // installed here, which is how a test can set xer beforehand and read cr or gpr
        // afterwards.
        SetCurrentCpuContext(&ctx);
    }
    // The installed pointer refers to a member of this fixture, so it has to be withdrawn before
    // the fixture is destroyed.
    void TearDown() override {
        SetCurrentCpuContext(nullptr);
        Memory::SetMmioHandlers(nullptr, nullptr);
    }
    // Copies guest bytes in storage order, without an accessor's byte swapping, so a test can
    // check the layout itself. The pointer is used without a null check: the whole range must lie
    // inside the current window.
    std::vector<uint8_t> Bytes(uint32_t address, size_t count) {
        const uint8_t* p = Memory::GetPointer(address, count);
        return std::vector<uint8_t>(p, p + count);
    }
    CpuContext ctx{};
};

// One write/read pair of an accessor family, with the guest address the test uses.
struct IntegerFamily {
    const char* name;
    // Values travel as 64 bits whatever the width; the adapter behind the pointer cuts them down
    // to `bits`. A table row sets either this pointer or `read` and leaves the other null.
    void (*write)(uint32_t address, uint64_t value, int bits);
    uint64_t (*read)(uint32_t address, int bits);
};

// Resolves eight bytes of the global window into a host pointer. The result is null when those
// bytes are not wholly in RAM, which the resolved accessors take as the signal to go by guest
// address.
uint8_t* RangeAt(uint32_t address) { return MemoryInline::ResolveRangeHost(guest_ram, address, 0, 8, true, true); }

// The cast keeps the low bits: 0x0123456789ABCDEF written with 16 bits stores 0xCDEF. A width
// other than 8, 16 or 32 falls into the 64-bit case, so callers must pass one of the four.
void FlatWrite(uint32_t a, uint64_t v, int bits) {
    switch (bits) {
        case 8: return MemoryInline::FlatWrite8(guest_ram, a, static_cast<uint8_t>(v));
        case 16: return MemoryInline::FlatWrite16(guest_ram, a, static_cast<uint16_t>(v));
        case 32: return MemoryInline::FlatWrite32(guest_ram, a, static_cast<uint32_t>(v));
        default: return MemoryInline::FlatWrite64(guest_ram, a, v);
    }
}
// These forms accept RAM addresses alone: a store to the hardware window faults where the flat
// form would call a device handler. They have no reading partner here, so other families read back
// what they store.
void RamWrite(uint32_t a, uint64_t v, int bits) {
    switch (bits) {
        case 8: return MemoryInline::FlatWriteRam8(guest_ram, a, static_cast<uint8_t>(v));
        case 16: return MemoryInline::FlatWriteRam16(guest_ram, a, static_cast<uint16_t>(v));
        case 32: return MemoryInline::FlatWriteRam32(guest_ram, a, static_cast<uint32_t>(v));
        default: return MemoryInline::FlatWriteRam64(guest_ram, a, v);
    }
}
// Unlike the flat forms these take no window argument and work on the global window set by
// Memory::Initialize.
void CheckedWrite(uint32_t a, uint64_t v, int bits) {
    switch (bits) {
        case 8: return Memory::Write8(a, static_cast<uint8_t>(v));
        case 16: return Memory::Write16(a, static_cast<uint16_t>(v));
        case 32: return Memory::Write32(a, static_cast<uint32_t>(v));
        default: return Memory::Write64(a, v);
    }
}
// The range is resolved at the address itself (offset 0) or, for the fallback path,
// not at all: both must reach the same bytes.
template <bool WithRange>
void ResolvedWrite(uint32_t a, uint64_t v, int bits) {
    // The range starts four bytes below the target and the accessors get offset 4, so an accessor
    // that ignored its offset would touch the wrong bytes. With a null range the offset has no
    // base, and `a` alone locates the access.
    uint8_t* range = WithRange ? RangeAt(a - 4) : nullptr;
    switch (bits) {
        case 8: return MemoryInline::WriteResolved8(range, 4, a, static_cast<uint8_t>(v));
        case 16: return MemoryInline::WriteResolved16(range, 4, a, static_cast<uint16_t>(v));
        case 32: return MemoryInline::WriteResolved32(range, 4, a, static_cast<uint32_t>(v));
        default: return MemoryInline::WriteResolved64(range, 4, a, v);
    }
}
uint64_t FlatRead(uint32_t a, int bits) {
    switch (bits) {
        case 8: return MemoryInline::FlatRead8(guest_ram, a);
        case 16: return MemoryInline::FlatRead16(guest_ram, a);
        case 32: return MemoryInline::FlatRead32(guest_ram, a);
        default: return MemoryInline::FlatRead64(guest_ram, a);
    }
}
uint64_t CheckedRead(uint32_t a, int bits) {
    switch (bits) {
        case 8: return Memory::Read8(a);
        case 16: return Memory::Read16(a);
        case 32: return Memory::Read32(a);
        default: return Memory::Read64(a);
    }
}
// Mirrors ResolvedWrite: the same offset of 4 from a range starting at a - 4, or a null range that
// leaves the guest address to decide.
template <bool WithRange>
uint64_t ResolvedRead(uint32_t a, int bits) {
    const uint8_t* range = WithRange ? RangeAt(a - 4) : nullptr;
    switch (bits) {
        case 8: return MemoryInline::ReadResolved8(range, 4, a);
        case 16: return MemoryInline::ReadResolved16(range, 4, a);
        case 32: return MemoryInline::ReadResolved32(range, 4, a);
        default: return MemoryInline::ReadResolved64(range, 4, a);
    }
}

// Crosses five writers with four readers at four widths, 80 combinations, so a byte-order error in
// one family shows against the others.
TEST_F(GuestMemory, EveryIntegerAccessorRoundTripsEveryWidthInBigEndianOrder) {
    const IntegerFamily writers[] = {{"flat", FlatWrite, nullptr},
                                     {"ram", RamWrite, nullptr},
                                     {"checked", CheckedWrite, nullptr},
                                     {"resolved", ResolvedWrite<true>, nullptr},
                                     {"resolved fallback", ResolvedWrite<false>, nullptr}};
    const IntegerFamily readers[] = {{"flat", nullptr, FlatRead},
                                     {"checked", nullptr, CheckedRead},
                                     {"resolved", nullptr, ResolvedRead<true>},
                                     {"resolved fallback", nullptr, ResolvedRead<false>}};
    // The eight bytes are all different, so a swapped, shifted or dropped byte changes the result.
    const uint64_t value = 0x0123456789ABCDEFull;
    for (const IntegerFamily& w : writers) {
        for (const IntegerFamily& r : readers) {
            for (int bits : {8, 16, 32, 64}) {
                SCOPED_TRACE(::testing::Message() << w.name << " write, " << r.name << " read, " << bits);
                const uint32_t address = kBase + 0x103;  // deliberately unaligned
                // Clears what the previous combination left behind; otherwise a writer that stored
                // nothing could pass on old bytes, and the check of the byte after the access
                // would have no known value.
                std::memset(Memory::GetPointer(kBase, kSize), 0, kSize);
                // Shifting a 64-bit value by 64 is undefined in C++, so the full width gets its
                // own mask. For 16 bits the shift gives 0xFFFF.
                const uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
                w.write(address, value, bits);
                EXPECT_EQ(r.read(address, bits), value & mask);
                // The most significant byte comes first in guest memory.
                std::vector<uint8_t> bytes = Bytes(address, static_cast<size_t>(bits / 8));
                // For 32 bits the shifts are 24, 16, 8 and 0, which expects the bytes 89 AB CD EF.
                for (int i = 0; i < bits / 8; ++i)
                    EXPECT_EQ(bytes[static_cast<size_t>(i)], static_cast<uint8_t>(value >> (bits - 8 - 8 * i)));
                EXPECT_EQ(Bytes(address + static_cast<uint32_t>(bits / 8), 1)[0], 0u) << "wrote past the access";
            }
        }
    }
}

// Comparing bits tells -0.0 from 0.0, which compare equal as doubles, and would also let a NaN
// match itself.
uint64_t DoubleBits(double d) { return PpcBitCastToU64Inline(d); }

TEST_F(GuestMemory, EveryFloatAccessorRoundTripsSinglesAndDoubles) {
    const uint32_t a = kBase + 0x200;
    // Resolved at `a` itself, so the range forms below use offset 0, and the null-range forms must
    // find the same bytes from `a`.
    uint8_t* range = MemoryInline::ResolveRangeHost(guest_ram, a, 0, 8, true, true);
    ASSERT_NE(range, nullptr);
    const double values[] = {1.5, -0.0, 3.0e38, -1.0e-40 /* a denormal single */, 0.1f,
                             std::numeric_limits<double>::infinity()};
    for (double v : values) {
        SCOPED_TRACE(v);
        // 32-bit forms narrow to a single: every value above is exactly representable
        // as one, so the round trip must give it back unchanged.
        const double single = static_cast<double>(static_cast<float>(v));
        using Write = void (*)(Memory::RamWindow, uint32_t, double);
        for (Write write : {Write{MemoryInline::FlatWriteFloat32}, Write{MemoryInline::FlatWriteRamFloat32}}) {
            write(guest_ram, a, single);
            EXPECT_EQ(DoubleBits(MemoryInline::FlatReadFloat32(guest_ram, a)), DoubleBits(single));
            EXPECT_EQ(DoubleBits(MemoryInline::ReadResolvedFloat32(range, 0, a)), DoubleBits(single));
            EXPECT_EQ(DoubleBits(MemoryInline::ReadResolvedFloat32(nullptr, 0, a)), DoubleBits(single));
            // Reading the word as an integer checks the stored encoding itself, which a float
            // write and read that shared a mistake would not reveal.
            EXPECT_EQ(Memory::Read32(a), PpcBitCastToU32Inline(static_cast<float>(v)));
        }
        MemoryInline::WriteResolvedFloat32(range, 0, a, single);
        EXPECT_EQ(Memory::Read32(a), PpcBitCastToU32Inline(static_cast<float>(v)));
        MemoryInline::WriteResolvedFloat32(nullptr, 0, a, single);
        EXPECT_EQ(Memory::Read32(a), PpcBitCastToU32Inline(static_cast<float>(v)));

        using Write64 = void (*)(Memory::RamWindow, uint32_t, double);
        for (Write64 write : {Write64{MemoryInline::FlatWriteFloat64}, Write64{MemoryInline::FlatWriteRamFloat64}}) {
            write(guest_ram, a, v);
            EXPECT_EQ(Memory::Read64(a), DoubleBits(v));
            EXPECT_EQ(DoubleBits(MemoryInline::FlatReadFloat64(guest_ram, a)), DoubleBits(v));
            EXPECT_EQ(DoubleBits(MemoryInline::FlatReadWordsFloat64(guest_ram, a)), DoubleBits(v));
            EXPECT_EQ(MemoryInline::FlatReadWords64(guest_ram, a), DoubleBits(v));
        }
        MemoryInline::WriteResolvedFloat64(range, 0, a, v);
        EXPECT_EQ(DoubleBits(MemoryInline::ReadResolvedFloat64(range, 0, a)), DoubleBits(v));
        // The sign is flipped so that the bytes differ from the store just before: a fallback
        // write that did nothing would leave v in memory and fail the comparison.
        MemoryInline::WriteResolvedFloat64(nullptr, 0, a, -v);
        EXPECT_EQ(DoubleBits(MemoryInline::ReadResolvedFloat64(nullptr, 0, a)), DoubleBits(-v));
    }
}

// The narrow float forms store unsigned integers: the value is clamped to the range of the width,
// its fraction is dropped, and a NaN becomes 0.
TEST_F(GuestMemory, ByteAndHalfwordFloatFormsHoldIntegerValues) {
    const uint32_t a = kBase + 0x300;
    uint8_t* range = MemoryInline::ResolveRangeHost(guest_ram, a, 0, 2, true, true);
    // 200 does not fit a signed byte, so reading it back as 200.0 shows the byte is taken as
    // unsigned; 40000 does the same for the halfword below.
    MemoryInline::FlatWriteFloat8(guest_ram, a, 200.0);
    EXPECT_EQ(MemoryInline::FlatReadFloat8(guest_ram, a), 200.0);
    MemoryInline::FlatWriteRamFloat8(guest_ram, a, std::nan(""));
    EXPECT_EQ(MemoryInline::ReadResolvedFloat8(range, 0, a), 0.0);
    MemoryInline::WriteResolvedFloat8(range, 0, a, 1.0e9);
    EXPECT_EQ(MemoryInline::ReadResolvedFloat8(nullptr, 0, a), 255.0) << "clamped to the byte's range";
    MemoryInline::FlatWriteFloat16(guest_ram, a, 40000.0);
    EXPECT_EQ(MemoryInline::FlatReadFloat16(guest_ram, a), 40000.0);
    // A negative value clamps to 0 rather than wrapping to 65531.
    MemoryInline::FlatWriteRamFloat16(guest_ram, a, -5.0);
    EXPECT_EQ(MemoryInline::ReadResolvedFloat16(range, 0, a), 0.0);
    // 513.75 truncates to 513, which is 0x0201; reversed bytes would read as 0x0102, or 258, so
    // this checks the byte order of the fallback as well.
    MemoryInline::WriteResolvedFloat16(nullptr, 0, a, 513.75);
    EXPECT_EQ(Memory::Read16(a), 513u);
    MemoryInline::WriteResolvedFloat16(range, 0, a, 7.0);
    EXPECT_EQ(MemoryInline::ReadResolvedFloat16(nullptr, 0, a), 7.0);
}

// lfs and stfs move bits, they do not convert through the host's float unit: a
// signalling NaN keeps its payload and stays signalling, a denormal single becomes a
// normal double and back. The values are worked out from the single and double formats.
TEST(FloatBits, LoadAndStoreConversionsFollowTheArchitecture) {
    // `single` is the 32-bit word as it lies in memory and `widened` the 64-bit register image.
    // The loop converts in both directions, so a row must be an exact pair.
    struct Case {
        uint32_t single;
        uint64_t widened;
    };
    const Case cases[] = {
        {0x3F800000u, 0x3FF0000000000000ull},  // 1.0
        {0x80000000u, 0x8000000000000000ull},  // -0
        {0x7F800000u, 0x7FF0000000000000ull},  // +inf
        {0x7F800001u, 0x7FF0000020000000ull},  // signalling NaN, payload 1 moved up 29 bits
        {0xFFC00000u, 0xFFF8000000000000ull},  // quiet NaN
        {0x00000001u, 0x36A0000000000000ull},  // smallest denormal: 2^-149
        {0x00400000u, 0x3800000000000000ull},  // largest power-of-two denormal: 2^-127
        {0x807FFFFFu, 0xB80FFFFFC0000000ull},  // largest denormal, negative
        {0x7F7FFFFFu, 0x47EFFFFFE0000000ull},  // largest normal single
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.single);
        EXPECT_EQ(PpcConvertToDoubleBitsInline(c.single), c.widened);
        EXPECT_EQ(PpcConvertToSingleBitsInline(c.widened), c.single);
        // stfs's word, which takes the host's narrowing where the value is a single.
        EXPECT_EQ(MemoryInline::Detail::DoubleToSingleWord(PpcBitCastToDoubleInline(c.widened)), c.single);
    }
    // Where the host conversion is exact (every non-NaN single), it agrees.
    for (uint32_t word : {0x3EAAAAABu, 0xC2F6E979u, 0x00012345u, 0x80000001u}) {
        float f;
        // Copies the bit pattern into the float without converting the integer's value, and
        // without the undefined behaviour of reading it through a cast pointer.
        std::memcpy(&f, &word, sizeof f);
        EXPECT_EQ(PpcConvertToDoubleBitsInline(word), DoubleBits(static_cast<double>(f)));
    }
    // A store takes the leading bits of a double that is not a single: no rounding.
    EXPECT_EQ(PpcConvertToSingleBitsInline(DoubleBits(1.0 + 0x1.FFFFFFp-24)), 0x3F800000u);
    // The value is 1 + 2^-23 - 2^-48, just under the next single, so the host's rounding would
    // give 0x3F800001. Getting 0x3F800000 shows that this function does not use the host's
    // narrowing for a double that is not a single.
    EXPECT_EQ(MemoryInline::Detail::DoubleToSingleWord(1.0 + 0x1.FFFFFFp-24), 0x3F800000u);
    // Below the denormal range the result is a signed zero.
    EXPECT_EQ(PpcConvertToSingleBitsInline(DoubleBits(-1.0e-60)), 0x80000000u);
}

// The pair forms take a range and an offset but no guest address, so without a range they cannot
// fall back themselves. They report failure through `valid` or the return value, and the caller
// has to do the access another way.
TEST_F(GuestMemory, PairsReadAndWriteBothElementsOrFallBackWithoutARange) {
    const uint32_t a = kBase + 0x400;
    uint8_t* range = MemoryInline::ResolveRangeHost(guest_ram, a, 0, 16, true, true);
    Memory::Write32(a, 0x11223344u);
    Memory::Write32(a + 4, 0x55667788u);
    MemoryInline::ResolvedPair32 p32 = MemoryInline::ReadResolvedPair32(range, 0);
    EXPECT_TRUE(p32.valid);
    EXPECT_EQ(p32.first, 0x11223344u);
    EXPECT_EQ(p32.second, 0x55667788u);
    // Offset 2 puts the halfwords at a + 2 and a + 4, one from each word written above: 0x3344 and
    // 0x5566. The pair need not be aligned to its own size.
    MemoryInline::ResolvedPair16 p16 = MemoryInline::ReadResolvedPair16(range, 2);
    EXPECT_TRUE(p16.valid);
    EXPECT_EQ(p16.first, 0x3344u);
    EXPECT_EQ(p16.second, 0x5566u);
    EXPECT_FALSE(MemoryInline::ReadResolvedPair32(nullptr, 0).valid);
    EXPECT_FALSE(MemoryInline::ReadResolvedPair16(nullptr, 0).valid);

    // Both elements travel in one integer with the first in the high half, so the word at the
    // lower address is 0xAABBCCDD. The 16-bit form packs its two halfwords into 32 bits the same
    // way.
    EXPECT_TRUE(MemoryInline::WriteResolvedPair32(range, 8, 0xAABBCCDD01020304ull));
    EXPECT_EQ(Memory::Read32(a + 8), 0xAABBCCDDu);
    EXPECT_EQ(Memory::Read32(a + 12), 0x01020304u);
    EXPECT_TRUE(MemoryInline::WriteResolvedPair16(range, 0, 0xBEEFCAFEu));
    EXPECT_EQ(Memory::Read16(a), 0xBEEFu);
    EXPECT_EQ(Memory::Read16(a + 2), 0xCAFEu);
    EXPECT_FALSE(MemoryInline::WriteResolvedPair32(nullptr, 0, 0));
    EXPECT_FALSE(MemoryInline::WriteResolvedPair16(nullptr, 0, 0));
    // The refused writes above have left the earlier data as it was.
    EXPECT_EQ(Memory::Read32(a + 8), 0xAABBCCDDu);
}

TEST_F(GuestMemory, RangesResolveOnlyWhenWhollyInsideRam) {
    EXPECT_NE(MemoryInline::ResolveRangeHost(guest_ram, kBase, 0, kSize, true, false), nullptr);
    // Base plus 8 with offset 0 and base with offset 8 name the same byte, so both must give the
    // same host pointer.
    EXPECT_EQ(MemoryInline::ResolveRangeHost(guest_ram, kBase + 8, 0, 4, false, true), Memory::GetPointer(kBase + 8, 4));
    EXPECT_EQ(MemoryInline::ResolveRangeHost(guest_ram, kBase, 8, 4, true, true), Memory::GetPointer(kBase + 8, 4));
    // The first four bytes are in RAM and the last four are past its end; a partly covered range
    // gets no pointer. The next line does the same at the lower edge.
    EXPECT_EQ(MemoryInline::ResolveRangeHost(guest_ram, kBase + kSize - 4, 0, 8, true, false), nullptr);
    EXPECT_EQ(MemoryInline::ResolveRangeHost(guest_ram, kBase - 4, 0, 8, true, false), nullptr);
    EXPECT_EQ(MemoryInline::ResolveRangeHost(guest_ram, 0xCC008000u, 0, 4, false, true), nullptr);
    // 0xFFFFFFFC + 8 wraps to 4 in 32 bits, so a bounds test on a wrapped end address could accept
    // this range.
    EXPECT_EQ(MemoryInline::ResolveRangeHost(guest_ram, 0xFFFFFFFCu, 0, 8, true, false), nullptr);
    // No bytes resolve to no range, even where an empty window has no storage to point into.
    ASSERT_TRUE(Memory::Initialize(kBase, 0));
    EXPECT_EQ(MemoryInline::ResolveRangeHost(guest_ram, kBase, 0, 0, true, false), nullptr);
}

// Translated bodies hand the accessors their copy of the window: every flat form and the
// range resolution must take RAM from that copy, its bounds included, and leave whatever
// lies outside it to the checked path (devices here), never to the global window.
TEST_F(GuestMemory, AccessesThroughAWindowCopyUseThatCopy) {
    uint8_t own[32] = {};
    // The copy covers 0x90000000 to 0x9000001F, which lies outside the fixture's window, so an
    // accessor that consulted the global window would not find these addresses in RAM.
    const Memory::RamWindow copy{own, 0x90000000u, sizeof own};
    MemoryInline::FlatWrite32(copy, 0x90000004u, 0x11223344u);
    MemoryInline::FlatWriteFloat64(copy, 0x90000008u, 2.5);
    // The last halfword of the copy: offsets 30 and 31, high byte first.
    MemoryInline::FlatWriteRam16(copy, 0x9000001Eu, 0xA1B2u);
    EXPECT_EQ(MemoryInline::FlatRead32(copy, 0x90000004u), 0x11223344u);
    EXPECT_EQ(MemoryInline::FlatReadFloat64(copy, 0x90000008u), 2.5);
    EXPECT_EQ(own[30], 0xA1u);
    EXPECT_EQ(own[31], 0xB2u);
    EXPECT_EQ(MemoryInline::ResolveRangeHost(copy, 0x90000000u, 8, 8, true, true), own + 8);
    EXPECT_EQ(MemoryInline::ResolveRangeHost(copy, 0x90000000u, 25, 8, true, true), nullptr) << "one byte past the copy";
    EXPECT_EQ(MemoryInline::ResolveRangeHost(copy, kBase, 0, 4, true, true), nullptr) << "global RAM is not the copy's";
    EXPECT_EQ(Memory::Read32(kBase), 0u) << "the global window is untouched";
    // The handlers capture nothing, so what they record needs static storage. It outlives the test
    // body and is therefore cleared before use, in case the test runs more than once in a process.
    static std::vector<uint64_t> seen;
    seen.clear();
    Memory::SetMmioHandlers([](uint32_t, uint32_t) -> uint64_t { return 0x5Au; },
                            [](uint32_t address, uint32_t, uint64_t value) {
                                seen.push_back(address);
                                seen.push_back(value);
                            });
    EXPECT_EQ(MemoryInline::FlatRead8(copy, 0xCC000010u), 0x5Au);
    MemoryInline::FlatWrite16(copy, 0xCC000020u, 0x77u);
    // The read handler records nothing, so these two entries also show that the write handler ran
    // exactly once.
    EXPECT_EQ(seen, (std::vector<uint64_t>{0xCC000020u, 0x77u}));
    // The word starts at offset 30 of 32, so its last two bytes are outside. The death check runs
    // in a child process, and this one carries on.
    EXPECT_DEATH(MemoryInline::FlatRead32(copy, 0x9000001Eu), "outside guest memory");
}

// A pointer chain's word load finds its RAM byte from the host base less the guest base
// plus the address: the window's first and last words must be its storage's wherever the
// window lies (at 0, right above the hardware window, ending at the top of the address
// space), agreeing with the offset form, and the word just below it must not be taken for
// RAM (right above the hardware window it is a device's).
TEST_F(GuestMemory, EveryPlaceOfAWindowReachesItsOwnFirstAndLastBytes) {
    static std::vector<uint32_t> deviceReads;
    Memory::SetMmioHandlers(
        [](uint32_t address, uint32_t) -> uint64_t {
            deviceReads.push_back(address);
            return 0x5Au;
        },
        nullptr);
    // At 0xFFFFFFE0 the 32 bytes end exactly at 2^32, which is 0 in 32-bit arithmetic. Bounds must
    // therefore come from the distance to the base, not from comparing with an end address.
    for (const uint32_t base : {0u, Memory::kHardwareWindowEnd, 0xFFFFFFE0u}) {
        SCOPED_TRACE(base);
        deviceReads.clear();
        uint8_t own[32] = {};
        const Memory::RamWindow copy{own, base, sizeof own};
        MemoryInline::FlatWrite32(copy, base, 0x01020304u);
        MemoryInline::FlatWrite32(copy, base + 28, 0xA1B2C3D4u);
        EXPECT_EQ((std::vector<uint8_t>{own[0], own[1], own[2], own[3], own[28], own[31]}),
                  (std::vector<uint8_t>{1, 2, 3, 4, 0xA1, 0xD4}));
        // Compares the two ways of finding a word at both edges, where a wrong base or a wrapped
        // sum would show.
        for (const uint32_t address : {base, base + 28}) {
            EXPECT_EQ(MemoryInline::FlatReadChain32(copy, address), MemoryInline::FlatRead32(copy, address));
        }
        EXPECT_EQ(MemoryInline::FlatReadChain32(copy, base + 28), 0xA1B2C3D4u);
        // The word at base + 29 has its last byte one past the window. For the highest window that
        // byte wraps to guest address 0, and the access must still stop.
        EXPECT_DEATH(MemoryInline::FlatReadChain32(copy, base + 29), "outside guest memory");
        if (base == Memory::kHardwareWindowEnd) {
            EXPECT_EQ(MemoryInline::FlatReadChain32(copy, base - 4), 0x5Au);
            EXPECT_EQ(deviceReads, (std::vector<uint32_t>{base - 4}));
        }
    }
}

TEST_F(GuestMemory, WindowsMayNotOverlapTheHardwareWindowOrWrap) {
    // Ends at 0xCD000000, so it would cover part of the hardware window, where 0xCC000000
    // addresses belong to devices.
    EXPECT_FALSE(Memory::Initialize(0xCB000000u, 0x02000000u));
    // 0xFFFF0000 + 0x20000 passes 2^32 and would wrap round to low addresses.
    EXPECT_FALSE(Memory::Initialize(0xFFFF0000u, 0x20000u));
    EXPECT_TRUE(Memory::Initialize(0x90000000u, 0x1000u));
    // Ends exactly at 0x90001000, the window's end, so the last word still counts as inside. The
    // old base no longer does, because a successful Initialize replaces the window.
    EXPECT_TRUE(Memory::Contains(0x90000FFCu, 4));
    EXPECT_FALSE(Memory::Contains(kBase, 1));
}

TEST_F(GuestMemory, HardwareWindowGoesToTheDeviceHandlers) {
    EXPECT_EQ(Memory::Read32(0xCC003000u), 0u) << "no device answers 0";
    static std::vector<uint64_t> seen;
    seen.clear();
    // The read handler returns more bits than either access asks for, so the accessors have to cut
    // the answer to their width: 0x7890 for the halfword and 0x90 for the byte.
    Memory::SetMmioHandlers(
        [](uint32_t address, uint32_t size) -> uint64_t {
            seen.push_back(address);
            seen.push_back(size);
            return 0x1234567890ull;
        },
        [](uint32_t address, uint32_t size, uint64_t value) {
            seen.push_back(address);
            seen.push_back(size);
            seen.push_back(value);
        });
    EXPECT_EQ(Memory::Read16(0xCC00206Cu), 0x7890u);
    EXPECT_EQ(MemoryInline::FlatRead8(guest_ram, 0xCD000004u), 0x90u);
    MemoryInline::FlatWrite32(guest_ram, 0xCC003004u, 0xDEADBEEFu);
    // One flat log for both directions: a read adds address and size, a write adds address, size
    // and value. It checks the order of the accesses along with their arguments.
    EXPECT_EQ(seen, (std::vector<uint64_t>{0xCC00206Cu, 2, 0xCD000004u, 1, 0xCC003004u, 4, 0xDEADBEEFu}));
}

// Stores to the port and the GX_HLE_FIFO_* functions append to the same capture, with multi-byte
// values most significant byte first. 1.0f arrives as 3F 80 00 00, and a burst is copied byte by
// byte.
TEST_F(GuestMemory, GxFifoCapturesPortStoresAndEntryPointsInOrder) {
    MemoryInline::FlatWrite8(guest_ram, 0xCC008000u, 0x61);
    MemoryInline::FlatWrite32(guest_ram, 0xCC0080FCu, 0x01020304u);  // the port's last address
    GX_HLE_FIFO_Write16(0xA0B0);
    GX_HLE_FIFO_Write32(0xC0D0E0F0u);
    GX_HLE_FIFO_WriteFloat(1.0f);
    const uint8_t burst[] = {9, 8, 7};
    GX_HLE_FIFO_WriteBurst(burst, 3);
    MemoryInline::FlatWrite16(guest_ram, 0xCC008100u, 0xFFFF);  // just past the port: a device write
    EXPECT_EQ(Memory::CapturedGxFifo(), (std::vector<uint8_t>{0x61, 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0,
                                                              0x3F, 0x80, 0, 0, 9, 8, 7}));
    GX_HLE_FIFO_Write8(5);
    Memory::ClearCapturedGxFifo();
    EXPECT_TRUE(Memory::CapturedGxFifo().empty());
}

// As Linux ends a program that touches unmapped memory: by SIGSEGV.
TEST_F(GuestMemory, AccessesOutsideGuestMemoryStopWithTheAddress) {
    // The word begins two bytes below RAM and ends inside it. Partial overlap is not enough, and
    // the message gives the address where the access starts.
    EXPECT_EXIT(MemoryInline::FlatRead32(guest_ram, 0x7FFFFFFEu), ::testing::KilledBySignal(SIGSEGV),
                "read of 4 bytes at 0x7FFFFFFE outside guest memory");
    // The opposite edge: the first byte, 0x8000FFFF, is the last one in RAM and the second is
    // outside.
    EXPECT_DEATH(MemoryInline::FlatWrite16(guest_ram, kBase + kSize - 1, 1), "write of 2 bytes at 0x8000FFFF");
    // A RAM-only write never reaches the device handlers; outside RAM it faults.
    EXPECT_DEATH(MemoryInline::FlatWriteRam32(guest_ram, 0xCC003000u, 1), "write of 4 bytes at 0xCC003000");
    EXPECT_DEATH(Memory::Read64(0xCDFFFFFCu), "read of 8 bytes at 0xCDFFFFFC") << "straddles the window's end";
}

TEST_F(GuestMemory, ByteReversedAccessesSwapAndZeroExtend) {
    const uint32_t a = kBase + 0x500;
    PPC_StoreWordByteReverse(a, 0x11223344u);
    EXPECT_EQ(Bytes(a, 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(PPC_LoadWordByteReverse(a), 0x11223344u);
    // The low halfword 0x80FE is stored as FE 80, while bytes 22 11 of the earlier word stay,
    // which shows that two bytes were written and not four.
    PPC_StoreHalfwordByteReverse(a, 0xFFFF80FEu);  // only the low halfword is stored
    EXPECT_EQ(Bytes(a, 4), (std::vector<uint8_t>{0xFE, 0x80, 0x22, 0x11}));
    // Bit 15 is set, so a sign-extending load would return 0xFFFF80FE.
    EXPECT_EQ(PPC_LoadHalfwordByteReverse(a), 0x000080FEu);
}

TEST_F(GuestMemory, StfiwxStoresTheLowWordOfTheRegisterBits) {
    const uint32_t a = kBase + 0x600;
    // The register holds a NaN bit pattern, so converting it as a number could not produce the low
    // word; the bits must be stored as they are and the high word ignored.
    PPC_Stfiwx(a, PpcBitCastToDoubleInline(0xFFF80000DEADBEEFull));
    EXPECT_EQ(Memory::Read32(a), 0xDEADBEEFu);
}

TEST_F(GuestMemory, DcbzZeroesTheWholeAlignedBlock) {
    std::memset(Memory::GetPointer(kBase + 0x7E0, 0x60), 0xAB, 0x60);
    // The address is the last byte of the block 0x800 to 0x81F and must be rounded down to its
    // start. The 0xAB fill reaches 32 bytes beyond the block on either side, so clearing too much
    // shows at 0x7FF or 0x820.
    memset_zero_32(kBase + 0x81F);
    EXPECT_EQ(Bytes(kBase + 0x7FF, 1)[0], 0xABu);
    EXPECT_EQ(Bytes(kBase + 0x800, 32), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(Bytes(kBase + 0x820, 1)[0], 0xABu);
}

TEST_F(GuestMemory, ReservationStoresOnceAndReportsInCr0) {
    const uint32_t a = kBase + 0x900;
    Memory::Write32(a, 7);
    // The first nibble starts with all bits set to prove it is replaced rather than merged, and
    // the last nibble, 5, must survive.
    ctx.cr = 0xF0000005u;
    ctx.xer = 0x80000000u;  // SO
    EXPECT_EQ(PPC_Lwarx(a), 7u);
    // `a` is aligned to 32 bytes, so a + 4 shares its granule and the store succeeds. It also uses
    // up the reservation, which is why the next store fails and leaves 7 in memory.
    PPC_Stwcx(a + 4, 9);  // same 32-byte granule
    EXPECT_EQ(Memory::Read32(a + 4), 9u);
    EXPECT_EQ(ctx.cr, 0x30000005u) << "EQ and SO in cr0, the other fields kept";
    PPC_Stwcx(a, 11);  // the reservation is gone
    EXPECT_EQ(Memory::Read32(a), 7u);
    // cr0 is 1: EQ is clear because the store failed, and SO is still copied from xer.
    EXPECT_EQ(ctx.cr, 0x10000005u);
    ctx.xer = 0;
    PPC_Lwarx(a);
    // A fresh reservation does not cover the next granule, so nothing is stored, and with SO now
    // clear cr0 becomes 0.
    PPC_Stwcx(a + 32, 1);  // another granule
    EXPECT_EQ(Memory::Read32(a + 32), 0u);
    EXPECT_EQ(ctx.cr >> 28, 0u);
}

TEST_F(GuestMemory, ExternalControlAccessesReachMemory) {
    // Both external control forms act here as a plain word store and load at the given address.
    PPC_Ecowx(kBase + 0xA00, 0xCAFEF00Du);
    EXPECT_EQ(PPC_Eciwx(kBase + 0xA00), 0xCAFEF00Du);
}

TEST_F(GuestMemory, StringAccessesFillRegistersFromTheHighByteAndWrap) {
    const uint32_t a = kBase + 0xB00;
    for (uint32_t i = 0; i < 40; ++i) Memory::Write8(a + i, static_cast<uint8_t>(i + 1));
    // A marker in all registers shows which ones an instruction left alone.
    for (uint32_t& r : ctx.gpr) r = 0xEEEEEEEEu;
    // Ten bytes fill two registers and half of a third; after r31 the numbering continues at r0.
    PPC_Lswi(30, a, 10);  // r30, r31, then r0 with two bytes
    EXPECT_EQ(ctx.gpr[30], 0x01020304u);
    EXPECT_EQ(ctx.gpr[31], 0x05060708u);
    EXPECT_EQ(ctx.gpr[0], 0x090A0000u) << "unfilled low bytes are cleared";
    EXPECT_EQ(ctx.gpr[1], 0xEEEEEEEEu);

    // 32 bytes are eight registers, the last holding bytes 29 to 32 (0x1D1E1F20). r12 keeps its
    // marker.
    PPC_Lswi(4, a, 0);  // NB = 0 moves 32 bytes: r4..r11
    EXPECT_EQ(ctx.gpr[4], 0x01020304u);
    EXPECT_EQ(ctx.gpr[11], 0x1D1E1F20u);
    EXPECT_EQ(ctx.gpr[12], 0xEEEEEEEEu);

    // Stores back what the first load left in r30, r31 and r0, taking the two bytes of r0 from its
    // high end. The eleventh byte stays 0, so the store stops at the count.
    PPC_Stswi(30, a + 0x40, 10);
    EXPECT_EQ(Bytes(a + 0x40, 11), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}));

    // The high bits are set as well, so a count taken from the whole register would be wrong. The
    // load starts at a + 1 and moves the bytes 2 to 6.
    ctx.xer = 0xA0000005u;  // byte count 5 in the low seven bits
    PPC_Lswx(20, a + 1);
    EXPECT_EQ(ctx.gpr[20], 0x02030405u);
    EXPECT_EQ(ctx.gpr[21], 0x06000000u);
    PPC_Stswx(20, a + 0x60);
    EXPECT_EQ(Bytes(a + 0x60, 6), (std::vector<uint8_t>{2, 3, 4, 5, 6, 0}));
    // A zero count in xer means no bytes, unlike the immediate form above, where zero stands for
    // 32.
    ctx.xer = 0;
    ctx.gpr[22] = 0x12345678u;
    PPC_Lswx(22, a);  // a count of 0 moves nothing
    EXPECT_EQ(ctx.gpr[22], 0x12345678u);
}

}  // namespace
