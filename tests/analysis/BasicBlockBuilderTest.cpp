/*
 * Checks how BasicBlockBuilder cuts a decoded instruction list into blocks and links them. The
 * helpers assemble branch words from addresses, Code decodes them, and Shapes reduces the built
 * blocks to plain values that can be compared and printed. Most expectations sit in one table;
 * jump tables and address overflow have tests of their own, since they need an altered instruction
 * or an exception.
 */
#include "analysis/BasicBlockBuilder.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/TranslatorError.h"
#include "ppc/PpcDecoder.h"

namespace recomp {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint32_t kBlr = 0x4E800020;
constexpr uint32_t kBeqlr = 0x4D820020;
constexpr uint32_t kAddi = 0x38630001;  // addi r3, r3, 1
constexpr uint32_t kCmpwi = 0x2C030000;  // cmpwi r3, 0
constexpr uint32_t kBctr = 0x4E800420;

// The unsigned subtraction wraps for a backward branch, and the mask keeps the 26-bit displacement
// with its two low bits clear. From 0x108 to 0x104 the difference 0xFFFFFFFC becomes 0x03FFFFFC
// and the word 0x4BFFFFFC. The lowest bit turns the branch into a call.
uint32_t Branch(uint32_t from, uint32_t to, bool link = false) {
    return 0x48000000u | ((to - from) & 0x03FFFFFCu) | (link ? 1u : 0u);
}
// The displacement has 16 bits here: from 0x110 to 0x108 it is 0xFFF8, giving 0x4182FFF8.
uint32_t Beq(uint32_t from, uint32_t to) { return 0x41820000u | ((to - from) & 0xFFFCu); }

// Decodes (address, word) pairs into the disassembler's instruction list.
std::vector<PpcInstruction> Code(std::initializer_list<std::pair<uint32_t, uint32_t>> words) {
    std::vector<PpcInstruction> out;
    for (auto [address, word] : words) out.push_back(PpcDecoder::Decode(address, word));
    return out;
}

// The length counts instructions, not bytes. Edges are compared in order, so a builder that finds
// the right edges in another order fails.
struct Shape {
    uint32_t start;
    size_t length;
    std::vector<uint32_t> successors;
    std::vector<uint32_t> predecessors;
    bool operator==(const Shape&) const = default;
};

std::vector<uint32_t> List(std::span<const uint32_t> edges) { return {edges.begin(), edges.end()}; }

std::vector<Shape> Shapes(const std::vector<BasicBlock>& blocks) {
    std::vector<Shape> out;
    for (const BasicBlock& b : blocks)
        out.push_back({b.Start(), b.Instructions().size(), List(b.Successors()), List(b.Predecessors())});
    return out;
}

// GoogleTest finds this by its name and argument type and uses it to print a Shape when a
// comparison fails.
void PrintTo(const Shape& s, std::ostream* os) {
    *os << fmt::format("{{0x{:X} len {} succ [{}] pred [{}]}}", s.start, s.length, fmt::join(s.successors, ","),
                       fmt::join(s.predecessors, ","));
}

TEST(BasicBlockBuilderTest, BlockShapes) {
    struct Case {
        const char* what;
        std::vector<PpcInstruction> code;
        std::vector<uint32_t> extra;
        std::vector<Shape> expected;
    };
    // A conditional branch lists its taken target before the fall-through: the one at 0x104 to
    // 0x10C expects {0x10C, 0x108}. When both are the same address, a single edge remains.
    const Case cases[] = {
        {"straight-line code ending in blr", Code({{0x100, kAddi}, {0x104, kAddi}, {0x108, kBlr}}), {},
         {{0x100, 3, {}, {}}}},
        {"a compare ends its block, so the branch is a block of its own",
         Code({{0x100, kCmpwi}, {0x104, Beq(0x104, 0x10C)}, {0x108, kAddi}, {0x10C, kBlr}}), {},
         {{0x100, 1, {0x104}, {}}, {0x104, 1, {0x10C, 0x108}, {0x100}}, {0x108, 1, {0x10C}, {0x104}},
          {0x10C, 1, {}, {0x104, 0x108}}}},
        {"a branch target splits a run; the fall-through edge comes first",
         Code({{0x100, kAddi}, {0x104, kAddi}, {0x108, Branch(0x108, 0x104)}}), {},
         {{0x100, 1, {0x104}, {}}, {0x104, 2, {0x104}, {0x100, 0x104}}}},
        {"a gap starts a block and gives no fall-through edge", Code({{0x100, kAddi}, {0x108, kBlr}}), {},
         {{0x100, 1, {}, {}}, {0x108, 1, {}, {}}}},
        {"a block ending in a call has no fall-through edge, only a call into the function",
         Code({{0x100, kAddi}, {0x104, Branch(0x104, 0x100, true)}, {0x108, kAddi}, {0x10C, kCmpwi},
               {0x110, Beq(0x110, 0x108)}, {0x114, kBlr}}),
         {},
         {{0x100, 2, {0x100}, {0x100}}, {0x108, 2, {0x110}, {0x110}}, {0x110, 1, {0x108, 0x114}, {0x108}},
          {0x114, 1, {}, {0x110}}}},
        {"a conditional branch to its own end address has one successor",
         Code({{0x100, Beq(0x100, 0x104)}, {0x104, kBlr}}), {}, {{0x100, 1, {0x104}, {}}, {0x104, 1, {}, {0x100}}}},
        {"a conditional return falls through",
         Code({{0x100, kCmpwi}, {0x104, kBeqlr}, {0x108, kAddi}, {0x10C, kBlr}}), {},
         {{0x100, 1, {0x104}, {}}, {0x104, 1, {0x108}, {0x100}}, {0x108, 2, {}, {0x104}}}},
        {"a branch out of the function makes no block and no edge",
         Code({{0x100, kAddi}, {0x104, Branch(0x104, 0x2000)}}), {}, {{0x100, 2, {}, {}}}},
        {"extra leaders: one splits the run, one names no instruction",
         Code({{0x0FC, kAddi}, {0x100, kAddi}, {0x104, kBlr}}), {0x100, 0x200},
         {{0x0FC, 1, {0x100}, {}}, {0x100, 2, {}, {0x0FC}}}},
    };
    for (const Case& c : cases) {
        // Cases without extra leaders go through the one-argument overload, so the table exercises
        // both.
        std::vector<BasicBlock> blocks =
            c.extra.empty() ? BasicBlockBuilder::Build(c.code) : BasicBlockBuilder::Build(c.code, std::span<const uint32_t>(c.extra));
        EXPECT_EQ(Shapes(blocks), c.expected) << c.what;
    }
    EXPECT_THAT(BasicBlockBuilder::Build(std::vector<PpcInstruction>{}), IsEmpty());
}

TEST(BasicBlockBuilderTest, RecognisedJumpTableBranchesToEveryCase) {
    // 0x10C is listed twice on purpose: the successors keep the order of first appearance, 0x10C
    // then 0x108, and the repeat adds no second edge.
    auto targets = std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t>{0x10C, 0x108, 0x10C});
    std::vector<PpcInstruction> code = Code({{0x100, kAddi}, {0x108, kAddi}, {0x10C, kBlr}});
    // Inserted at index 1 to keep the addresses ascending: 0x100, 0x104, 0x108, 0x10C.
    code.insert(code.begin() + 1, PpcDecoder::Decode(0x104, kBctr).WithJumpTable(targets));
    std::vector<BasicBlock> blocks = BasicBlockBuilder::Build(code);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_THAT(List(blocks[0].Successors()), ElementsAre(0x10Cu, 0x108u));
    EXPECT_THAT(List(blocks[1].Predecessors()), ElementsAre(0x100u));
    EXPECT_THAT(List(blocks[2].Predecessors()), ElementsAre(0x100u, 0x108u));
    EXPECT_EQ(blocks[0].ToString(), "BB 0x00000100 (len 2)");
    EXPECT_EQ(blocks[0].Instructions()[1].Address(), 0x104u);
}

TEST(BasicBlockBuilderTest, EndAddressOverflowFailsTheBuild) {
    // The address after 0xFFFFFFFC does not fit in 32 bits. Both a compare, which ends its block,
    // and a plain instruction at the end of the code must report this instead of wrapping to 0.
    for (uint32_t word : {kCmpwi, kAddi}) {
        try {
            BasicBlockBuilder::Build(Code({{0xFFFFFFF8u, kAddi}, {0xFFFFFFFCu, word}}));
            FAIL() << word;
        } catch (const TranslatorError& error) {
            EXPECT_EQ(error.Kind(), ErrorKind::ArithmeticOverflow);
        }
    }
    // A last instruction that ends in a return needs no end address.
    EXPECT_EQ(BasicBlockBuilder::Build(Code({{0xFFFFFFFCu, kBlr}})).size(), 1u);
}

}  // namespace
}  // namespace recomp
