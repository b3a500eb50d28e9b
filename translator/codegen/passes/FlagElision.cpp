/*
 * Decides which writes of condition register fields, of the carry and of the link register need no
 * code, and writes the C++ condition for branches that test a compare's operands directly.
 * PlanFlagElision starts from flag liveness, first pairs branches with their compares, then walks
 * each block backwards for dead flag writes, and finally looks for link register writes their
 * callee ignores. The function itself is not changed: the plan names instructions by block label
 * and index, so it holds only for the instruction lists it was made from.
 * BuildSuppressedInstructionMasks turns those keys into one bit vector per block, and
 * FusedConditionExpression prints a planned branch condition.
 */
#include "codegen/passes/FlagElision.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "codegen/expr/CxxExpressions.h"
#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/registers/CxxRegisterAccess.h"
#include "codegen/registers/RegisterNames.h"
#include "core/Pcre2Pattern.h"
#include "core/TranslatorError.h"
#include "ir/GuestTargetParser.h"
#include "ir/IrRegisterDataFlow.h"
#include "ir/RegisterNameUtils.h"

namespace recomp {

namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) { return IgnoreCaseEqual{}(a, b); }

// Brings an index into 0..7 even when it is negative, since % keeps the sign in C++: 9 gives 1,
// and -1 gives -1 + 8 = 7.
int32_t FieldOf(int32_t index) { return ((index % 8) + 8) % 8; }

// Only calls to these helpers may be dropped for a dead carry; another call that writes XER stays.
bool IsCarryUpdateHelper(std::string_view target) {
    static constexpr std::array<std::string_view, 3> kCarryUpdates = {"PPC_UpdateCarryAdd", "PPC_UpdateCarrySub",
                                                                       "PPC_UpdateCarryShiftRight"};
    for (std::string_view helper : kCarryUpdates)
        if (EqualsIgnoreCase(helper, target)) return true;
    return false;
}

// One half of the backward step: what the instruction sets is not needed before it. The caller
// adds the instruction's reads afterwards. With fields 0 and 2 live (0b101), a compare into field
// 0 leaves 0b100.
GuestFlagState WithoutKills(GuestFlagState live, const IrInstruction& instruction) {
    const GuestFlagState kills = GuestFlagLivenessAnalyzer::Kills(instruction);
    live.CrFields = static_cast<uint8_t>(live.CrFields & ~kills.CrFields);
    if (kills.Carry) live.Carry = false;
    return live;
}

// Tells the fusion search that a predecessor ends in something other than a plain jump or a
// fall-through, the two endings it can walk back over.
bool EndsSearch(const IrInstruction& last) {
    switch (last.KindId()) {
        case IrKind::Branch:
        case IrKind::JumpTable:
        case IrKind::IndirectJump:
        case IrKind::Return:
        case IrKind::Undefined: return true;
        default: return false;
    }
}

// Whether a name, reduced to its hardware base, is the whole CR, field f or a CR bit.
bool TouchesField(std::string_view name, int32_t field) {
    const std::string_view base = RegisterNameUtils::HardwareBase(name);
    if (EqualsIgnoreCase(base, "cr")) return true;
    if (EqualsIgnoreCase(base, fmt::format("cr{}", field))) return true;
    // The bit's number is not looked at, so a bit of another field counts as touching this one
    // too. That can only cost a fusion, never allow a wrong one.
    return base.size() >= 3 && EqualsIgnoreCase(base.substr(0, 3), "crb");
}

}  // namespace

// A target that does not parse as an address, or one with no contract, counts as using LR, so the
// write before it stays. A known callee must pass every test, including that the low four boundary
// flags are clear.
bool FlagElision::CalleeIgnoresLinkRegister(const IrCall& call, const GuestAbiContractMap& contracts) {
    uint32_t address = 0;
    if (!GuestTargetParser::TryParseAddress(call.Target(), address)) return false;
    const auto contract = contracts.find(address);
    if (contract == contracts.end()) return false;
    // A callee that may write LR may also leave through it non-locally (longjmp writes LR
    // without reading it): its caller keeps the write, and the check after the call.
    return !contract->second.ReadsLrBeforeWrite && !contract->second.MayWriteLr &&
           (static_cast<uint32_t>(contract->second.BoundaryFlags) & 0xFu) == 0;
}

// Accepts one exact text of a condition and writes the outputs only when the whole of it fits, so
// a caller's defaults survive a failure.
bool FlagElision::TryParseRawCrBitTest(std::string_view text, int32_t& field, int32_t& bit, bool& polarity) {
    static const Pcre2Pattern kPattern(
        R"(^\(\(true\) && \(\(GetCRBit\(ctx, (?<field>\d+), (?<bit>\d+)\) == (?<polarity>true|false)\)\)\)$)");
    if (text.empty()) return false;
    const std::optional<Pcre2Match> match = kPattern.Search(text);
    // By default $ in PCRE2 also matches before a final newline, so the end of the match is
    // compared with the length of the text as well.
    if (!match || match->Position() != 0 || match->End() != text.size()) return false;
    // Eighteen digits always fit in 64 bits, and because 1000 is a multiple of 8, cutting the
    // front leaves the value modulo 8 unchanged.
    const auto parse = [](std::string_view digits, uint64_t& value) {
        // Digits beyond 64 bits only matter modulo 8 for the field: keep the last few.
        if (digits.size() > 18) digits = digits.substr(digits.size() - 18);
        return std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc();
    };
    uint64_t f = 0, b = 0;
    if (!parse(*match->Group("field"), f) || !parse(*match->Group("bit"), b)) return false;
    // The bit is not reduced modulo anything, so it is judged on its full digits rather than on
    // the possibly shortened value: 002 is accepted as 2, while a 1 followed by seventeen zeros
    // and a 2 is refused here.
    std::string_view bitText = *match->Group("bit");
    while (bitText.size() > 1 && bitText.front() == '0') bitText.remove_prefix(1);
    if (bitText.size() > 1 || b > 3) return false;
    field = static_cast<int32_t>(f % 8);
    bit = static_cast<int32_t>(b);
    polarity = *match->Group("polarity") == "true";
    return true;
}

// Tries the raw bit test first and then a mnemonic on cr0 to cr7. On false the outputs hold field
// 0, bit 3 and a clear polarity.
bool FlagElision::TryParseSingleCrBitTest(const IrBranch& branch, int32_t& field, int32_t& bit, bool& mustBeSet) {
    field = 0;
    bit = 3;
    mustBeSet = false;
    if (TryParseRawCrBitTest(branch.ConditionRegister(), field, bit, mustBeSet)) return true;
    const std::string base = CxxRegisterAccess::BaseRegister(branch.ConditionRegister());
    if (base.size() != 3 || !EqualsIgnoreCase(base.substr(0, 2), "cr") || base[2] < '0' || base[2] > '7') return false;
    std::string kind = branch.Condition();
    for (char& c : kind)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    struct Test {
        std::string_view Kind;
        int32_t Bit;
        bool Set;
    };
    // Bits count from the field's first: 0 less, 1 greater, 2 equal. A negated mnemonic tests the
    // same bit for being clear, so ble on cr6 yields field 6, bit 1, mustBeSet false.
    static constexpr std::array<Test, 6> kTests = {{{"beq", 2, true},
                                                    {"bne", 2, false},
                                                    {"bgt", 1, true},
                                                    {"ble", 1, false},
                                                    {"blt", 0, true},
                                                    {"bge", 0, false}}};
    for (const Test& test : kTests) {
        if (kind != test.Kind) continue;
        field = base[2] - '0';
        bit = test.Bit;
        mustBeSet = test.Set;
        return true;
    }
    return false;
}

// Whether the search for a compare may step back over this instruction: it must neither write the
// field, which would make it the value the branch sees, nor read it, because the compare will no
// longer set it.
bool FlagElision::IsFusionTransparent(const IrInstruction& instruction, int32_t field) {
    switch (instruction.KindId()) {
        case IrKind::TracePpc:
        case IrKind::Comment: return true;
        case IrKind::SetCrField: return FieldOf(instruction.As<IrSetCrField>()->FieldIndex()) != field;
        // These are refused outright, whatever registers they list.
        case IrKind::Call:
        case IrKind::IndirectCall:
        case IrKind::IndirectJump:
        case IrKind::JumpTable:
        case IrKind::Undefined:
        case IrKind::Phi: return false;
        default: break;
    }
    bool touches = false;
    const auto visit = [&](std::string_view name) { touches = touches || TouchesField(name, field); };
    IrRegisterDataFlow::ForEachDefinition(instruction, visit);
    IrRegisterDataFlow::ForEachUse(instruction, visit);
    return !touches;
}

// The fused branch evaluates the operands where it stands, so they must still hold what the
// compare saw. After a compare of r3 with 0, adding 1 to r3 ahead of the branch would change the
// outcome. Names are matched by hardware base, so another version of the same register counts; an
// operand that is no register cannot be redefined.
bool FlagElision::RedefinesFusedOperand(const IrInstruction& instruction, const IrSetCrField& compare) {
    std::string left, right;
    const bool hasLeft = IrRegisterDataFlow::TryRegister(compare.Left(), left);
    const bool hasRight = IrRegisterDataFlow::TryRegister(compare.Right(), right);
    bool redefines = false;
    IrRegisterDataFlow::ForEachDefinition(instruction, [&](std::string_view name) {
        const std::string_view base = RegisterNameUtils::HardwareBase(name);
        if (hasLeft && EqualsIgnoreCase(base, RegisterNameUtils::HardwareBase(std::string_view(left)))) redefines = true;
        if (hasRight && EqualsIgnoreCase(base, RegisterNameUtils::HardwareBase(std::string_view(right)))) redefines = true;
    });
    return redefines;
}

// A test for a clear bit becomes the opposite comparison: bit 0 set is Less, bit 0 clear is
// GreaterOrEqual. Bit 3 has no comparison of the two operands to stand for it.
std::optional<FusedCompare> FlagElision::BuildFusedCompare(const IrSetCrField& compare, int32_t bit, bool mustBeSet,
                                                           const RepresentationEnvironment& representations) {
    FusedComparison comparison;
    switch (bit) {
        case 2: comparison = mustBeSet ? FusedComparison::Equal : FusedComparison::NotEqual; break;
        case 0: comparison = mustBeSet ? FusedComparison::Less : FusedComparison::GreaterOrEqual; break;
        case 1: comparison = mustBeSet ? FusedComparison::Greater : FusedComparison::LessOrEqual; break;
        default: return std::nullopt;
    }
    const bool isFloat = RegisterNames::IsFloatValue(compare.Left(), representations) ||
                         RegisterNames::IsFloatValue(compare.Right(), representations);
    return FusedCompare{compare.Left(), compare.Right(), compare.IsUnsigned(), isFloat, comparison};
}

// Walks back from the block's closing branch to the compare that set its field, through a chain of
// blocks where each leads only to the next. On success the compare is named by the label and index
// of the block that holds it, which need not be the branch's block.
bool FlagElision::TryPlanCompareBranchFusion(const IrFunction& function, const IrCfg& cfg, const IrBasicBlock& block,
                                             GuestFlagState liveOut, const RepresentationEnvironment& representations,
                                             FusedCompare& fused, std::string& compareLabel, int32_t& compareIndex) {
    compareIndex = -1;
    const auto& instructions = *block.Instructions();
    if (instructions.empty()) return false;
    const auto* branch = instructions.back()->As<IrBranch>();
    if (branch == nullptr) return false;
    int32_t field = 0, bit = 0;
    bool mustBeSet = false;
    if (!TryParseSingleCrBitTest(*branch, field, bit, mustBeSet) || bit == 3) return false;
    // A successor still reads the field, so the compare has to go on writing it.
    if ((liveOut.CrFields >> field) & 1u) return false;

    std::vector<const IrInstruction*> passed;
    IgnoreCaseSet visited{block.Label()};
    int32_t hops = 0;
    const IrBasicBlock* current = &block;
    // Starts just above the branch. The index is signed because a block holding nothing but the
    // branch starts at -1 and goes straight to its predecessor.
    int64_t index = static_cast<int64_t>(instructions.size()) - 2;
    const IrSetCrField* compare = nullptr;
    while (compare == nullptr) {
        const auto& list = *current->Instructions();
        for (; index >= 0; --index) {
            const IrInstruction& instruction = *list[static_cast<size_t>(index)];
            if (const auto* set = instruction.As<IrSetCrField>(); set != nullptr && FieldOf(set->FieldIndex()) == field) {
                compare = set;
                break;
            }
            if (!IsFusionTransparent(instruction, field)) return false;
            // The operands are not known until the compare is found, so the instructions passed
            // are kept and checked against it afterwards.
            passed.push_back(&instruction);
        }
        if (compare != nullptr) break;
        // The entry block can be reached from the caller, where no compare of this function has
        // run.
        if (EqualsIgnoreCase(current->Label(), function.EntryLabel())) return false;
        const std::optional<IrCfg::BlockIndex> at = cfg.IndexOf(current->Label());
        // With two or more ways in, different compares could reach the branch, and none of them
        // could stand for all.
        if (!at || cfg.PredecessorIndices(*at).size() != 1) return false;
        const IrCfg::BlockIndex predecessor = cfg.PredecessorIndices(*at).front();
        if (!visited.insert(cfg.Label(predecessor)).second) return false;
        // A predecessor with another way out could take the field to a reader elsewhere, which
        // would then miss the dropped compare.
        if (cfg.SuccessorIndices(predecessor).size() != 1) return false;
        const IrBasicBlock& previous = cfg.Block(predecessor);
        const auto& previousList = *previous.Instructions();
        if (previousList.empty() || EndsSearch(*previousList.back())) return false;
        // Skips a closing jump but not the last instruction of a block that falls through: of five
        // instructions, the search starts at index 3 when the last is a jump and at 4 otherwise.
        index = static_cast<int64_t>(previousList.size()) - (previousList.back()->Is<IrJump>() ? 2 : 1);
        current = &previous;
        // The fourth step back gives up, so the compare lies at most three blocks above the
        // branch.
        if (++hops >= 4) return false;
    }
    for (const IrInstruction* instruction : passed)
        if (RedefinesFusedOperand(*instruction, *compare)) return false;
    const std::optional<FusedCompare> built = BuildFusedCompare(*compare, bit, mustBeSet, representations);
    // A floating-point compare is fused only within the branch's own block.
    if (!built || (built->IsFloat && hops != 0)) return false;
    fused = *built;
    compareLabel = current->Label();
    compareIndex = static_cast<int32_t>(index);
    return true;
}

FlagElisionPlan FlagElision::PlanFlagElision(const IrFunction& function, const IrCfg& cfg,
                                             const RepresentationEnvironment& representations,
                                             const GuestAbiContractMap& contracts) {
    // The context only borrows the map for this call: copying the whole program's contracts
    // for every function would cost more than the analysis.
    const GuestFlagLivenessContext context(std::shared_ptr<const GuestAbiContractMap>(std::shared_ptr<void>(), &contracts));
    const GuestFlagLivenessResult liveness = GuestFlagLivenessAnalyzer::Analyze(function, cfg, context, GuestFlagState::All());
    // A missing entry stops the translation, because taking it for a dead state would drop writes
    // that are still needed.
    const auto liveOutOf = [&](const std::string& label) {
        const auto found = liveness.LiveOut.find(label);
        if (found == liveness.LiveOut.end())
            Fail(ErrorKind::BrokenInvariant, fmt::format("Flag liveness has no entry for block {}.", label));
        return found->second;
    };
    FlagElisionPlan plan;
    // Fusion is planned for all blocks before any backward walk, since a compare may sit in a
    // different block from its branch and its block must know of it when walked.
    std::set<FlagInstructionKey> fusedCompares;
    for (const IrBasicBlock& block : *function.Blocks()) {
        FusedCompare fused;
        std::string label;
        int32_t index = -1;
        if (!TryPlanCompareBranchFusion(function, cfg, block, liveOutOf(block.Label()), representations, fused, label,
                                        index))
            continue;
        plan.FusedBranches[block.Label()] = fused;
        plan.SuppressedInstructions.insert({label, index});
        fusedCompares.insert({label, index});
    }
    std::vector<int32_t> fusedHere;
    for (const IrBasicBlock& block : *function.Blocks()) {
        GuestFlagState live = liveOutOf(block.Label());
        const auto& instructions = *block.Instructions();
        // The block's fused compares, found once rather than asked of every instruction.
        fusedHere.clear();
        // Relies on the keys being ordered by label and then index: the smallest possible index
        // lands on the block's first key, and the loop runs until the label changes.
        for (auto it = fusedCompares.lower_bound({block.Label(), INT32_MIN});
             it != fusedCompares.end() && it->BlockLabel == block.Label(); ++it)
            fusedHere.push_back(it->Index);
        auto suppress = [&](size_t i) { plan.SuppressedInstructions.insert({block.Label(), static_cast<int32_t>(i)}); };
        // The decrement sits in the condition so that the unsigned index covers size - 1 down to 0
        // and an empty block is not entered.
        for (size_t i = instructions.size(); i-- > 0;) {
            const IrInstruction& instruction = *instructions[i];
            // The branch still counts as a reader in the liveness, so its compare looks live and
            // must be recognised by index. The compare is already suppressed, so its own reads are
            // left out, but its kill applies: an earlier compare into the same field is dead above
            // it.
            if (std::find(fusedHere.begin(), fusedHere.end(), static_cast<int32_t>(i)) != fusedHere.end()) {
                live = WithoutKills(live, instruction);
                continue;
            }
            // For two compares into cr0 followed by a branch on it, the branch makes the field
            // live, the second compare ends that, and the first finds its bit clear and is
            // dropped. Skipping the rest of the step matters: a dropped instruction must not keep
            // the flags it reads alive.
            if (const auto* set = instruction.As<IrSetCrField>();
                set != nullptr && ((live.CrFields >> FieldOf(set->FieldIndex())) & 1u) == 0) {
                suppress(i);
                continue;
            }
            // The call must also put its result into XER, under whatever numeric suffix; with
            // another destination the result may be wanted for itself.
            if (const auto* call = instruction.As<IrCall>(); call != nullptr && !live.Carry &&
                                                             IsCarryUpdateHelper(call->Target()) &&
                                                             !call->Destination().empty() &&
                                                             EqualsIgnoreCase(RegisterNameUtils::StripNumericSuffix(
                                                                                  std::string_view(call->Destination())),
                                                                              "xer")) {
                suppress(i);
                continue;
            }
            // Kills come before reads because one instruction may do both: an add that takes the
            // carry in and sets it again needs the carry live above it.
            live = WithoutKills(live, instruction);
            const GuestFlagState reads = GuestFlagLivenessAnalyzer::Reads(instruction, context);
            live.CrFields = static_cast<uint8_t>(live.CrFields | reads.CrFields);
            if (reads.Carry) live.Carry = true;
        }
    }
    for (const IrBasicBlock& block : *function.Blocks()) {
        const auto& instructions = *block.Instructions();
        for (size_t i = 0; i + 1 < instructions.size(); ++i) {
            const auto* assign = instructions[i]->As<IrAssign>();
            const auto* call = instructions[i + 1]->As<IrCall>();
            // Only a constant written to LR directly before the call is considered; an instruction
            // between the two leaves the write in place.
            if (assign == nullptr || call == nullptr || assign->Value().Kind() != IrValue::kConstKind) continue;
            if (!EqualsIgnoreCase(RegisterNameUtils::StripNumericSuffix(std::string_view(assign->Destination())), "lr"))
                continue;
            if (CalleeIgnoresLinkRegister(*call, contracts))
                plan.SuppressedInstructions.insert({block.Label(), static_cast<int32_t>(i)});
        }
    }
    return plan;
}

// Blocks without a suppressed instruction get no entry, so a label that is not found means that
// nothing in that block is dropped.
SuppressedInstructionMasks FlagElision::BuildSuppressedInstructionMasks(const IrFunction& function,
                                                                         const FlagElisionPlan& plan) {
    SuppressedInstructionMasks masks;
    if (plan.IsEmpty()) return masks;
    // Each block's length, looked up by label once rather than searched for each label.
    std::unordered_map<std::string_view, size_t> lengths;
    // The keys are views into the function's own labels, which outlive this map. Should a label
    // occur twice, the longer block sets the length.
    for (const IrBasicBlock& block : *function.Blocks()) {
        size_t& length = lengths[block.Label()];
        length = std::max(length, block.Instructions()->size());
    }
    for (const FlagInstructionKey& key : plan.SuppressedInstructions) {
        // A negative index would turn into a huge size in the casts below.
        if (key.Index < 0) continue;
        auto mask = masks.find(key.BlockLabel);  // labels of one function never differ in case alone
        if (mask == masks.end()) {
            size_t length = static_cast<size_t>(key.Index) + 1;
            if (auto found = lengths.find(key.BlockLabel); found != lengths.end()) length = std::max(length, found->second);
            mask = masks.emplace(key.BlockLabel, std::vector<bool>(length, false)).first;
        }
        // Keys past the mask's end extend it with false bits: index 7 on a mask of five makes it
        // eight long.
        if (mask->second.size() < static_cast<size_t>(key.Index) + 1) mask->second.resize(static_cast<size_t>(key.Index) + 1);
        mask->second[static_cast<size_t>(key.Index)] = true;
    }
    return masks;
}

std::string FlagElision::FusedConditionExpression(const FusedCompare& fused, const RepresentationEnvironment&) {
    if (!fused.IsFloat) {
        // Indexed by the value of FusedComparison, so the order here must follow the order of that
        // enumeration. Both operands are brought to 32 bits with the compare's signedness, which
        // decides the result: 0xFFFFFFFF is less than 0 when signed, but not when unsigned.
        static constexpr std::array<std::string_view, 6> kOperators = {"==", "!=", "<", ">=", ">", "<="};
        return fmt::format("({} {} {})", CxxExpressions::As32(fused.IsUnsigned, CxxExpressions::ToExpression(fused.Left)),
                           kOperators[static_cast<size_t>(fused.Comparison)],
                           CxxExpressions::As32(fused.IsUnsigned, CxxExpressions::ToExpression(fused.Right)));
    }
    const std::string l = FloatValueExpressions::ToScalarFloatExpression(fused.Left);
    const std::string r = FloatValueExpressions::ToScalarFloatExpression(fused.Right);
    // The negated forms are not written as !=, >= or <= because of NaN. An unordered compare
    // leaves less, greater and equal all clear, so a branch on a clear less bit is taken: with a
    // NaN operand !(l < r) is true, where l >= r would be false.
    switch (fused.Comparison) {
        case FusedComparison::Equal: return fmt::format("({} == {})", l, r);
        case FusedComparison::NotEqual: return fmt::format("(!({} == {}))", l, r);
        case FusedComparison::Less: return fmt::format("({} < {})", l, r);
        case FusedComparison::GreaterOrEqual: return fmt::format("(!({} < {}))", l, r);
        case FusedComparison::Greater: return fmt::format("({} > {})", l, r);
        case FusedComparison::LessOrEqual: return fmt::format("(!({} > {}))", l, r);
    }
    // Reached only with a value outside the six comparisons.
    return {};
}

}  // namespace recomp
