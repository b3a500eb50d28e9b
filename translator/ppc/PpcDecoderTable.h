#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace recomp {

// Which extended-opcode field of the word selects a row (bits counted from the least
// significant bit): xo5 = bits 1-5, xo6 = bits 1-6, xo9 = bits 1-9, xo10 = bits 1-10.
enum class PpcExtendedField : uint8_t { None, Xo5, Xo6, Xo9, Xo10 };

// How a row turns the word's fields into operands (and, for the simplified spellings,
// which mnemonic it prints). Notation: D/A/B/C are the 5-bit fields at bits 21, 16, 11
// and 6; "F" marks a floating-point register.
enum class PpcOperandForm : uint8_t {
    None,             // no operands
    Placeholder,      // an instruction the decoder deliberately leaves unnamed
    TrapImmediate,    // #TO, rA, SIMM
    RegRegSimm,       // rD, rA, SIMM
    CompareLogicalImmediate,  // [crfD], rA, UIMM
    CompareImmediate,         // [crfD], rA, SIMM
    AddImmediate,             // "li" rD, SIMM when rA is 0, else rD, rA, SIMM
    AddImmediateShifted,      // "lis" rD, SIMM when rA is 0, else rD, rA, SIMM
    OrImmediate,              // "nop" for exactly 0x60000000; rA, rS, UIMM
    LogicalImmediate,         // rA, rS, UIMM
    RotateImmediate,          // rA, rS, #SH, #MB, #ME
    RotateRegister,           // rA, rS, rB, #MB, #ME
    LoadStore,                // rD, d(rA)
    LoadStoreFloat,           // frD, d(rA)
    Branch,                   // target ("bl" with LK)
    BranchConditional,        // bc family
    BranchToLinkRegister,     // bclr family
    BranchToCountRegister,    // bcctr family
    ConditionFieldMove,       // crfD, crfS (always printed)
    ConditionBits,            // crbD, crbA, crbB
    RegRegReg,                // rD, rA, rB
    RegReg,                   // rD, rA
    LogicalRegister,          // rA, rS, rB
    OrRegister,               // "mr" when rS equals rB and no Rc; rA, rS, rB
    LogicalUnary,             // rA, rS
    ShiftImmediate,           // rA, rS, #SH
    Compare,                  // crfD, rA, rB ("invalid_cmp" when L is set)
    CompareLogical,           // [crfD], rA, rB
    TrapRegister,             // #TO, rA, rB
    RegD,                     // rD
    MoveToConditionFields,    // #CRM, rS
    ConditionField,           // crfD (always printed)
    MoveFromSpecial,          // mfxer/mflr/mfctr rD, else rD, #SPR
    MoveToSpecial,            // mtxer/mtlr/mtctr rS, else #SPR, rS
    MoveFromTimeBase,         // mftb/mftbu rD, else rD, #TBR
    MoveFromSegment,          // rD, #SR
    MoveToSegment,            // #SR, rS
    RegB,                     // rB
    RegDRegB,                 // rD, rB
    StringImmediate,          // rD, rA, #NB
    StoreConditional,         // rS, rA, rB; only with Rc, else the placeholder
    FloatIndexed,             // frD, rA, rB
    CacheIndexed,             // rA, rB
    FloatABC,                 // frD, frA, frB
    FloatDB,                  // frD, frB
    FloatDAC,                 // frD, frA, frC
    FloatDACB,                // frD, frA, frC, frB
    FloatCompare,             // crfD, frA, frB (always printed)
    StatusBit,                // #D
    StatusFieldImmediate,     // #crfD, #IMM
    FloatD,                   // frD
    StatusFieldMove,          // #FM, frB
    QuantizedIndexed,         // frD, rA, rB, #W, #I
    QuantizedDisplacement,    // frD, d12(rA), #W, #I
};

// Row flags.
enum PpcRowFlag : uint8_t {
    kPpcRecord = 1,             // bit 0 (Rc) appends "."
    kPpcOverflow = 2,           // bit 10 (OE) appends "o"
    kPpcConditional = 4,        // always sets IsConditional
    kPpcRecordConditional = 8,  // sets IsConditional on the record form only
    kPpcIndirectExit = 16,      // always sets IsIndirectExit (return from interrupt)
};

// General-purpose registers the instruction may write, from its fields alone.
enum class PpcGprWrites : uint8_t {
    None,
    D,          // rD
    A,          // rA (logical results, update forms of stores)
    DA,         // rD and rA (update forms of loads)
    DThrough31, // lmw: rD up to r31
    StringRun,  // lswi: ceil(NB / 4) registers from rD on, wrapping past r31 (NB 0 = 32)
    All,        // lswx: the byte count is in XER, so any register
};

struct PpcDecoderRow {
    uint8_t Primary;
    PpcExtendedField Field;
    uint16_t Extended;
    // The base spelling; for Placeholder rows the PowerPC name the placeholder stands for.
    std::string_view Mnemonic;
    PpcOperandForm Form;
    uint8_t Flags;
    PpcGprWrites Writes;
};

// Every named instruction, one row each. Within a primary opcode the first row whose
// extended field matches wins, which is how the level-1 rows of primary 31 (bit 10 not
// part of the opcode) are made to yield to mcrxr and mfsr, and the A-form rows of
// primaries 4 and 63 to take every C field.
std::span<const PpcDecoderRow> PpcDecoderRows();

// Primary opcodes whose rows are selected by an extended opcode.
bool PpcHasExtendedOpcode(uint32_t primary) noexcept;

}  // namespace recomp
