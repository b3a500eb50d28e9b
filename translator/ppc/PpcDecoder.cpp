/*
 * Turns a 32-bit PowerPC word and its address into a PpcInstruction with mnemonic, operands,
 * branch target and control-flow flags. Decoding is driven by the rows of PpcDecoderRows: tables
 * built from them once map the opcode bits straight to a row index, so no search runs per word.
 * Decode first sets the spelling and flags the row gives, then DecodeForm appends operands by the
 * row's form and may override both. A word that matches no row still yields an instruction, named
 * by a placeholder and without operands. The small field helpers at the end serve the decoder
 * itself and callers that build operands by number.
 */
#include "ppc/PpcDecoder.h"

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace recomp {

namespace {

// Condition spellings by [branch if true][bit within the field][LK].
constexpr std::string_view kConditionBranch[2][4][2] = {
    {{"bge", "bgel"}, {"ble", "blel"}, {"bne", "bnel"}, {"bns", "bnsl"}},
    {{"blt", "bltl"}, {"bgt", "bgtl"}, {"beq", "beql"}, {"bso", "bsol"}},
};
constexpr std::string_view kConditionReturn[2][4][2] = {
    {{"bgelr", "bgelrl"}, {"blelr", "blelrl"}, {"bnelr", "bnelrl"}, {"bnslr", "bnslrl"}},
    {{"bltlr", "bltlrl"}, {"bgtlr", "bgtlrl"}, {"beqlr", "beqlrl"}, {"bsolr", "bsolrl"}},
};

// Primaries whose rows are told apart by an extended opcode. A primary's position here is its slot
// in extendedRow, and the table build uses that slot unchecked, so each row with an extended field
// needs its primary in this list. A row without such a field under one of these primaries would
// not be found, since FindRowIndex looks only in extendedRow for them.
constexpr int kExtendedPrimaries[] = {4, 19, 31, 59, 63};

// Everything the decoder reads, built once before the first decode (function-local
// static, so concurrent first calls wait for one complete build). Strings live in
// fixed-size arrays that never move, so mnemonics can be handed out as views.
struct DecoderTables {
    std::array<std::string, 64> primaryPlaceholders;     // opc_N
    std::array<std::string, 1024> xoPlaceholders;        // xo_N (primary 31)
    std::array<std::string, 1024> fpPlaceholders;        // fp_N (primary 63)
    std::array<std::string, 1024> pairedPlaceholders;    // opc_4_N (primary 4)
    // Per row: the spelling for [OE * 2 + Rc].
    std::vector<std::array<std::string, 4>> spellings;
    // Not owned. A position in rows is also the position in spellings, and it is the number stored
    // in primaryRow and extendedRow.
    std::span<const PpcDecoderRow> rows = PpcDecoderRows();
    // Row positions with -1 for none. The zeros given here would mean row 0, so the constructor
    // has to fill the tables with -1 before it enters any row.
    std::array<int16_t, 64> primaryRow{};
    std::array<int8_t, 64> extendedSlot{};
    std::array<std::array<int16_t, 1024>, std::size(kExtendedPrimaries)> extendedRow{};

    DecoderTables() {
        for (int i = 0; i < 64; ++i) primaryPlaceholders[i] = fmt::format("opc_{}", i);
        for (int i = 0; i < 1024; ++i) {
            xoPlaceholders[i] = fmt::format("xo_{}", i);
            fpPlaceholders[i] = fmt::format("fp_{}", i);
            pairedPlaceholders[i] = fmt::format("opc_4_{}", i);
        }

        primaryRow.fill(-1);
        extendedSlot.fill(-1);
        for (size_t slot = 0; slot < std::size(kExtendedPrimaries); ++slot) {
            extendedSlot[kExtendedPrimaries[slot]] = static_cast<int8_t>(slot);
            extendedRow[slot].fill(-1);
        }

        spellings.resize(rows.size());
        for (size_t index = 0; index < rows.size(); ++index) {
            const PpcDecoderRow& row = rows[index];
            std::string base(row.Mnemonic);
            // The order must match the index Decode computes, OE * 2 + Rc: "add", "add.", "addo",
            // "addo.". All four are made for each row, and the row's flags decide in Decode which
            // can be picked.
            spellings[index] = {base, base + ".", base + "o", base + "o."};
            // Limits the table to 32767 rows, as negative values mean that no row matches.
            int16_t rowIndex = static_cast<int16_t>(index);
            if (row.Field == PpcExtendedField::None) {
                if (primaryRow[row.Primary] < 0) primaryRow[row.Primary] = rowIndex;
                continue;
            }
            auto& table = extendedRow[extendedSlot[row.Primary]];
            // A row with a short extended opcode has to answer for every value of the bits above
            // it. An Xo9 row with 266 fills entries 266 and 778, which differ only in the OE bit;
            // an Xo5 row fills 32 entries, one for each value of the upper five bits.
            uint32_t mask = row.Field == PpcExtendedField::Xo5   ? 31u
                            : row.Field == PpcExtendedField::Xo6 ? 63u
                            : row.Field == PpcExtendedField::Xo9 ? 511u
                                                                 : 1023u;
            // First row wins: the table order is the precedence order.
            for (uint32_t xo = 0; xo < 1024; ++xo)
                if ((xo & mask) == row.Extended && table[xo] < 0) table[xo] = rowIndex;
        }
    }
};

[[gnu::always_inline]] inline const DecoderTables& Tables() {
    static const DecoderTables tables;
    return tables;
}

// Gives the row's position or -1. For 0x7C632214 the primary is 31 and the ten bits above the
// lowest are 266, so the answer is entry 266 in the slot of primary 31.
int16_t FindRowIndex(const DecoderTables& tables, uint32_t word) noexcept {
    uint32_t primary = word >> 26;
    int8_t slot = tables.extendedSlot[primary];
    if (slot < 0) return tables.primaryRow[primary];
    return tables.extendedRow[slot][(word >> 1) & 1023];
}

// The name for a word without a usable row. Every result views a literal or a string in the static
// tables, so it stays valid after the decode. Primaries 19 and 59 have one name each, whatever the
// extended opcode.
std::string_view Placeholder(const DecoderTables& tables, uint32_t word) noexcept {
    uint32_t primary = word >> 26;
    uint32_t xo10 = (word >> 1) & 1023;
    switch (primary) {
        case 4: return tables.pairedPlaceholders[xo10];
        case 19: return "unk19";
        case 31: return tables.xoPlaceholders[xo10];
        case 59: return "opc_59";
        case 63: return tables.fpPlaceholders[xo10];
        default: return tables.primaryPlaceholders[primary];
    }
}

// Fills one decode: the per-form code below appends operands and may override the
// mnemonic and the flags.
// The fields refer to those of the instruction being built.
struct DecodeState {
    const DecoderTables& tables;
    uint32_t address;
    uint32_t word;
    std::string_view& mnemonic;
    PpcOperandList& operands;
    PpcBranchTargets& targets;
    bool& indirectExit;
    bool& linkBranch;
    bool& conditional;

    // Shifts count from the least significant bit, while PowerPC manuals number bits from the most
    // significant. The same five bits serve several roles: D is also the BO of a branch and the TO
    // of a trap, A is also BI, and CrfD and CrfS are the upper three bits of D and A.
    uint32_t D() const { return (word >> 21) & 31; }
    uint32_t A() const { return (word >> 16) & 31; }
    uint32_t B() const { return (word >> 11) & 31; }
    uint32_t C() const { return (word >> 6) & 31; }
    uint32_t E() const { return (word >> 1) & 31; }
    uint32_t CrfD() const { return (word >> 23) & 7; }
    uint32_t CrfS() const { return (word >> 18) & 7; }
    bool Lk() const { return (word & 1) != 0; }

    void Gpr(uint32_t n) { operands.push_back(PpcRegisterOperand{PpcOperandName::Gpr(n), static_cast<int32_t>(n)}); }
    void Fpr(uint32_t n) { operands.push_back(PpcRegisterOperand{PpcOperandName::Fpr(n), static_cast<int32_t>(n)}); }
    void Field(uint32_t n) {
        // The operand's number is that of the field's first bit, so cr2 is stored as 8. Bit stores
        // the bit number itself, which puts both kinds on one scale of 0 to 31.
        operands.push_back(PpcConditionRegisterOperand{PpcOperandName::CrField(n), static_cast<int32_t>(n * 4)});
    }
    void Bit(uint32_t n) {
        operands.push_back(PpcConditionRegisterOperand{PpcOperandName::CrBit(n), static_cast<int32_t>(n)});
    }
    void Imm(int32_t value) { operands.push_back(PpcImmediateOperand{value, false}); }
    // The cast through int16_t extends the sign: 0xFFFF becomes -1 here and 65535 in Uimm.
    void Simm() { Imm(static_cast<int16_t>(word & 0xFFFF)); }
    void Uimm() { Imm(static_cast<int32_t>(word & 0xFFFF)); }
    void Displacement(int32_t offset) {
        operands.push_back(PpcDisplacementOperand{offset, PpcOperandName::Gpr(A()), static_cast<int32_t>(A())});
    }
    void Target(uint32_t displacement, bool absolute) {
        // Unsigned addition wraps, so a negative displacement works: 0x80001000 + 0xFFFFFFF0 is
        // 0x80000FF0. The target is recorded twice, as an operand and in the branch targets.
        uint32_t target = absolute ? displacement : address + displacement;
        operands.push_back(PpcBranchTargetOperand{target});
        targets = PpcBranchTargets(target);
    }
};

// Runs after Decode has set the mnemonic and flags from the row, so a case that leaves them alone
// keeps those values. Operands are appended in assembler order, which readers rely on by position.
void DecodeForm(DecodeState& s, const PpcDecoderRow& row) {
    using F = PpcOperandForm;
    switch (row.Form) {
        case F::None: break;
        case F::Placeholder: s.mnemonic = Placeholder(s.tables, s.word); break;
        case F::TrapImmediate: s.Imm(static_cast<int32_t>(s.D())); s.Gpr(s.A()); s.Simm(); break;
        case F::RegRegSimm: s.Gpr(s.D()); s.Gpr(s.A()); s.Simm(); break;
        case F::CompareLogicalImmediate:
        case F::CompareImmediate:
            // cr0 is left out, so the operand count is two or three and the register is not at a
            // fixed position.
            if (s.CrfD() != 0) s.Field(s.CrfD());
            s.Gpr(s.A());
            if (row.Form == F::CompareImmediate) s.Simm(); else s.Uimm();
            break;
        case F::AddImmediate:
        case F::AddImmediateShifted:
            s.Gpr(s.D());
            // An A of 0 means the value zero and not r0, hence the short names and one operand
            // fewer. The immediate of "lis" and "addis" stays unshifted: 0x8000 is stored as
            // -32768, and its user has to shift it left by 16.
            if (s.A() == 0)
                s.mnemonic = row.Form == F::AddImmediate ? "li" : "lis";
            else
                s.Gpr(s.A());
            s.Simm();
            break;
        case F::OrImmediate:
            // Only the mnemonic changes; the operands r0, r0 and 0 are still appended by the case
            // below.
            if (s.word == 0x60000000u) s.mnemonic = "nop";
            [[fallthrough]];
        // Logical, shift and rotate instructions write A and read D, so A comes first, unlike in
        // arithmetic and loads.
        case F::LogicalImmediate: s.Gpr(s.A()); s.Gpr(s.D()); s.Uimm(); break;
        case F::RotateImmediate:
            s.Gpr(s.A()); s.Gpr(s.D());
            // In order the shift, the mask begin and the mask end.
            s.Imm(static_cast<int32_t>(s.B())); s.Imm(static_cast<int32_t>(s.C())); s.Imm(static_cast<int32_t>(s.E()));
            break;
        case F::RotateRegister:
            s.Gpr(s.A()); s.Gpr(s.D()); s.Gpr(s.B());
            s.Imm(static_cast<int32_t>(s.C())); s.Imm(static_cast<int32_t>(s.E()));
            break;
        case F::LoadStore: s.Gpr(s.D()); s.Displacement(static_cast<int16_t>(s.word & 0xFFFF)); break;
        case F::LoadStoreFloat: s.Fpr(s.D()); s.Displacement(static_cast<int16_t>(s.word & 0xFFFF)); break;
        case F::Branch:
            s.mnemonic = s.Lk() ? "bl" : "b";
            s.linkBranch = s.Lk();
            // The mask drops the two lowest bits, absolute and link, which are not part of the
            // displacement. At 0x80001000 the word 0x4BFFFFF0 leaves 0x03FFFFF0, which extends to
            // -16 and gives 0x80000FF0.
            s.Target(static_cast<uint32_t>(PpcDecoder::SignExtend(s.word & 0x03FFFFFCu, 26)), (s.word & 2) != 0);
            break;
        case F::BranchConditional: {
            uint32_t bo = s.D();
            uint32_t bi = s.A();
            bool lk = s.Lk();
            // Drops the lowest bit of BO, the prediction hint, so 12 and 13 name the same branch.
            // 0x41820010 has BO 12 and BI 2, which selects "beq" with a target 16 bytes ahead.
            uint32_t kind = bo & 0x1E;
            if (kind == 12 || kind == 4) {
                s.mnemonic = kConditionBranch[kind == 12][bi & 3][lk];
            } else if (kind == 16) {
                s.mnemonic = lk ? "bdnzl" : "bdnz";
            } else if (kind == 18) {
                s.mnemonic = lk ? "bdzl" : "bdz";
            } else {
                s.mnemonic = lk ? "bcl" : "bc";
                // No short name carries the meaning of these BO values, so BO and BI are kept as
                // numbers ahead of the target.
                s.Imm(static_cast<int32_t>(bo));
                s.Imm(static_cast<int32_t>(bi));
            }
            // The low two bits of BI are already in the mnemonic, so only the field remains to be
            // named, and cr0 is left out. The target is therefore the last operand, not one at a
            // fixed position.
            if (bi / 4 != 0) s.Field(bi / 4);
            s.Target(static_cast<uint32_t>(PpcDecoder::SignExtend(s.word & 0xFFFCu, 16)), (s.word & 2) != 0);
            s.linkBranch = lk;
            s.conditional = true;
            break;
        }
        case F::BranchToLinkRegister: {
            uint32_t bo = s.D();
            uint32_t bi = s.A();
            bool lk = s.Lk();
            if (bo == 20) s.mnemonic = lk ? "blrl" : "blr";
            else if (bo == 4 || bo == 12) s.mnemonic = kConditionReturn[bo == 12][bi & 3][lk];
            else s.mnemonic = lk ? "bclrl" : "bclr";
            if (bo != 20 && bi / 4 != 0) s.Field(bi / 4);
            s.linkBranch = lk;
            s.conditional = bo != 20;
            // With the link bit set, control is expected back at the next instruction, so it is no
            // exit. A conditional return such as "beqlr" is both conditional and an exit: it can
            // also fall through.
            s.indirectExit = !lk;
            break;
        }
        case F::BranchToCountRegister: {
            uint32_t bo = s.D();
            bool lk = s.Lk();
            if (bo == 20) {
                s.mnemonic = lk ? "bctrl" : "bctr";
                s.indirectExit = !lk;
            } else {
                // indirectExit is not touched here and keeps what Decode took from the row's
                // flags.
                s.mnemonic = lk ? "bcctrl" : "bcctr";
                if (s.A() / 4 != 0) s.Field(s.A() / 4);
                s.conditional = true;
            }
            s.linkBranch = lk;
            break;
        }
        case F::ConditionFieldMove: s.Field(s.CrfD()); s.Field(s.CrfS()); break;
        case F::ConditionBits: s.Bit(s.D()); s.Bit(s.A()); s.Bit(s.B()); break;
        case F::RegRegReg: s.Gpr(s.D()); s.Gpr(s.A()); s.Gpr(s.B()); break;
        case F::RegReg: s.Gpr(s.D()); s.Gpr(s.A()); break;
        case F::OrRegister:
            // "or" of a register with itself is a move, but all three operands stay: "mr r3, r4"
            // carries r3, r4, r4. With the record bit set the name remains that of the row.
            if ((s.word & 1) == 0 && s.D() == s.B()) s.mnemonic = "mr";
            [[fallthrough]];
        case F::LogicalRegister: s.Gpr(s.A()); s.Gpr(s.D()); s.Gpr(s.B()); break;
        case F::LogicalUnary: s.Gpr(s.A()); s.Gpr(s.D()); break;
        case F::ShiftImmediate: s.Gpr(s.A()); s.Gpr(s.D()); s.Imm(static_cast<int32_t>(s.B())); break;
        case F::Compare:
            // This bit, just below the field number, selects a 64-bit compare. The operands are
            // still appended.
            if ((s.word >> 21) & 1) s.mnemonic = "invalid_cmp";
            // cr0 is named here too, so this form has three operands in every case, unlike the
            // immediate and logical compares.
            s.Field(s.CrfD()); s.Gpr(s.A()); s.Gpr(s.B());
            break;
        case F::CompareLogical:
            if (s.CrfD() != 0) s.Field(s.CrfD());
            s.Gpr(s.A()); s.Gpr(s.B());
            break;
        case F::TrapRegister: s.Imm(static_cast<int32_t>(s.D())); s.Gpr(s.A()); s.Gpr(s.B()); break;
        case F::RegD: s.Gpr(s.D()); break;
        case F::MoveToConditionFields: s.Imm(static_cast<int32_t>((s.word >> 12) & 0xFF)); s.Gpr(s.D()); break;
        case F::ConditionField: s.Field(s.CrfD()); break;
        case F::MoveFromSpecial:
        case F::MoveToSpecial: {
            uint32_t spr = PpcDecoder::DecodeSpr(s.word);
            bool from = row.Form == F::MoveFromSpecial;
            // XER, LR and CTR have their own mnemonics and need no number operand; spr - 7 maps 8
            // and 9 to columns 1 and 2. For other registers the number is an operand, placed after
            // the register on a read and before it on a write.
            if (spr == 1 || spr == 8 || spr == 9) {
                static constexpr std::string_view kNamed[2][3] = {{"mtxer", "mtlr", "mtctr"},
                                                                  {"mfxer", "mflr", "mfctr"}};
                s.mnemonic = kNamed[from][spr == 1 ? 0 : spr - 7];
                s.Gpr(s.D());
            } else if (from) {
                s.Gpr(s.D()); s.Imm(static_cast<int32_t>(spr));
            } else {
                s.Imm(static_cast<int32_t>(spr)); s.Gpr(s.D());
            }
            break;
        }
        case F::MoveFromTimeBase: {
            uint32_t tbr = PpcDecoder::DecodeSpr(s.word);
            s.Gpr(s.D());
            // 268 is the lower half and keeps the row's mnemonic, 269 the upper half; any other
            // number is shown as an operand.
            if (tbr == 269) s.mnemonic = "mftbu";
            else if (tbr != 268) s.Imm(static_cast<int32_t>(tbr));
            break;
        }
        case F::MoveFromSegment: s.Gpr(s.D()); s.Imm(static_cast<int32_t>((s.word >> 16) & 15)); break;
        case F::MoveToSegment: s.Imm(static_cast<int32_t>((s.word >> 16) & 15)); s.Gpr(s.D()); break;
        case F::RegB: s.Gpr(s.B()); break;
        case F::RegDRegB: s.Gpr(s.D()); s.Gpr(s.B()); break;
        // The byte count is passed as encoded; the architecture reads 0 as 32 bytes.
        case F::StringImmediate: s.Gpr(s.D()); s.Gpr(s.A()); s.Imm(static_cast<int32_t>(s.B())); break;
        case F::StoreConditional:
            // The instruction exists only with its record bit set. Without it the word is treated
            // like one with no row: placeholder name, no operands, and the conditional flag that
            // Decode may have set is taken back.
            if ((s.word & 1) == 0) {
                s.mnemonic = Placeholder(s.tables, s.word);
                s.conditional = false;
                break;
            }
            s.Gpr(s.D()); s.Gpr(s.A()); s.Gpr(s.B());
            break;
        case F::FloatIndexed: s.Fpr(s.D()); s.Gpr(s.A()); s.Gpr(s.B()); break;
        case F::CacheIndexed: s.Gpr(s.A()); s.Gpr(s.B()); break;
        case F::FloatABC: s.Fpr(s.D()); s.Fpr(s.A()); s.Fpr(s.B()); break;
        case F::FloatDB: s.Fpr(s.D()); s.Fpr(s.B()); break;
        // Multiplication takes its second factor from C and not from B. The four-operand form
        // keeps the assembler's order D, A, C, B, which is not the order of the fields in the
        // word.
        case F::FloatDAC: s.Fpr(s.D()); s.Fpr(s.A()); s.Fpr(s.C()); break;
        case F::FloatDACB: s.Fpr(s.D()); s.Fpr(s.A()); s.Fpr(s.C()); s.Fpr(s.B()); break;
        case F::FloatCompare: s.Field(s.CrfD()); s.Fpr(s.A()); s.Fpr(s.B()); break;
        case F::StatusBit: s.Imm(static_cast<int32_t>(s.D())); break;
        case F::StatusFieldImmediate:
            s.Imm(static_cast<int32_t>(s.CrfD())); s.Imm(static_cast<int32_t>((s.word >> 12) & 15));
            break;
        case F::FloatD: s.Fpr(s.D()); break;
        case F::StatusFieldMove: s.Imm(static_cast<int32_t>((s.word >> 17) & 0xFF)); s.Fpr(s.B()); break;
        case F::QuantizedIndexed:
            s.Fpr(s.D()); s.Gpr(s.A()); s.Gpr(s.B());
            // The one-bit W and the three-bit quantization register number; the displacement form
            // holds them at other positions.
            s.Imm(static_cast<int32_t>((s.word >> 10) & 1)); s.Imm(static_cast<int32_t>((s.word >> 7) & 7));
            break;
        case F::QuantizedDisplacement:
            s.Fpr(s.D());
            // Only 12 bits wide, as W and the register number take the upper four: 0xFF8 is -8.
            s.Displacement(PpcDecoder::SignExtend(s.word & 0xFFF, 12));
            s.Imm(static_cast<int32_t>((s.word >> 15) & 1)); s.Imm(static_cast<int32_t>((s.word >> 12) & 7));
            break;
    }
}

}  // namespace

PpcInstruction PpcDecoder::Decode(uint32_t address, uint32_t word) {
    const DecoderTables& tables = Tables();
    PpcInstruction result(address, word);
    // The state holds references into result, so what DecodeForm writes lands in the instruction
    // directly and nothing is copied back.
    DecodeState s{tables,
                  address,
                  word,
                  result.mnemonic_,
                  result.operands_,
                  result.branchTargets_,
                  result.isIndirectExit_,
                  result.isLinkBranch_,
                  result.isConditional_};
    int16_t index = FindRowIndex(tables, word);
    if (index < 0) {
        s.mnemonic = Placeholder(tables, word);
    } else {
        const PpcDecoderRow& row = tables.rows[index];
        // The bits count only where the row's flags say so, because other forms use them
        // differently: the lowest bit is the link bit in branches.
        bool rc = (row.Flags & kPpcRecord) && (word & 1);
        bool oe = (row.Flags & kPpcOverflow) && ((word >> 10) & 1);
        s.mnemonic = tables.spellings[index][(oe ? 2 : 0) + (rc ? 1 : 0)];
        // Must come before DecodeForm, which overrides these flags for branches and for a store
        // without its record bit.
        s.conditional = (row.Flags & kPpcConditional) || (rc && (row.Flags & kPpcRecordConditional));
        s.indirectExit = (row.Flags & kPpcIndirectExit) != 0;
        DecodeForm(s, row);
    }
    return result;
}

// Null when no row matches. The opcode alone decides, so a conditional store without its record
// bit still gets its row here although Decode gives it a placeholder name.
const PpcDecoderRow* PpcDecoder::FindRow(uint32_t word) noexcept {
    int16_t index = FindRowIndex(Tables(), word);
    return index < 0 ? nullptr : &Tables().rows[index];
}

// The shift counts from the least significant bit. Both arguments are taken modulo 32, so a width
// of 32 acts as 0 and gives 0.
uint32_t PpcDecoder::GetField(uint32_t value, int shift, int width) noexcept {
    uint32_t s = static_cast<uint32_t>(shift) & 31;
    uint32_t w = static_cast<uint32_t>(width) & 31;
    return (value >> s) & ((1u << w) - 1u);
}

// For 1 to 32 bits. The left shift drops whatever lies above the field and puts its top bit in the
// sign position: 0xFF8 with 12 bits becomes 0xFF800000, then -8.
int32_t PpcDecoder::SignExtend(uint32_t value, int bits) noexcept {
    uint32_t shift = static_cast<uint32_t>(32 - bits) & 31;
    // Left shift of the unsigned value, then an arithmetic right shift (defined in C++20).
    return static_cast<int32_t>(value << shift) >> shift;
}

// The instruction stores the two five-bit halves of the number swapped. In 0x7C6D42E6 the first
// half is 13 and the second contributes 256, which makes 269.
uint32_t PpcDecoder::DecodeSpr(uint32_t word) noexcept { return ((word >> 16) & 31) | ((word >> 6) & 0x3E0); }

namespace {

// Names beyond the fixed ones (no instruction field produces them) are named by the same
// rule and kept for the rest of the run, like the fixed ones.
PpcOperandName NameOf(PpcOperandName (*fixed)(uint32_t), uint32_t size, std::string_view prefix, uint32_t n) {
    // The bound keeps fixed within the names it has; beyond it the name is put together from the
    // prefix and the number.
    if (n < size) return fixed(n);
    return PpcOperandName(fmt::format("{}{}", prefix, n));
}

}  // namespace

PpcRegisterOperand PpcDecoder::Reg(uint32_t n) {
    return {NameOf(&PpcOperandName::Gpr, 32, "r", n), static_cast<int32_t>(n)};
}
PpcRegisterOperand PpcDecoder::FReg(uint32_t n) {
    return {NameOf(&PpcOperandName::Fpr, 32, "f", n), static_cast<int32_t>(n)};
}
PpcConditionRegisterOperand PpcDecoder::CrField(uint32_t n) {
    return {NameOf(&PpcOperandName::CrField, 8, "cr", n), static_cast<int32_t>(n * 4)};
}
PpcConditionRegisterOperand PpcDecoder::CrBit(uint32_t n) {
    return {NameOf(&PpcOperandName::CrBit, 32, "crb", n), static_cast<int32_t>(n)};
}
// The view outlives the temporary it is taken from because the names themselves are kept for the
// rest of the run.
std::string_view PpcDecoder::GprName(uint32_t n) { return NameOf(&PpcOperandName::Gpr, 32, "r", n).View(); }

}  // namespace recomp
