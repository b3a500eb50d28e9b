// Paired-single arithmetic: each instruction is one runtime-helper call over whole
// register pairs ("f0".."f31" name the pair). Record forms with a row give the IR of
// their plain form; those without one take the unimplemented path.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ir/IrArena.h"
#include "lift/PpcLiftAddressing.h"
#include "lift/PpcLiftConditionRegister.h"
#include "lift/PpcLiftFamily.h"

namespace recomp {

namespace {

using C = const PpcLiftContext&;
using O = PpcIrList&;

// The register fields of a form in assembler order (D/A/B/C at bits 21, 16, 11, 6).
enum class PairedForm : uint8_t { DAB, DAC, DACB, DB };

constexpr size_t OperandCountOf(PairedForm form) noexcept {
    switch (form) {
        case PairedForm::DAB:
        case PairedForm::DAC: return 3;
        case PairedForm::DACB: return 4;
        case PairedForm::DB: return 2;
    }
    return 0;
}

struct PairedArithmetic {
    std::string_view Spelling;
    std::string_view Helper;
    PairedForm Form;
    // The helper's arguments as indices into the assembler operands (0 is frD).
    std::array<uint8_t, 3> Arguments;
    uint8_t ArgumentCount;
    bool AnyOperandCount = false;  // ps_neg, ps_abs, ps_nabs are not count-tested
    // The arithmetic also reads frD, passed last: a half whose enabled exception suppresses
    // its result keeps the register's value, so the value before the instruction is an
    // operand (moves, merges, selects and sign changes raise nothing).
    bool ReadsTarget = true;
};

constexpr std::array<uint8_t, 3> kAB{1, 2, 0};    // (frA, frB) or (frA, frC) by form
constexpr std::array<uint8_t, 3> kACB{1, 2, 3};   // multiply-adds: (frA, frC, frB)
constexpr std::array<uint8_t, 3> kABC{1, 3, 2};   // sums: (frA, frB, frC)
constexpr std::array<uint8_t, 3> kCAB{2, 1, 3};   // select: (frC, frA, frB)
constexpr std::array<uint8_t, 3> kB{1, 0, 0};

constexpr PairedArithmetic kArithmetic[] = {
    {"ps_add", "PPC_PsAdd", PairedForm::DAB, kAB, 2},
    {"ps_sub", "PPC_PsSub", PairedForm::DAB, kAB, 2},
    {"ps_div", "PPC_PsDiv", PairedForm::DAB, kAB, 2},
    {"ps_div.", "PPC_PsDiv", PairedForm::DAB, kAB, 2},
    {"ps_mul", "PPC_PsMul", PairedForm::DAC, kAB, 2},
    {"ps_muls0", "PPC_PsMuls0", PairedForm::DAC, kAB, 2},
    {"ps_muls0.", "PPC_PsMuls0", PairedForm::DAC, kAB, 2},
    {"ps_muls1", "PPC_PsMuls1", PairedForm::DAC, kAB, 2},
    {"ps_muls1.", "PPC_PsMuls1", PairedForm::DAC, kAB, 2},
    {"ps_madd", "PPC_PsMadd", PairedForm::DACB, kACB, 3},
    {"ps_msub", "PPC_PsMsub", PairedForm::DACB, kACB, 3},
    {"ps_nmadd", "PPC_PsNmadd", PairedForm::DACB, kACB, 3},
    {"ps_nmsub", "PPC_PsNmsub", PairedForm::DACB, kACB, 3},
    {"ps_madds0", "PPC_PsMadds0", PairedForm::DACB, kACB, 3},
    {"ps_madds0.", "PPC_PsMadds0", PairedForm::DACB, kACB, 3},
    {"ps_madds1", "PPC_PsMadds1", PairedForm::DACB, kACB, 3},
    {"ps_madds1.", "PPC_PsMadds1", PairedForm::DACB, kACB, 3},
    {"ps_sum0", "PPC_PsSum0", PairedForm::DACB, kABC, 3},
    {"ps_sum0.", "PPC_PsSum0", PairedForm::DACB, kABC, 3},
    {"ps_sum1", "PPC_PsSum1", PairedForm::DACB, kABC, 3},
    {"ps_sum1.", "PPC_PsSum1", PairedForm::DACB, kABC, 3},
    {"ps_sel", "PPC_PsSel", PairedForm::DACB, kCAB, 3, false, false},
    {"ps_merge00", "PPC_PsMerge00", PairedForm::DAB, kAB, 2, false, false},
    {"ps_merge01", "PPC_PsMerge01", PairedForm::DAB, kAB, 2, false, false},
    {"ps_merge10", "PPC_PsMerge10", PairedForm::DAB, kAB, 2, false, false},
    {"ps_merge11", "PPC_PsMerge11", PairedForm::DAB, kAB, 2, false, false},
    {"ps_mr", "PPC_PsMr", PairedForm::DB, kB, 1, false, false},
    {"ps_mr.", "PPC_PsMr", PairedForm::DB, kB, 1, false, false},
    {"ps_res", "PPC_PsRes", PairedForm::DB, kB, 1},
    {"ps_rsqrte", "PPC_PsRsqrte", PairedForm::DB, kB, 1},
    {"ps_neg", "PPC_PsNeg", PairedForm::DB, kB, 1, true, false},
    {"ps_neg.", "PPC_PsNeg", PairedForm::DB, kB, 1, true, false},
    {"ps_abs", "PPC_PsAbs", PairedForm::DB, kB, 1, true, false},
    {"ps_abs.", "PPC_PsAbs", PairedForm::DB, kB, 1, true, false},
    {"ps_nabs", "PPC_PsNabs", PairedForm::DB, kB, 1, true, false},
    {"ps_nabs.", "PPC_PsNabs", PairedForm::DB, kB, 1, true, false},
};

// The A-form instructions of primary 4 by their 5-bit extended opcode (bits 1-5). The
// processor ignores the fields a form does not use, so a word the decoder leaves unnamed
// because such a field is set (ps_add with a C field, ps_res with one) is still that
// instruction.
constexpr std::pair<uint32_t, std::string_view> kAFormByXo5[] = {
    {10, "ps_sum0"},   {11, "ps_sum1"}, {12, "ps_muls0"}, {13, "ps_muls1"}, {14, "ps_madds0"}, {15, "ps_madds1"},
    {18, "ps_div"},    {20, "ps_sub"},  {21, "ps_add"},   {23, "ps_sel"},   {24, "ps_res"},    {25, "ps_mul"},
    {26, "ps_rsqrte"}, {28, "ps_msub"}, {29, "ps_madd"},  {30, "ps_nmsub"}, {31, "ps_nmadd"},
};

void EmitArithmetic(O out, const PairedArithmetic& row, const std::array<std::string, 4>& operands) {
    std::vector<IrValue> arguments;
    arguments.reserve(row.ArgumentCount + 1u);
    for (size_t k = 0; k < row.ArgumentCount; ++k) arguments.push_back(RegisterValue(operands[row.Arguments[k]]));
    if (row.ReadsTarget) arguments.push_back(RegisterValue(operands[0]));
    out.push_back(IrArena::Make<IrCall>(operands[0], std::string(row.Helper),
                                        std::make_shared<const std::vector<IrValue>>(std::move(arguments))));
}

template <size_t Index>
bool ArithmeticArm(C c, O out) {
    const PairedArithmetic& row = kArithmetic[Index];
    size_t count = OperandCountOf(row.Form);
    if (!row.AnyOperandCount && c.OperandCount() != count) return false;
    std::array<std::string, 4> operands;
    size_t read = 1 + *std::max_element(row.Arguments.begin(), row.Arguments.begin() + row.ArgumentCount);
    for (size_t k = 0; k < read; ++k) operands[k] = c.Reg(k);
    EmitArithmetic(out, row, operands);
    return true;
}

// The word's registers in the assembler order of a form.
std::array<std::string, 4> WordOperands(uint32_t word, PairedForm form) {
    std::string d = FprName((word >> 21) & 31), a = FprName((word >> 16) & 31), b = FprName((word >> 11) & 31),
                c = FprName((word >> 6) & 31);
    switch (form) {
        case PairedForm::DAB: return {d, a, b, ""};
        case PairedForm::DAC: return {d, a, c, ""};
        case PairedForm::DACB: return {d, a, c, b};
        case PairedForm::DB: return {d, b, "", ""};
    }
    return {};
}

const PairedArithmetic* FindArithmetic(std::string_view spelling) noexcept {
    for (const PairedArithmetic& row : kArithmetic)
        if (row.Spelling == spelling) return &row;
    return nullptr;
}

// "opc_4_" placeholders: the word is lifted as the A-form instruction its 5-bit extended
// opcode names, exactly as the same word with its unused fields clear would be (so a
// record form without a row stays unlifted). Every other placeholder is not handled
// here and takes the ordinary unimplemented path.
bool PlaceholderFallback(C c, O out) {
    if (!c.Mnemonic().starts_with("opc_4_")) return false;
    uint32_t xo5 = (c.Word() >> 1) & 31;
    for (const auto& [opcode, base] : kAFormByXo5) {
        if (opcode != xo5) continue;
        std::string spelling(base);
        if ((c.Word() & 1) != 0) spelling += '.';
        const PairedArithmetic* row = FindArithmetic(spelling);
        if (!row) return false;
        EmitArithmetic(out, *row, WordOperands(c.Word(), row->Form));
        return true;
    }
    return false;
}

// ps_cmpu0 crfD, frA, frB: the helper writes the field named by its first argument.
template <size_t HelperIndex>
bool CompareArm(C c, O out) {
    static constexpr std::string_view kHelpers[] = {"PPC_PsCmpu0", "PPC_PsCmpu1", "PPC_PsCmpo0", "PPC_PsCmpo1"};
    if (c.OperandCount() != 3) return false;
    int32_t field = ParseCrFieldName(c.Text(0));
    std::string a = c.Reg(1), b = c.Reg(2);
    EmitCall(out, "", kHelpers[HelperIndex], {ConstValue(field), RegisterValue(a), RegisterValue(b)});
    return true;
}

template <size_t... I>
constexpr auto BuildRows(std::index_sequence<I...>) {
    return std::array<PpcLiftRow, sizeof...(I) + 4>{
        PpcLiftRow{kArithmetic[I].Spelling, ArithmeticArm<I>}...,
        PpcLiftRow{"ps_cmpu0", CompareArm<0>},
        PpcLiftRow{"ps_cmpu1", CompareArm<1>},
        PpcLiftRow{"ps_cmpo0", CompareArm<2>},
        PpcLiftRow{"ps_cmpo1", CompareArm<3>},
    };
}

constexpr auto kRows = BuildRows(std::make_index_sequence<std::size(kArithmetic)>());

}  // namespace

const PpcLiftFamily& PairedSingleFamily() {
    static const PpcLiftFamily family{"paired singles", kRows, PlaceholderFallback};
    return family;
}

}  // namespace recomp
