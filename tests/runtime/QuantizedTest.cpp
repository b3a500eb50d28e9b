#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "PairedBits.h"
#include "guest_abi/guest_abi.h"

// Expected values are derived by hand from the processor's quantization rules: a GQR holds
// the store type in bits 0-2, the store scale in bits 8-13, the load type in bits 16-18 and
// the load scale in bits 24-29 (types 0 float, 4 u8, 5 u16, 6 s8, 7 s16; the scale a 6-bit
// two's complement number). Loading gives int * 2^-scale; storing gives value * 2^scale
// truncated toward zero and saturated to the type. qemu does not run these instructions.

namespace {

using namespace PairedBits;

constexpr uint32_t LoadGqr(uint32_t type, uint32_t scaleField) { return (scaleField << 24) | (type << 16); }
constexpr uint32_t StoreGqr(uint32_t type, uint32_t scaleField) { return (scaleField << 8) | type; }

constexpr uint32_t kBase = 0x80000000u;
constexpr uint32_t kData = kBase + 0x100;

// Guest RAM at 0x80000000 and a guest context current on this thread.
class Quantized : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Memory::Initialize(kBase, 0x1000));
        SetCurrentCpuContext(&ctx);
    }
    void TearDown() override { SetCurrentCpuContext(nullptr); }

    void Put(uint32_t address, const std::vector<uint8_t>& bytes) {
        std::memcpy(Memory::GetPointer(address, bytes.size()), bytes.data(), bytes.size());
    }
    std::vector<uint8_t> Get(uint32_t address, size_t size) {
        const uint8_t* p = Memory::GetPointer(address, size);
        return std::vector<uint8_t>(p, p + size);
    }

    CpuContext ctx{};
};

struct LoadCase {
    const char* why;
    uint32_t gqr;
    uint32_t w;
    std::vector<uint8_t> bytes;
    uint32_t ps0;
    uint32_t ps1;
};

TEST_F(Quantized, LoadsDequantizeEveryTypeAndScale) {
    const LoadCase cases[] = {
        {"u8, scale 0", LoadGqr(4, 0), 0, {0x00, 0xFF}, Bits(0.0f), Bits(255.0f)},
        // 0x80 = 128 and 0xFF = 255 times 2^-8.
        {"u8, scale 8", LoadGqr(4, 8), 0, {0x80, 0xFF}, Bits(0.5f), Bits(0.99609375f)},
        {"s8, scale 0", LoadGqr(6, 0), 0, {0x80, 0x7F}, Bits(-128.0f), Bits(127.0f)},
        // 0x8000 = 32768 and 0xFFFF = 65535 times 2^-16.
        {"u16, scale 16", LoadGqr(5, 16), 0, {0x80, 0x00, 0xFF, 0xFF}, Bits(0.5f), Bits(0.9999847412109375f)},
        // 0x8000 = -32768 and 0x7FFF = 32767 times 2^-15.
        {"s16, scale 15", LoadGqr(7, 15), 0, {0x80, 0x00, 0x7F, 0xFF}, Bits(-1.0f), Bits(0.999969482421875f)},
        // The 6-bit field 0x3F is the scale -1: 3 * 2^1 = 6, 0x81 = 129 -> 258.
        {"u8, scale field 0x3F = -1", LoadGqr(4, 0x3F), 0, {0x03, 0x81}, Bits(6.0f), Bits(258.0f)},
        // The field 0x20 is -32: s16 -1 * 2^32 and 2 * 2^32.
        {"s16, scale field 0x20 = -32", LoadGqr(7, 0x20), 0, {0xFF, 0xFF, 0x00, 0x02}, Bits(-4294967296.0f),
         Bits(8589934592.0f)},
        // The field 0x1F is +31: 1 * 2^-31 and 255 * 2^-31 (both exact singles).
        {"u8, scale 31", LoadGqr(4, 31), 0, {0x01, 0xFF}, 0x30000000u, Bits(255.0f / 2147483648.0f)},
        // Float elements are taken bit for bit, scale ignored: a signalling NaN stays signalling.
        {"float, scale ignored", LoadGqr(0, 5), 0, {0x3F, 0xC0, 0x00, 0x00, 0x7F, 0x80, 0x00, 0x01}, Bits(1.5f),
         0x7F800001u},
        // W = 1 loads one element; ps1 is 1.0.
        {"u8, W = 1", LoadGqr(4, 0), 1, {0x10, 0x22}, Bits(16.0f), Bits(1.0f)},
        {"float, W = 1", LoadGqr(0, 0), 1, {0xC0, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78}, Bits(-2.0f), Bits(1.0f)},
        // The store half of the GQR does not matter to a load.
        {"store fields ignored", LoadGqr(5, 0) | StoreGqr(6, 3), 0, {0x01, 0x02, 0x03, 0x04}, Bits(258.0f),
         Bits(772.0f)},
    };
    for (const LoadCase& c : cases) {
        Put(kData, c.bytes);
        ctx.gqr[3] = c.gqr;
        EXPECT_EQ(Raw(PPC_PsqL(kData, c.w, 3)), Raw(Pair(c.ps0, c.ps1))) << c.why;
    }
}

struct StoreCase {
    const char* why;
    uint32_t gqr;
    uint32_t w;
    uint32_t ps0;
    uint32_t ps1;
    std::vector<uint8_t> bytes;  // what lands at the address; the byte after it must stay 0xAA
};

TEST_F(Quantized, StoresQuantizeTruncateAndSaturateEveryType) {
    const uint32_t nan = 0x7FC00000u, plusInf = 0x7F800000u, minusInf = 0xFF800000u;
    const StoreCase cases[] = {
        // Truncation toward zero: 1.7 -> 1, 255.9 -> 255.
        {"u8 truncates", StoreGqr(4, 0), 0, Bits(1.7f), Bits(255.9f), {0x01, 0xFF}},
        // Saturation: -3 -> 0, 300 -> 255; -0.5 truncates to 0.
        {"u8 saturates", StoreGqr(4, 0), 0, Bits(-3.0f), Bits(300.0f), {0x00, 0xFF}},
        {"u8 small negative", StoreGqr(4, 0), 0, Bits(-0.5f), Bits(-1e30f), {0x00, 0x00}},
        // A NaN converts to the most negative integer, so the unsigned minimum 0; +inf saturates high.
        {"u8 NaN and inf", StoreGqr(4, 0), 0, nan, plusInf, {0x00, 0xFF}},
        // -1.9 -> -1 (0xFF), 127.5 -> 127; -200 -> -128, NaN -> -128, -inf -> -128.
        {"s8 truncates", StoreGqr(6, 0), 0, Bits(-1.9f), Bits(127.5f), {0xFF, 0x7F}},
        {"s8 saturates", StoreGqr(6, 0), 0, Bits(-200.0f), nan, {0x80, 0x80}},
        {"s8 -inf, -0.5", StoreGqr(6, 0), 0, minusInf, Bits(-0.5f), {0x80, 0x00}},
        // 1.5 * 2^8 = 384 = 0x0180; 300 * 2^8 = 76800 saturates to 0xFFFF.
        {"u16, scale 8", StoreGqr(5, 8), 0, Bits(1.5f), Bits(300.0f), {0x01, 0x80, 0xFF, 0xFF}},
        // -1 * 2^15 = -32768 = 0x8000; 1 * 2^15 = 32768 saturates to 0x7FFF.
        {"s16, scale 15", StoreGqr(7, 15), 0, Bits(-1.0f), Bits(1.0f), {0x80, 0x00, 0x7F, 0xFF}},
        // Field 0x3F is -1: 7 * 2^-1 = 3.5 -> 3, 511 * 2^-1 = 255.5 -> 255.
        {"u8, scale field 0x3F = -1", StoreGqr(4, 0x3F), 0, Bits(7.0f), Bits(511.0f), {0x03, 0xFF}},
        // Field 0x20 is -32: 2^40 * 2^-32 = 256 = 0x0100; -2^47 * 2^-32 = -32768.
        {"s16, scale field 0x20 = -32", StoreGqr(7, 0x20), 0, Bits(1099511627776.0f), Bits(-140737488355328.0f),
         {0x01, 0x00, 0x80, 0x00}},
        // Field 0x1F is +31: 2^-20 * 2^31 = 2048 = 0x0800; 1.0 * 2^31 saturates to 0x7FFF.
        {"s16, scale 31", StoreGqr(7, 31), 0, Bits(0.00000095367431640625f), Bits(1.0f), {0x08, 0x00, 0x7F, 0xFF}},
        // The smallest denormal 2^-149 * 2^31 = 2^-118 truncates to 0; the largest single saturates.
        {"u8, denormal and huge, scale 31", StoreGqr(4, 31), 0, 0x00000001u, 0x7F7FFFFFu, {0x00, 0xFF}},
        // Float elements go out bit for bit, scale ignored: -0 and a signalling NaN.
        {"float, scale ignored", StoreGqr(0, 9), 0, 0x80000000u, 0x7F800001u,
         {0x80, 0x00, 0x00, 0x00, 0x7F, 0x80, 0x00, 0x01}},
        // W = 1 stores only ps0.
        {"float, W = 1", StoreGqr(0, 0), 1, Bits(2.0f), Bits(3.0f), {0x40, 0x00, 0x00, 0x00}},
        {"s16, W = 1", StoreGqr(7, 0), 1, Bits(-2.0f), Bits(3.0f), {0xFF, 0xFE}},
        // The load half of the GQR does not matter to a store.
        {"load fields ignored", StoreGqr(4, 0) | LoadGqr(7, 9), 0, Bits(9.0f), Bits(10.0f), {0x09, 0x0A}},
    };
    for (const StoreCase& c : cases) {
        Put(kData, std::vector<uint8_t>(16, 0xAA));
        ctx.gqr[6] = c.gqr;
        PPC_PsqSt(kData, Pair(c.ps0, c.ps1), c.w, 6);
        std::vector<uint8_t> expected = c.bytes;
        expected.push_back(0xAA);
        EXPECT_EQ(Get(kData, expected.size()), expected) << c.why;
    }
}

// Every generated form converts the same way; each picks its GQR from where its form says
// (the context's GQR I, a local, the template, a state-free parameter) and its bytes from
// where it says (the resolved range, or the guest address when the range is null).
TEST_F(Quantized, EveryFormReadsItsGqrAndItsBytesFromTheRightPlace) {
    const uint32_t s16 = LoadGqr(7, 8) | StoreGqr(7, 8), wrong = LoadGqr(4, 0) | StoreGqr(4, 0);
    for (uint32_t& g : ctx.gqr) g = wrong;
    ctx.gqr[2] = s16;
    // Guest bytes 0x0180, 0xFF00: 384 and -256 times 2^-8 = 1.5 and -1.0. The resolved range
    // points at another copy holding 0x0080, 0x0100: 0.5 and 1.0.
    Put(kData, {0x01, 0x80, 0xFF, 0x00});
    uint8_t range[8] = {0xEE, 0xEE, 0x00, 0x80, 0x01, 0x00};
    const uint64_t fromGuest = Raw(Pair(Bits(1.5f), Bits(-1.0f))), fromRange = Raw(Pair(Bits(0.5f), Bits(1.0f)));

    const std::function<double()> guestLoads[] = {
        [&] { return PPC_PsqLInline<0u, 2u>(&ctx, kData); },
        [&] { return PPC_PsqLStackInline<0u, 2u>(&ctx, kData); },
        [&] { return PPC_PsqLGqrInline<0u, 5u>(&ctx, Memory::CurrentWindow(), s16, kData); },
        [&] { return PPC_PsqLKnownInline<0u, 5u, s16>(nullptr, kData); },
        [&] { return PPC_PsqLKnownStackInline<0u, 5u, s16>(nullptr, kData); },
        [&] { return PPC_PsqLStateInline<0u, 5u, false>(s16, kData); },
        [&] { return PPC_PsqLStateInline<0u, 5u, true>(s16, kData); },
        [&] { return PPC_PsqLResolvedInline<0u, 2u>(&ctx, nullptr, 2u, kData); },
        [&] { return PPC_PsqLKnownResolvedInline<0u, 5u, s16>(nullptr, nullptr, 2u, kData); },
        [&] { return PPC_PsqLResolvedStateInline<0u, 5u>(s16, nullptr, 2u, kData); },
    };
    for (size_t k = 0; k < std::size(guestLoads); ++k) EXPECT_EQ(Raw(guestLoads[k]()), fromGuest) << "load form " << k;

    const std::function<double()> rangeLoads[] = {
        [&] { return PPC_PsqLResolvedInline<0u, 2u>(&ctx, range, 2u, kData); },
        [&] { return PPC_PsqLKnownResolvedInline<0u, 5u, s16>(nullptr, range, 2u, kData); },
        [&] { return PPC_PsqLResolvedStateInline<0u, 5u>(s16, range, 2u, kData); },
    };
    for (size_t k = 0; k < std::size(rangeLoads); ++k) EXPECT_EQ(Raw(rangeLoads[k]()), fromRange) << "range form " << k;

    // Stores of (1.5, -1.0) through s16 scale 8: 0x0180, 0xFF00, into guest memory or the range.
    const double value = Pair(Bits(1.5f), Bits(-1.0f));
    const std::vector<uint8_t> stored = {0x01, 0x80, 0xFF, 0x00};
    const std::function<void()> guestStores[] = {
        [&] { PPC_PsqStInline<0u, 2u>(&ctx, kData, value); },
        [&] { PPC_PsqStStackInline<0u, 2u>(&ctx, kData, value); },
        [&] { PPC_PsqStGqrInline<0u, 5u>(&ctx, Memory::CurrentWindow(), s16, kData, value); },
        [&] { PPC_PsqStKnownInline<0u, 5u, s16>(nullptr, kData, value); },
        [&] { PPC_PsqStKnownStackInline<0u, 5u, s16>(nullptr, kData, value); },
        [&] { PPC_PsqStStateInline<0u, 5u, true>(s16, kData, value); },
        [&] { PPC_PsqStResolvedInline<0u, 2u>(&ctx, nullptr, 2u, kData, value); },
        [&] { PPC_PsqStKnownResolvedInline<0u, 5u, s16>(nullptr, nullptr, 2u, kData, value); },
        [&] { PPC_PsqStResolvedStateInline<0u, 5u>(s16, nullptr, 2u, kData, value); },
    };
    for (size_t k = 0; k < std::size(guestStores); ++k) {
        Put(kData, {0, 0, 0, 0});
        guestStores[k]();
        EXPECT_EQ(Get(kData, 4), stored) << "store form " << k;
    }
    const std::function<void()> rangeStores[] = {
        [&] { PPC_PsqStResolvedInline<0u, 2u>(&ctx, range, 2u, kData, value); },
        [&] { PPC_PsqStKnownResolvedInline<0u, 5u, s16>(nullptr, range, 2u, kData, value); },
        [&] { PPC_PsqStResolvedStateInline<0u, 5u>(s16, range, 2u, kData, value); },
    };
    for (size_t k = 0; k < std::size(rangeStores); ++k) {
        Put(kData, {0, 0, 0, 0});
        std::memset(range + 2, 0, 4);
        rangeStores[k]();
        EXPECT_EQ(std::vector<uint8_t>(range + 2, range + 6), stored) << "range store form " << k;
        EXPECT_EQ(Get(kData, 4), std::vector<uint8_t>(4, 0)) << "range store form " << k;
    }
}

// A translated body hands the hoisted-GQR forms its own copy of the window; they must
// reach guest memory through that copy. Here the copy maps the same guest addresses onto
// other host bytes, so a form that read the live window instead would see guest RAM.
TEST_F(Quantized, HoistedGqrFormsGoThroughTheWindowTheyAreGiven) {
    uint8_t other[0x200] = {};
    const Memory::RamWindow window{other, kBase, sizeof other};
    const uint32_t s16 = LoadGqr(7, 8) | StoreGqr(7, 8);
    Put(kData, {0x7F, 0xFF, 0x7F, 0xFF, 0x3F, 0x80, 0x00, 0x00});
    struct Case {
        const char* why;
        uint32_t gqr;
        std::vector<uint8_t> bytes;
        double paired;  // as loaded from `bytes`, and stored back to them
    };
    const Case cases[] = {
        // Two floats as they stand: 1.5 (0x3FC00000) and -2.0 (0xC0000000).
        {"float pair", 0u, {0x3F, 0xC0, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00}, Pair(Bits(1.5f), Bits(-2.0f))},
        // s16 scale 8: 0x0180 = 384 and 0xFF00 = -256 times 2^-8.
        {"s16 scale 8", s16, {0x01, 0x80, 0xFF, 0x00}, Pair(Bits(1.5f), Bits(-1.0f))},
    };
    for (const Case& c : cases) {
        std::memcpy(other + 0x100, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(Raw(PPC_PsqLGqrInline<0u, 5u>(&ctx, window, c.gqr, kData)), Raw(c.paired)) << c.why;
        std::memset(other + 0x100, 0, c.bytes.size());
        PPC_PsqStGqrInline<0u, 5u>(&ctx, window, c.gqr, kData, c.paired);
        EXPECT_EQ(std::vector<uint8_t>(other + 0x100, other + 0x100 + c.bytes.size()), c.bytes) << c.why;
    }
    EXPECT_EQ(Get(kData, 8), (std::vector<uint8_t>{0x7F, 0xFF, 0x7F, 0xFF, 0x3F, 0x80, 0x00, 0x00}))
        << "guest RAM is not touched";
}

TEST_F(Quantized, StoreThenLoadRoundTripsThroughGuestMemory) {
    // A W = 1 store writes one u16 element; the W = 1 load reads it back with ps1 = 1.0.
    ctx.gqr[1] = LoadGqr(5, 4) | StoreGqr(5, 4);
    PPC_PsqSt(kData, Pair(Bits(100.25f), Bits(7.0f)), 1, 1);  // 100.25 * 16 = 1604 = 0x0644
    EXPECT_EQ(Get(kData, 2), (std::vector<uint8_t>{0x06, 0x44}));
    EXPECT_EQ(Raw(PPC_PsqL(kData, 1, 1)), Raw(Pair(Bits(100.25f), Bits(1.0f))));
}

// Games send vertex data to the graphics FIFO port with quantized stores: the elements must
// arrive as separate big-endian writes, ps0 first. Floats (1.0, -2.0), then s16 at scale 8
// (1.5 -> 0x0180, -1.0 -> 0xFF00), then one u8 with W = 1 (200 -> 0xC8).
TEST_F(Quantized, StoresToTheGraphicsFifoArriveInElementOrder) {
    Memory::ClearCapturedGxFifo();
    ctx.gqr[0] = 0;
    ctx.gqr[1] = StoreGqr(7, 8);
    ctx.gqr[2] = StoreGqr(4, 0);
    PPC_PsqSt(0xCC008000u, Pair(Bits(1.0f), Bits(-2.0f)), 0, 0);
    PPC_PsqStInline<0u, 1u>(&ctx, 0xCC008000u, Pair(Bits(1.5f), Bits(-1.0f)));
    PPC_PsqStKnownInline<1u, 2u, StoreGqr(4, 0)>(nullptr, 0xCC008000u, Pair(Bits(200.0f), Bits(7.0f)));
    const std::vector<uint8_t> expected = {0x3F, 0x80, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x01, 0x80, 0xFF, 0x00, 0xC8};
    EXPECT_EQ(Memory::CapturedGxFifo(), expected);
    Memory::ClearCapturedGxFifo();
}

TEST_F(Quantized, AnAccessOutsideGuestMemoryStopsNamingTheAddress) {
    ctx.gqr[0] = 0;
    EXPECT_DEATH(PPC_PsqL(0x10000000u, 0, 0), "0x10000000");
    // A pair whose first word is the last of RAM: that word is accessed, the second stops.
    const uint32_t last = kBase + 0x1000 - 4;
    EXPECT_DEATH(PPC_PsqL(last, 0, 0), "read of 4 bytes at 0x80001000");
    EXPECT_DEATH(PPC_PsqSt(last, Pair(Bits(1.0f), Bits(2.0f)), 0, 0), "write of 4 bytes at 0x80001000");
}

}  // namespace
