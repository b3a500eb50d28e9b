/*
 * Rewrites an instruction as binutils prints it into the spelling of the project's decoder, so
 * that the two can be compared as plain text. Every known difference has a row that explains it,
 * and a counter at the same index records how often it was applied. NormaliseBinutils converts the
 * operands first, then applies at most one mnemonic rule, then joins the text. ClassifyOneSided
 * deals with words that the two sides do not both name, and picks the row that accounts for them
 * or returns -1.
 */
#include "BinutilsNotation.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "ppc/PpcDecoderTable.h"

namespace recomp::test {

namespace {

// Indexes both kRows and the hit counters, so the order here must match the table below. The last
// three rows before kRowCount are results of ClassifyOneSided; the rewriting code does not count
// them.
enum Row : size_t {
    kHexTargets,
    kHexDisplacements,
    kZeroRegister,
    kConditionBits,
    kSimplifiedAdd,
    kNop,
    kMoveRegister,
    kNamedSpecialRegisters,
    kTimeBase,
    kCompareMnemonics,
    kCompareField0,
    kCompareLengthBit,
    kInvalidCompare,
    kBranchSpelling,
    kBranchHints,
    kAbsoluteBranch,
    kCounterBranchField,
    kRegisterBranchOther,
    kBranchHintField,
    kReservedOperands,
    kOneFieldCrMoves,
    kStringByteCount,
    kUnnamedInstructions,
    kOtherDialects,
    kReservedBits,
    kRowCount,
};

constexpr NotationRow kRows[] = {
    {"branch targets", NotationKind::Notation,
     "binutils prints lower-case hex without leading zeros; the decoder prints a guest address as 0x and eight "
     "upper-case digits"},
    {"displacements", NotationKind::Notation,
     "binutils prints d(rA) offsets in decimal; the decoder always prints them in hex (0, 0x10, -0x8)"},
    {"rA field of 0", NotationKind::Notation,
     "where a zero rA field means the value 0 (addi, addis, indexed and displacement addressing) binutils prints "
     "0; the decoder prints the register r0"},
    {"condition-register bits", NotationKind::Notation,
     "binutils writes a CR bit as 4*crN+lt/gt/eq/so; the decoder writes crb and the bit number"},
    {"li and lis", NotationKind::Notation, "addi and addis with rA = 0 print as li and lis (raw binutils: addi rD,0,v)"},
    {"nop", NotationKind::Notation, "ori r0,r0,0 prints as nop, keeping its three operands"},
    {"mr", NotationKind::Notation, "or rA,rS,rS without Rc prints as mr, keeping all three operands"},
    {"mflr, mtctr and friends", NotationKind::Notation,
     "mfspr/mtspr of xer (1), lr (8) and ctr (9) print as mfxer/mflr/mfctr/mtxer/mtlr/mtctr with one operand"},
    {"time base", NotationKind::Notation, "mftb of 268 prints as mftb rD and of 269 as mftbu rD"},
    {"compare mnemonics", NotationKind::Notation,
     "cmp, cmpl, cmpi and cmpli print as cmpw, cmplw, cmpwi and cmplwi without the L operand"},
    {"cr0 of compares", NotationKind::Notation,
     "cmplw, cmpwi and cmplwi omit the field operand when it is cr0; cmpw always prints it"},
    {"L bit of cmpl, cmpi, cmpli", NotationKind::Deliberate,
     "the 64-bit length bit is not looked at by cmplw and the immediate compares (binutils prints it as the second "
     "operand)"},
    {"invalid_cmp", NotationKind::Deliberate,
     "cmp with L = 1 is the placeholder invalid_cmp (keeping its operands); binutils prints cmp crF,1,rA,rB"},
    {"conditional branch spellings", NotationKind::Notation,
     "bc, bclr and bcctr print in the decoder's simplified forms (beq, bdnz, bnelr, bctr, ...); raw binutils prints "
     "BO and BI"},
    {"branch hints", NotationKind::Deliberate,
     "the hint bit of BO is not shown: bc with BO 5, 13, 17, 19 prints like 4, 12, 16, 18"},
    {"absolute branches", NotationKind::Deliberate,
     "AA does not change the mnemonic (ba/bla/bca/bcla print as b/bl/bc forms); the target is absolute either way"},
    {"field of bdnz and bdz", NotationKind::Deliberate,
     "decrement branches that do not test a CR bit print only the field of BI (when not cr0), not the bit"},
    {"bclr and bcctr without a simplified form", NotationKind::Deliberate,
     "bclr/bcctr whose BO has no condition spelling print only the CR field (when not cr0), not BO or the bit"},
    {"BH field of bclr and bcctr", NotationKind::Deliberate,
     "the branch-hint field (reserved on the 750) is not decoded; binutils prints it as a third operand"},
    {"reserved operands", NotationKind::Deliberate,
     "fields reserved on the 750 are not decoded: the L of sync, dcbf and tlbie, the LEV of sc, the L of mtmsr, "
     "the EH of lwarx, the A field of fres and frsqrte, the field mask of mfcr (binutils: -1); binutils prints "
     "them as an extra operand"},
    {"mfocrf and mtocrf", NotationKind::Deliberate,
     "bit 20 (one-field CR moves on later processors) is reserved on the 750: the words decode as mfcr and mtcrf"},
    {"byte count 0 of lswi and stswi", NotationKind::Notation,
     "an NB field of 0 means 32 bytes; binutils prints 32, the decoder the field value 0"},
    {"instructions without a rule", NotationKind::Deliberate,
     "750 instructions that have no decoder row (lbzux, adde, subfze, tlbia, tlbld, tlbli, fsqrt, fsqrts and their "
     "forms) print as the placeholders xo_N, fp_N and opc_59; the lifter recognises some by that spelling"},
    {"other processors' instructions", NotationKind::Deliberate,
     "words that binutils rejects for the 750 (reserved bits set, invalid forms such as lwzu with rA = rD) are "
     "named under -M any after AltiVec, SPE, POWER or 64-bit instructions; the decoder gives the 750 meaning with "
     "reserved bits ignored, or a placeholder"},
    {"reserved bits", NotationKind::Deliberate,
     "reserved bits are not checked outside the fields a row dispatches on, so the decoder names words that binutils "
     "rejects (.long)"},
};
// Catches a row added on one side only. Two rows swapped would still compile and put the counts
// under the wrong text.
static_assert(std::size(kRows) == kRowCount);

// Accepts decimal or 0x-prefixed hex with an optional minus sign, and only if the whole text is a
// number. "-0x8" loses its sign, then its prefix, parses as 8 in base 16 and returns -8; a
// register name gives nothing.
std::optional<int64_t> ParseNumber(std::string_view text) {
    int base = 10;
    bool negative = false;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    // from_chars does not accept a 0x prefix itself, so it is stripped here.
    if (text.starts_with("0x")) {
        base = 16;
        text.remove_prefix(2);
    }
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Without the end check "12abc" would pass as 12.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return negative ? -value : value;
}

// "lt", "eq", "4*cr7+gt" -> bit number.
std::optional<uint32_t> ParseConditionBit(std::string_view text) {
    static constexpr std::string_view kBits[] = {"lt", "gt", "eq", "so"};
    uint32_t field = 0;
    // The form has a one-digit field at index 4 and the plus sign at index 5. For "4*cr7+gt" the
    // field is 7, removing six characters leaves "gt", and the result is 7 * 4 + 1 = 29. Text
    // without the prefix belongs to field 0, so "eq" gives 2.
    if (text.starts_with("4*cr") && text.size() >= 7 && text[5] == '+') {
        field = static_cast<uint32_t>(text[4] - '0');
        text.remove_prefix(6);
    }
    for (uint32_t bit = 0; bit < 4; ++bit)
        if (text == kBits[bit]) return field * 4 + bit;
    return std::nullopt;
}

// Pads to eight upper-case digits, so "0x3f00" becomes "0x00003F00". Text that is not a number is
// returned unchanged.
std::string HexTarget(std::string_view text) {
    auto value = ParseNumber(text);
    return value ? fmt::format("0x{:08X}", static_cast<uint32_t>(*value)) : std::string(text);
}

// Working state of one rewrite. The mnemonic and operands are copies that may be edited freely,
// while hits refers to the caller's counters, which must already hold kRowCount elements.
struct Rewrite {
    std::string mnemonic;
    std::vector<std::string> operands;
    std::vector<size_t>& hits;

    void Hit(Row row) { ++hits[row]; }
    size_t Count() const { return operands.size(); }
    // Gives -1 for text that is not a number, which matches none of the register numbers tested
    // for.
    int64_t Number(size_t i) const { return ParseNumber(operands[i]).value_or(-1); }
};

// bc, bca, bcl, bcla: BO, BI, target.
void RewriteConditionalBranch(Rewrite& r, bool link) {
    static constexpr std::string_view kTrue[] = {"blt", "bgt", "beq", "bso"};
    static constexpr std::string_view kFalse[] = {"bge", "ble", "bne", "bns"};
    uint32_t bo = static_cast<uint32_t>(r.Number(0));
    uint32_t bi = ParseConditionBit(r.operands[1]).value_or(0);
    std::string target = HexTarget(r.operands[2]);
    std::vector<std::string> operands;
    // Clears the hint bit, so 13 is handled as 12 and 17 as 16. For BO 13 and BI 4*cr7+eq (30), 30
    // & 3 = 2 selects beq and 30 / 4 = 7 gives the operand cr7.
    uint32_t kind = bo & 0x1E;
    std::string mnemonic;
    if (kind == 12 || kind == 4) {
        mnemonic = std::string(kind == 12 ? kTrue[bi & 3] : kFalse[bi & 3]);
        if (bo & 1) r.Hit(kBranchHints);
    } else if (kind == 16 || kind == 18) {
        mnemonic = kind == 16 ? "bdnz" : "bdz";
        if (bo & 1) r.Hit(kBranchHints);
        // Counted for every decrement branch, also when the field is cr0 and nothing of BI is
        // printed.
        r.Hit(kCounterBranchField);
    } else {
        // Other BO values keep the generic name with both numbers, and BO is printed with its
        // lowest bit intact. A field other than cr0 is still added after them.
        mnemonic = "bc";
        operands = {std::to_string(bo), std::to_string(bi)};
    }
    if (link) mnemonic += 'l';
    if (bi / 4 != 0) operands.push_back(fmt::format("cr{}", bi / 4));
    operands.push_back(target);
    r.mnemonic = mnemonic;
    r.operands = operands;
    r.Hit(kBranchSpelling);
    r.Hit(kHexTargets);
}

// bclr, bclrl, bcctr, bcctrl: BO, BI, BH.
void RewriteRegisterBranch(Rewrite& r, bool toCount, bool link) {
    static constexpr std::string_view kTrue[] = {"blt", "bgt", "beq", "bso"};
    static constexpr std::string_view kFalse[] = {"bge", "ble", "bne", "bns"};
    uint32_t bo = static_cast<uint32_t>(r.Number(0));
    uint32_t bi = ParseConditionBit(r.operands[1]).value_or(0);
    std::string base = toCount ? "ctr" : "lr";
    std::string mnemonic;
    std::vector<std::string> operands;
    // Branch always: BI has no effect, so no field is printed and the result is plain blr or bctr.
    if (bo == 20) {
        mnemonic = "b" + base;
    } else {
        // Unlike the bc forms, the hint bit is not masked here: BO 13 falls through to plain bclr
        // with only the field. BO 4 with BI 4*cr1+eq (6) becomes "bnelr cr1". Conditional bcctr
        // has no short form and stays bcctr.
        if (!toCount && (bo == 4 || bo == 12)) {
            mnemonic = std::string(bo == 12 ? kTrue[bi & 3] : kFalse[bi & 3]) + base;
        } else {
            mnemonic = "bc" + base;
            r.Hit(kRegisterBranchOther);
        }
        if (bi / 4 != 0) operands.push_back(fmt::format("cr{}", bi / 4));
    }
    if (link) mnemonic += 'l';
    // The third operand vanishes because the operand list is built anew; this only records that
    // there was one.
    if (r.Count() == 3) r.Hit(kBranchHintField);
    r.mnemonic = mnemonic;
    r.operands = operands;
    r.Hit(kBranchSpelling);
}

// The operand count at which binutils' last operand is a field the 750 reserves.
size_t ReservedOperandCount(std::string_view mnemonic) {
    struct Entry {
        std::string_view mnemonic;
        size_t count;
    };
    static constexpr Entry kEntries[] = {
        {"sync", 1}, {"sc", 1}, {"mtmsr", 2}, {"tlbie", 2}, {"lwarx", 4}, {"dcbf", 3},
        {"fres", 3}, {"fres.", 3}, {"frsqrte", 3}, {"frsqrte.", 3}, {"mfcr", 2},
    };
    // Zero means that the mnemonic has no such field. Callers must rule it out before comparing,
    // or an unlisted instruction without operands would match.
    for (const Entry& entry : kEntries)
        if (entry.mnemonic == mnemonic) return entry.count;
    return 0;
}

// Decides by mnemonic whether a zero in the rA position stands for the value 0. The suffix test
// covers the indexed loads and stores, including the record form stwcx., so it expects binutils'
// own spelling, before any renaming.
bool UsesZeroForRa(std::string_view mnemonic) {
    if (mnemonic == "addi" || mnemonic == "addis" || mnemonic == "lswi" || mnemonic == "stswi") return true;
    if (mnemonic.starts_with("dcb") || mnemonic == "icbi") return true;
    return mnemonic.ends_with("x") || mnemonic.ends_with("x.");
}

}  // namespace

// Row i explains counter i of the vector that NormaliseBinutils fills.
std::span<const NotationRow> BinutilsNotationRows() { return kRows; }

bool IsDecoderPlaceholder(std::string_view mnemonic) {
    return mnemonic.starts_with("opc_") || mnemonic.starts_with("xo_") || mnemonic.starts_with("fp_") ||
           mnemonic == "unk19";
}

// Returns the text the decoder is expected to print for the word, with the operands separated by a
// comma and a space. The raw word settles cases that the printed operands alone leave open.
std::string NormaliseBinutils(const ObjdumpInstruction& reference, uint32_t word, std::vector<size_t>& rowHits) {
    // Growing the vector adds zeros and keeps existing counts, so one vector can gather hits over
    // many calls.
    rowHits.resize(kRowCount);
    Rewrite r{reference.Mnemonic, reference.Operands, rowHits};
    // A reference, not a copy: once a rule assigns r.mnemonic, m reads as the new name.
    const std::string& m = r.mnemonic;

    // Operand notation first, so the mnemonic rules below see the decoder's forms.
    for (size_t i = 0; i < r.operands.size(); ++i) {
        std::string& op = r.operands[i];
        size_t paren = op.find('(');
        // Handles displacement operands such as "-8(0)", which becomes "-0x8(r0)". The base is the
        // text between the parentheses, hence the 2 taken off the length.
        if (paren != std::string::npos && op.back() == ')') {
            auto offset = ParseNumber(std::string_view(op).substr(0, paren));
            std::string base = op.substr(paren + 1, op.size() - paren - 2);
            if (base == "0") {
                base = "r0";
                r.Hit(kZeroRegister);
            }
            if (offset) {
                int32_t value = static_cast<int32_t>(*offset);
                // Zero is printed without a prefix. The magnitude of a negative offset is computed
                // unsigned, because negating the lowest int32 value would overflow.
                std::string text = value == 0  ? "0"
                                   : value < 0 ? fmt::format("-0x{:X}", 0u - static_cast<uint32_t>(value))
                                               : fmt::format("0x{:X}", value);
                op = text + "(" + base + ")";
                r.Hit(kHexDisplacements);
            }
        } else if (op == "0" && i <= 1 && UsesZeroForRa(m)) {
            op = "r0";
            r.Hit(kZeroRegister);
        } else if (m.starts_with("cr")) {
            // Only the condition-register logic instructions take bits here, so in crand and its
            // relatives "eq" becomes crb2 and "4*cr7+gt" becomes crb29.
            if (auto bit = ParseConditionBit(op)) {
                op = fmt::format("crb{}", *bit);
                r.Hit(kConditionBits);
            }
        }
    }

    // The loop above has already turned a zero rA into r0, so the text is tested for r0 and the rA
    // field of the word confirms it. The word 0x38600001, printed as addi r3,0,1, ends up as "li
    // r3, 1".
    if ((m == "addi" || m == "addis") && r.Count() == 3 && r.operands[1] == "r0" && ((word >> 16) & 31) == 0) {
        r.mnemonic = m == "addi" ? "li" : "lis";
        r.operands.erase(r.operands.begin() + 1);
        r.Hit(kSimplifiedAdd);
    } else if (m == "ori" && word == 0x60000000u) {
        // Only this exact word is a nop. Its operands stay, giving "nop r0, r0, 0".
        r.mnemonic = "nop";
        r.Hit(kNop);
    } else if (m == "or" && r.Count() == 3 && r.operands[1] == r.operands[2]) {
        // Both source operands stay, so or r3,r4,r4 becomes "mr r3, r4, r4". The record form "or."
        // has a different mnemonic and is left alone.
        r.mnemonic = "mr";
        r.Hit(kMoveRegister);
    } else if ((m == "mfspr" || m == "mtspr") && r.Count() == 2) {
        bool from = m == "mfspr";
        // The register number comes last in mfspr and first in mtspr: mfspr r0,8 becomes "mflr r0"
        // and mtspr 9,r12 becomes "mtctr r12". Other numbers keep the generic form.
        int64_t spr = r.Number(from ? 1 : 0);
        if (spr == 1 || spr == 8 || spr == 9) {
            r.mnemonic = std::string(from ? "mf" : "mt") + (spr == 1 ? "xer" : spr == 8 ? "lr" : "ctr");
            r.operands = {r.operands[from ? 0 : 1]};
            r.Hit(kNamedSpecialRegisters);
        }
    } else if (m == "mftb" && r.Count() == 2 && (r.Number(1) == 268 || r.Number(1) == 269)) {
        if (r.Number(1) == 269) r.mnemonic = "mftbu";
        r.operands.pop_back();
        r.Hit(kTimeBase);
    } else if ((m == "cmp" || m == "cmpl" || m == "cmpi" || m == "cmpli") && r.Count() == 4) {
        // Must be read before the erase below, which moves the next register into this position.
        bool lengthBit = r.operands[1] == "1";
        r.operands.erase(r.operands.begin() + 1);
        r.Hit(kCompareMnemonics);
        if (m == "cmp") {
            r.mnemonic = lengthBit ? "invalid_cmp" : "cmpw";
            if (lengthBit) r.Hit(kInvalidCompare);
        } else {
            r.mnemonic = m == "cmpl" ? "cmplw" : m == "cmpi" ? "cmpwi" : "cmplwi";
            if (lengthBit) r.Hit(kCompareLengthBit);
            // Only the three other compares drop cr0: cmpli cr0,0,r3,5 becomes "cmplwi r3, 5",
            // while cmp cr0,0,r3,r4 keeps its field as "cmpw cr0, r3, r4".
            if (r.operands[0] == "cr0") {
                r.operands.erase(r.operands.begin());
                r.Hit(kCompareField0);
            }
        }
    } else if (m == "b" || m == "ba" || m == "bl" || m == "bla") {
        if (m.size() > 1 && m.back() == 'a') r.mnemonic.pop_back();
        if (m == "bla") r.mnemonic = "bl";
        if (m != r.mnemonic) r.Hit(kAbsoluteBranch);
        r.operands[0] = HexTarget(r.operands[0]);
        r.Hit(kHexTargets);
    } else if (m == "bc" || m == "bca" || m == "bcl" || m == "bcla") {
        // Counted before the rewrite, which replaces the mnemonic and with it the trace of the
        // absolute form.
        if (m == "bca" || m == "bcla") r.Hit(kAbsoluteBranch);
        if (r.Count() == 3) RewriteConditionalBranch(r, m == "bcl" || m == "bcla");
    } else if ((m == "bclr" || m == "bclrl" || m == "bcctr" || m == "bcctrl") && r.Count() >= 2) {
        // The third letter tells the two apart: bcctr starts with "bcc", bclr does not. A final
        // "l" marks the linking form.
        RewriteRegisterBranch(r, m.starts_with("bcc"), m.back() == 'l');
    } else if (ReservedOperandCount(m) != 0 && r.Count() == ReservedOperandCount(m)) {
        // The operand is dropped only at the listed count; with fewer operands binutils did not
        // print the field, so there is nothing to remove.
        r.operands.pop_back();
        r.Hit(kReservedOperands);
    } else if ((m == "mfocrf" || m == "mtocrf") && r.Count() == 2) {
        r.mnemonic = m == "mfocrf" ? "mfcr" : "mtcrf";
        // mfcr prints no field mask, so only the register is left. mtcrf does take a mask and
        // keeps both operands.
        if (r.mnemonic == "mfcr") r.operands.pop_back();
        r.Hit(kOneFieldCrMoves);
    } else if ((m == "lswi" || m == "stswi") && r.Count() == 3 && r.operands[2] == "32") {
        // The field has no room for 32 and encodes it as 0, which is what the decoder prints.
        r.operands[2] = "0";
        r.Hit(kStringByteCount);
    }

    std::string text = r.mnemonic;
    for (size_t i = 0; i < r.operands.size(); ++i) text += (i == 0 ? " " : ", ") + r.operands[i];
    return text;
}

// Here an empty mnemonic means that binutils did not name the word: strict holds its answer for
// the 750 and reference the one with other processors' instructions allowed. The result is the row
// that explains the mismatch, or -1 when none does.
int ClassifyOneSided(std::string_view ours, const ObjdumpInstruction& strict, const ObjdumpInstruction& reference) {
    if (!strict.Mnemonic.empty()) {
        // A 750 instruction binutils names that no decoder row names: but an instruction
        // the table does name must never come out as a placeholder.
        if (!IsDecoderPlaceholder(ours)) return -1;
        // The table lists base names, so suffixes are taken off before comparing. For "addo." the
        // dot goes first, then "addo" matches "add" plus the overflow letter. The word should then
        // have been decoded by name, so the result is -1.
        std::string_view name = strict.Mnemonic;
        if (name.ends_with(".")) name.remove_suffix(1);
        for (const PpcDecoderRow& row : PpcDecoderRows()) {
            // Placeholder rows name no real instruction and must not count as a match.
            if (row.Form == PpcOperandForm::Placeholder) continue;
            std::string_view named = row.Mnemonic;
            if (name == named || (name.size() == named.size() + 1 && name.starts_with(named) && name.back() == 'o'))
                return -1;
        }
        return kUnnamedInstructions;
    }
    // Only the wider dialect set knows this word, so the row applies whatever the decoder printed.
    if (!reference.Mnemonic.empty()) return kOtherDialects;
    // Binutils names the word in neither mode. A real name from the decoder is put down to ignored
    // reserved bits; a placeholder gets no row.
    return IsDecoderPlaceholder(ours) ? -1 : static_cast<int>(kReservedBits);
}

}  // namespace recomp::test
