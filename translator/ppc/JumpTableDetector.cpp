/*
 * Works out where a PowerPC bctr can go by searching backwards from it through instructions in
 * address order. TryRecognize finds the mtctr, the load that fed it, the table's address and the
 * highest index, then reads the table from the image and validates its entries.
 * TryRecognizeLinkRelativeBranch handles targets computed without a table, by evaluating the moved
 * register as a link address plus a stride times an index. The searches follow instruction order
 * rather than control flow and have a limited reach; a step that finds nothing ends the
 * recognition with an empty result.
 */
#include "ppc/JumpTableDetector.h"

#include <algorithm>

#include "core/Text.h"
#include "ppc/PpcRegisterEffects.h"

namespace recomp {

namespace {

using Detector = JumpTableDetector;

// Null both when the operand is missing and when it is of another kind, so one test covers
// malformed and unexpected forms.
const PpcRegisterOperand* RegisterAt(const PpcInstruction& instruction, size_t index) {
    const PpcOperand* operand = instruction.Operands().At(index);
    return operand ? operand->As<PpcRegisterOperand>() : nullptr;
}

bool IsRegisterNamed(const PpcInstruction& instruction, size_t index, std::string_view name) {
    const PpcRegisterOperand* reg = RegisterAt(instruction, index);
    return reg != nullptr && EqualsIgnoreCase(reg->Name, name);
}

// Operands beyond count are allowed. Once this holds, RegisterAt for the first count indices can
// be dereferenced without a null test, which several callers do.
bool AllRegisters(const PpcInstruction& instruction, size_t count) {
    if (instruction.Operands().size() < count) return false;
    for (size_t i = 0; i < count; ++i)
        if (RegisterAt(instruction, i) == nullptr) return false;
    return true;
}

// Positions from - 1 down to from - limit, never below 0.
template <typename Visit>
int SearchBack(int from, int limit, Visit visit) {
    // Position `from` is excluded, so a caller can pass a definition's own position to look for
    // what preceded it. With from 10 and limit 3 the visits are 9, 8 and 7.
    for (int position = from - 1; position >= 0 && position >= from - limit; --position)
        if (visit(position)) return position;
    return -1;
}

struct DisplacementLoad {
    int Position;
    int32_t Offset;
};

// The first "lwz X, d(P)" before from.
std::optional<DisplacementLoad> TryFindRegisterDisplacementLoadBefore(const JumpTableView& view, int from,
                                                                      std::string_view x, std::string_view p) {
    int32_t offset = 0;
    int position = SearchBack(from, Detector::kSearchLimit, [&](int i) {
        const PpcInstruction& instruction = view.At(i);
        if (instruction.Mnemonic() != "lwz" || !IsRegisterNamed(instruction, 0, x)) return false;
        const PpcOperand* second = instruction.Operands().At(1);
        const auto* displacement = second ? second->As<PpcDisplacementOperand>() : nullptr;
        if (displacement == nullptr || !EqualsIgnoreCase(displacement->BaseRegister, p)) return false;
        offset = displacement->Offset;
        return true;
    });
    if (position < 0) return std::nullopt;
    return DisplacementLoad{position, offset};
}

int TryFindMflrBefore(const JumpTableView& view, int from, std::string_view p) {
    return SearchBack(from, Detector::kSearchLimit, [&](int i) {
        const PpcInstruction& instruction = view.At(i);
        return instruction.Mnemonic() == "mflr" && IsRegisterNamed(instruction, 0, p);
    });
}

// The return address of the nearest linking branch before from.
std::optional<uint32_t> TryFindLinkCallBefore(const JumpTableView& view, int from) {
    int position = SearchBack(from, Detector::kSearchLimit, [&](int i) { return view.At(i).IsLinkBranch(); });
    if (position < 0) return std::nullopt;
    // A linking branch leaves the address of the next instruction in lr, so its end address is the
    // value that an mflr after the call reads.
    return view.At(position).EndAddress();
}

// "op P, P, imm": the immediate, or nullopt.
std::optional<int32_t> SelfImmediate(const PpcInstruction& instruction, std::string_view mnemonic, std::string_view p) {
    // Both leading operands must be P because the sequences looked for update the register in
    // place: for r30, "addi r30, r30, 8" gives 8 and "addi r30, r31, 8" gives nothing.
    if (instruction.Mnemonic() != mnemonic || !IsRegisterNamed(instruction, 0, p) || !IsRegisterNamed(instruction, 1, p))
        return std::nullopt;
    const PpcOperand* third = instruction.Operands().At(2);
    const auto* immediate = third ? third->As<PpcImmediateOperand>() : nullptr;
    if (immediate == nullptr) return std::nullopt;
    return immediate->Value;
}

// Whether the instruction writes the register, as far as a definition chain must know:
// the word's fields decide, except that a named extended form of primary 31 writes only
// its first operand (and an update form its base too). The word's test alone counts every
// such form as writing its A field, so an "add rD, rA, rB" would seem to write rA.
bool WritesGpr(const PpcInstruction& instruction, int32_t reg) {
    // The word's test comes first and the mnemonic checks below can only turn its yes into a no,
    // so they never report a write that the word denies.
    if (!Detector::DefinesGpr(instruction, reg)) return false;
    if ((instruction.Word() >> 26) != 31) return true;
    std::string_view mnemonic = instruction.Mnemonic();
    // Placeholders and the string loads keep the word's answer.
    if (mnemonic.starts_with("xo_") || mnemonic.starts_with("lsw")) return true;
    auto isOperand = [&](size_t index) {
        const PpcRegisterOperand* operand = RegisterAt(instruction, index);
        return operand != nullptr && operand->Number == reg;
    };
    // Indexed update forms such as lwzux write the effective address back to their base register,
    // which is operand 1.
    const bool update = mnemonic.ends_with("ux");
    // A store reads operand 0, the value being stored, so the base of an update form is the one
    // register it can write.
    if (mnemonic.starts_with("st")) return update && isOperand(1);
    if (update) return isOperand(0) || isOperand(1);
    // Compares, moves to special registers, cache operations and traps only read their general
    // registers, even when one stands first.
    for (std::string_view prefix : {"cmp", "mt", "dcb", "icb", "tw"})
        if (mnemonic.starts_with(prefix)) return false;
    return isOperand(0);
}

// The nearest instruction before `from` that writes P.
int FindWriterBefore(const JumpTableView& view, int from, const PpcRegisterOperand& p) {
    // The result -1 means no writer within the search limit; an earlier one may still exist
    // farther back.
    return SearchBack(from, Detector::kSearchLimit, [&](int i) { return WritesGpr(view.At(i), p.Number); });
}

// "lwzx Rt, Rb, Ri" with three register operands.
bool IsTableLoad(const PpcInstruction& instruction, std::string_view target) {
    return instruction.Mnemonic() == "lwzx" && AllRegisters(instruction, 3) && IsRegisterNamed(instruction, 0, target);
}

// A register's value as the definitions before a position make it: Constant (which holds
// the link value when HasLink) plus Coefficient times one unknown index, the value of
// register IndexRegister as written at IndexDefinition (-1: on entry).
struct LinearValue {
    bool HasLink = false;
    uint32_t Constant = 0;
    // Zero means the value has no unknown part, and the two index fields then carry no meaning.
    uint32_t Coefficient = 0;
    int32_t IndexRegister = -1;
    int IndexDefinition = -1;
};

// Bounds the recursion of EvaluateLinear, in which an add follows two operands. Depths 0 to 8 are
// evaluated and anything deeper gives up.
constexpr int kLinearDepth = 8;

// Adds two values modulo 2^32, as the registers do. A sum of two link addresses, or of two
// different unknowns, does not fit the form and gives nullopt. Link 0x1000 plus (8 + 16 * r4)
// becomes 0x1008 + 16 * r4, and r4 plus r4 from the same definition becomes 2 * r4.
std::optional<LinearValue> Combine(const LinearValue& a, const LinearValue& b) {
    if (a.HasLink && b.HasLink) return std::nullopt;
    LinearValue sum{a.HasLink || b.HasLink, a.Constant + b.Constant, a.Coefficient + b.Coefficient,
                    a.Coefficient != 0 ? a.IndexRegister : b.IndexRegister,
                    a.Coefficient != 0 ? a.IndexDefinition : b.IndexDefinition};
    // The same register number is not enough: if it was written between the two uses, it held two
    // different values, and the definition positions tell them apart.
    if (a.Coefficient != 0 && b.Coefficient != 0 &&
        (a.IndexRegister != b.IndexRegister || a.IndexDefinition != b.IndexDefinition))
        return std::nullopt;  // two different unknowns
    return sum;
}

// The lr value an "mflr" at `position` reads: the return address of the nearest linking
// branch before it, when nothing else wrote lr between.
std::optional<uint32_t> LinkValueAt(const JumpTableView& view, int position) {
    // Every mtspr ends the search as a possible lr write, because the special register it names is
    // not examined here.
    int writer = SearchBack(position, Detector::kSearchLimit, [&](int i) {
        const PpcInstruction& instruction = view.At(i);
        return instruction.IsLinkBranch() || instruction.Mnemonic() == "mtlr" || instruction.Mnemonic() == "mtspr";
    });
    if (writer < 0 || !view.At(writer).IsLinkBranch()) return std::nullopt;
    return view.At(writer).EndAddress();
}

// A missing operand or one of another kind gives nullopt rather than zero, which would pass for a
// real immediate.
std::optional<int32_t> ImmediateAt(const PpcInstruction& instruction, size_t index) {
    const PpcOperand* operand = instruction.Operands().At(index);
    const auto* immediate = operand ? operand->As<PpcImmediateOperand>() : nullptr;
    if (immediate == nullptr) return std::nullopt;
    return immediate->Value;
}

// Finds the register's nearest writer and evaluates that instruction's sources as they stood
// before it, by recursing from the writer's position. For a call returning to 0x2000, then "mflr
// r12", "rlwinm r11, r3, 4, 0, 27" and "add r12, r12, r11", the add combines link 0x2000 with 16 *
// r3, giving Constant 0x2000 and Coefficient 16.
std::optional<LinearValue> EvaluateLinear(const JumpTableView& view, int from, const PpcRegisterOperand& reg,
                                          int depth) {
    if (depth > kLinearDepth) return std::nullopt;
    int writer = FindWriterBefore(view, from, reg);
    // With no writer in reach the register itself becomes the unknown, taken once, so the
    // instructions that use it can still be expressed.
    if (writer < 0) return LinearValue{false, 0, 1, reg.Number, -1};
    const PpcInstruction& definition = view.At(writer);
    // A register written other than as the first operand, such as the base of an update form, gets
    // a value that none of the cases below describes.
    if (!IsRegisterNamed(definition, 0, reg.Name)) return std::nullopt;
    std::string_view mnemonic = definition.Mnemonic();
    const PpcRegisterOperand* source = RegisterAt(definition, 1);
    if (mnemonic == "mflr") {
        std::optional<uint32_t> link = LinkValueAt(view, writer);
        if (!link) return std::nullopt;
        return LinearValue{true, *link};
    }
    if (mnemonic == "add" && AllRegisters(definition, 3)) {
        auto a = EvaluateLinear(view, writer, *source, depth + 1);
        // The second operand is evaluated only if the first succeeded, so the test of b covers
        // both.
        auto b = a ? EvaluateLinear(view, writer, *RegisterAt(definition, 2), depth + 1) : std::nullopt;
        if (!b) return std::nullopt;
        return Combine(*a, *b);
    }
    // Scalings of the index: a shift left ("slwi", an rlwinm keeping every shifted bit) or
    // a multiply by a constant.
    std::optional<uint32_t> factor;
    if (mnemonic == "rlwinm" && definition.Operands().size() == 5 && source != nullptr) {
        auto shift = ImmediateAt(definition, 2), begin = ImmediateAt(definition, 3), end = ImmediateAt(definition, 4);
        // The mask must drop only the bits shifted out at the top, or the result would not be a
        // plain multiple: a shift of 3 needs a mask from 0 to 28 and gives the factor 8.
        if (shift && begin && end && *begin == 0 && *end == 31 - *shift) factor = uint32_t{1} << *shift;
    } else if (mnemonic == "mulli" && source != nullptr) {
        if (auto immediate = ImmediateAt(definition, 2)) factor = static_cast<uint32_t>(*immediate);
    }
    if (factor) {
        auto scaled = EvaluateLinear(view, writer, *source, depth + 1);
        // A multiplied link address no longer fits the form, whose link part is always taken
        // exactly once.
        if (!scaled || scaled->HasLink) return std::nullopt;
        // Scaling covers the constant as well as the index: (r3 + 2) shifted left by 2 is 4 * r3 +
        // 8.
        scaled->Constant *= *factor;
        scaled->Coefficient *= *factor;
        return scaled;
    }
    // In an addi, a source field of 0 means the literal zero and not the contents of r0, so
    // following r0 back would give a wrong sum. Such an addi ends up as an unknown below.
    if (mnemonic == "addi" && source != nullptr && source->Number != 0) {
        auto immediate = ImmediateAt(definition, 2);
        auto base = immediate ? EvaluateLinear(view, writer, *source, depth + 1) : std::nullopt;
        if (!base) return std::nullopt;
        base->Constant += static_cast<uint32_t>(*immediate);
        return base;
    }
    // Any other write makes the register an unknown of its own.
    return LinearValue{false, 0, 1, reg.Number, writer};
}

}  // namespace

// The instructions must already be in ascending address order, since PositionOf uses a binary
// search. The view holds plain pointers, so the instructions must outlive it.
JumpTableView::JumpTableView(std::vector<const PpcInstruction*> ordered) : ordered_(std::move(ordered)) {}

// Only the exact start address of an instruction matches; a gap or an address inside an
// instruction gives -1.
int JumpTableView::PositionOf(uint32_t address) const {
    auto it = std::lower_bound(ordered_.begin(), ordered_.end(), address,
                               [](const PpcInstruction* instruction, uint32_t a) { return instruction->Address() < a; });
    if (it == ordered_.end() || (*it)->Address() != address) return -1;
    return static_cast<int>(it - ordered_.begin());
}

// Returns the distinct case targets in the order the table first names them, or null as soon as
// any step fails, so a caller never gets part of a table.
std::shared_ptr<const std::vector<uint32_t>> JumpTableDetector::TryRecognize(const JumpTableView& view,
                                                                             uint32_t bctrAddress,
                                                                             uint32_t functionStart,
                                                                             uint32_t functionLimit,
                                                                             const ProgramImage& image) {
    int bctr = view.PositionOf(bctrAddress);
    if (bctr < 0) return nullptr;
    int move = FindPrevious(view, bctr, "mtctr", kMoveSearchLimit);
    if (move < 0) return nullptr;
    const PpcRegisterOperand* moved = RegisterAt(view.At(move), 0);
    if (moved == nullptr) return nullptr;

    int load = FindPreviousLoad(view, move, *moved);
    // FindPreviousLoad has already checked operand 0, so it can be dereferenced. Passing the load
    // its own target name leaves only the form to test: an lwz, which that search also returns, is
    // turned away here because it has no index register.
    if (load < 0 || !IsTableLoad(view.At(load), RegisterAt(view.At(load), 0)->Name)) return nullptr;
    // The chain went through the relative add when the load is not the moved register's
    // own last write.
    const bool relative = FindWriterBefore(view, move, *moved) != load;
    const PpcInstruction& loadInstruction = view.At(load);
    std::string_view base = RegisterAt(loadInstruction, 1)->Name;
    const PpcRegisterOperand& index = *RegisterAt(loadInstruction, 2);

    // The base is either built in registers by lis and addi, or loaded from a word that is itself
    // addressed relative to a call's return address. Only the second way needs the image.
    std::optional<uint32_t> tableBase = TryResolveLisAddiConstant(view, load, base);
    if (!tableBase) tableBase = TryResolvePcRelativeLoadedConstant(view, load, base, image);
    if (!tableBase) return nullptr;

    std::optional<uint32_t> bound = TryFindUpperBound(view, load, index.Number);
    // Without a bound the table's length is unknown, so nothing is read. The cap limits the loop
    // below to kMaxBound + 1 entries.
    if (!bound || *bound > kMaxBound) return nullptr;

    std::vector<uint32_t> targets;
    // The bound is the last valid index, not a count: a bound of 3 with the table at 0x8000 reads
    // the words at 0x8000, 0x8004, 0x8008 and 0x800C.
    for (uint32_t k = 0; k <= *bound; ++k) {
        std::optional<uint32_t> entry = TryReadWord(image, *tableBase + 4 * k);
        if (!entry) return nullptr;
        // Relative entries are offsets from the table, and the unsigned sum wraps so that negative
        // ones work: 0x8200 plus 0xFFFFFF00 is 0x8100.
        uint32_t caseTarget = relative ? *tableBase + *entry : *entry;
        // A target outside the view is still accepted when it is word aligned and inside the
        // function's range, since a case block reached only through this table need not be in the
        // view yet. A single implausible entry rejects the whole table, as it suggests a wrong
        // base or bound.
        bool accepted = view.Contains(caseTarget) ||
                        (caseTarget >= functionStart && caseTarget < functionLimit && caseTarget % 4 == 0);
        if (!accepted) return nullptr;
        // Cases often share a block, so repeats are dropped; a target's place in the result is
        // therefore not its case number.
        if (std::find(targets.begin(), targets.end(), caseTarget) == targets.end()) targets.push_back(caseTarget);
    }
    if (targets.empty()) return nullptr;
    return std::make_shared<const std::vector<uint32_t>>(std::move(targets));
}

// Covers branches into equal-sized blocks of code, where the target is a call's return address
// plus a constant plus index times block size. The result holds the address for index 0 and the
// stride; no upper bound for the index is looked for.
std::optional<JumpTableDetector::LinkRelativeBranch> JumpTableDetector::TryRecognizeLinkRelativeBranch(
    const JumpTableView& view, uint32_t bctrAddress) {
    int bctr = view.PositionOf(bctrAddress);
    if (bctr < 0) return std::nullopt;
    int move = FindPrevious(view, bctr, "mtctr", kMoveSearchLimit);
    if (move < 0) return std::nullopt;
    const PpcRegisterOperand* moved = RegisterAt(view.At(move), 0);
    if (moved == nullptr) return std::nullopt;
    std::optional<LinearValue> value = EvaluateLinear(view, move, *moved, 0);
    // Blocks of instructions: a stride of whole words, and smaller than any function.
    if (!value || !value->HasLink || value->Coefficient == 0 || value->Coefficient % 4 != 0 ||
        value->Coefficient >= 0x10000)
        return std::nullopt;
    return LinkRelativeBranch{value->Constant, value->Coefficient};
}

int JumpTableDetector::FindPrevious(const JumpTableView& view, int from, std::string_view mnemonic, int maxDistance) {
    return SearchBack(from, maxDistance, [&](int i) { return view.At(i).Mnemonic() == mnemonic; });
}

int JumpTableDetector::FindPreviousLoad(const JumpTableView& view, int from, const PpcRegisterOperand& reg) {
    // The value moved to ctr is made from the load's result: follow the register's
    // definitions back, not its name, or an earlier table's load into the same register
    // (while the real one loaded another and an add moved the sum) would be taken.
    int writer = FindWriterBefore(view, from, reg);
    // A register changed only as an update form's base does not hold a loaded value, so the writer
    // must name it as operand 0.
    if (writer < 0 || !IsRegisterNamed(view.At(writer), 0, reg.Name)) return -1;
    const PpcInstruction& definition = view.At(writer);
    if (definition.Mnemonic() == "lwzx" || definition.Mnemonic() == "lwz") return writer;
    // The relative form adds the table base to the loaded entry: "add Rd, Rt, Rb" where
    // Rt comes from "lwzx Rt, Rb, Ri" and Rb is not written between the load and the add.
    if (definition.Mnemonic() != "add" || !AllRegisters(definition, 3)) return -1;
    // The operands of an add can stand in either order, so each is tried as the loaded entry with
    // the other as the table base.
    for (size_t order = 1; order <= 2; ++order) {
        const PpcRegisterOperand& loaded = *RegisterAt(definition, order);
        const PpcRegisterOperand& base = *RegisterAt(definition, order == 1 ? 2 : 1);
        int load = FindWriterBefore(view, writer, loaded);
        if (load < 0 || !IsTableLoad(view.At(load), loaded.Name) || !IsRegisterNamed(view.At(load), 1, base.Name))
            continue;
        int baseWriter = FindWriterBefore(view, writer, base);
        // The base's last write must precede the load, or the add would use another base than the
        // load did. A baseWriter of -1, no write in reach, passes too.
        if (baseWriter < load) return load;
    }
    return -1;
}

// Rebuilds an address made by lis and an optional addi, following the register name backwards. For
// "lis r11, 0x8201" and "addi r10, r11, -0x100", the search for r10 takes 0xFFFFFF00 from the addi
// and switches to r11; the lis then gives 0x82010000 + 0xFFFFFF00 = 0x8200FF00.
std::optional<uint32_t> JumpTableDetector::TryResolveLisAddiConstant(const JumpTableView& view, int from,
                                                                     std::string_view reg) {
    std::string_view tracked = reg;
    uint32_t low = 0;
    bool lowTaken = false;
    std::optional<uint32_t> value;
    SearchBack(from, kSearchLimit, [&](int i) {
        const PpcInstruction& instruction = view.At(i);
        if (!IsRegisterNamed(instruction, 0, tracked)) return false;
        const PpcOperand* second = instruction.Operands().At(1);
        if (instruction.Mnemonic() == "addi" && !lowTaken) {
            const PpcOperand* third = instruction.Operands().At(2);
            const auto* source = second ? second->As<PpcRegisterOperand>() : nullptr;
            const auto* immediate = third ? third->As<PpcImmediateOperand>() : nullptr;
            if (source == nullptr || immediate == nullptr) return false;
            // The processor sign-extends the immediate of addi, so a low half of 0x8000 or more
            // subtracts, and the lis half is then one higher than the upper half of the final
            // address.
            low = static_cast<uint32_t>(static_cast<int16_t>(immediate->Value & 0xFFFF));
            tracked = source->Name;
            lowTaken = true;
            return false;
        }
        if (instruction.Mnemonic() == "lis") {
            const auto* immediate = second ? second->As<PpcImmediateOperand>() : nullptr;
            if (immediate == nullptr) return false;
            // The unsigned cast makes the signed and unsigned spellings of the immediate agree:
            // -0x7DFF and 0x8201 both shift to 0x82010000.
            value = (static_cast<uint32_t>(immediate->Value) << 16) + low;
            return true;
        }
        return false;
    });
    return value;
}

// Handles "lwz reg, d(P)" where P holds an address derived from a call's return address: the
// table's address is the image word at P + d. When P cannot be resolved or the word cannot be
// read, the search goes on to an earlier load of reg.
std::optional<uint32_t> JumpTableDetector::TryResolvePcRelativeLoadedConstant(const JumpTableView& view, int from,
                                                                              std::string_view reg,
                                                                              const ProgramImage& image) {
    std::optional<uint32_t> value;
    SearchBack(from, kSearchLimit, [&](int i) {
        const PpcInstruction& instruction = view.At(i);
        if (instruction.Mnemonic() != "lwz" || !IsRegisterNamed(instruction, 0, reg)) return false;
        const PpcOperand* second = instruction.Operands().At(1);
        const auto* displacement = second ? second->As<PpcDisplacementOperand>() : nullptr;
        if (displacement == nullptr) return false;
        std::optional<uint32_t> pic = TryResolvePicBaseRegister(view, i, displacement->BaseRegister, image);
        if (!pic) return false;
        value = TryReadWord(image, *pic + static_cast<uint32_t>(displacement->Offset));
        return value.has_value();
    });
    return value;
}

// Resolves a register set up from the link value, in one of two shapes: an addis and addi pair, or
// an added word loaded from near the call. For the second, a call returning to 0x1000, "mflr P",
// "lwz X, 0x10(P)" and "add P, P, X", with the image word at 0x1010 being 0x7000, gives 0x8000.
std::optional<uint32_t> JumpTableDetector::TryResolvePicBaseRegister(const JumpTableView& view, int from,
                                                                     std::string_view reg,
                                                                     const ProgramImage& image) {
    std::optional<uint32_t> value;
    SearchBack(from, kSearchLimit, [&](int i) {
        const PpcInstruction& add = view.At(i);
        if (add.Mnemonic() == "addi") {
            value = TryResolveAddisAddiPicBase(view, i, reg);
            return value.has_value();
        }
        if (add.Mnemonic() != "add" || !AllRegisters(add, 3) || !IsRegisterNamed(add, 0, reg)) return false;
        std::string_view x;
        // P may be either source of the add; the other source is the register that must have
        // received the loaded offset.
        if (IsRegisterNamed(add, 1, reg))
            x = RegisterAt(add, 2)->Name;
        else if (IsRegisterNamed(add, 2, reg))
            x = RegisterAt(add, 1)->Name;
        else
            return false;
        std::optional<DisplacementLoad> load = TryFindRegisterDisplacementLoadBefore(view, i, x, reg);
        if (!load) return false;
        // Each search starts from the position the previous one found, which enforces the order
        // call, mflr, lwz, add.
        int mflr = TryFindMflrBefore(view, load->Position, reg);
        if (mflr < 0) return false;
        std::optional<uint32_t> returnAddress = TryFindLinkCallBefore(view, mflr);
        if (!returnAddress) return false;
        std::optional<uint32_t> word = TryReadWord(image, *returnAddress + static_cast<uint32_t>(load->Offset));
        if (!word) return false;
        value = *returnAddress + *word;
        return true;
    });
    return value;
}

// Resolves "mflr P", "addis P, P, hi", "addi P, P, lo" after a call. Each step must be the nearest
// earlier write of P, so another write in between makes it fail. A return address of 0x2000 with
// hi 1 and lo -0x10 gives 0x2000 + 0x10000 - 0x10 = 0x11FF0.
std::optional<uint32_t> JumpTableDetector::TryResolveAddisAddiPicBase(const JumpTableView& view, int addi,
                                                                      std::string_view reg) {
    const PpcInstruction& low = view.At(addi);
    std::optional<int32_t> lo = SelfImmediate(low, "addi", reg);
    if (!lo) return std::nullopt;
    const PpcRegisterOperand& p = *RegisterAt(low, 0);
    int addis = FindWriterBefore(view, addi, p);
    if (addis < 0) return std::nullopt;
    std::optional<int32_t> hi = SelfImmediate(view.At(addis), "addis", reg);
    if (!hi) return std::nullopt;
    int mflr = FindWriterBefore(view, addis, p);
    if (mflr < 0 || view.At(mflr).Mnemonic() != "mflr" || !IsRegisterNamed(view.At(mflr), 0, reg)) return std::nullopt;
    std::optional<uint32_t> returnAddress = TryFindLinkCallBefore(view, mflr);
    if (!returnAddress) return std::nullopt;
    return *returnAddress + (static_cast<uint32_t>(*hi) << 16) +
           static_cast<uint32_t>(static_cast<int16_t>(*lo & 0xFFFF));
}

// Looks for the highest index the table is read with, in order of preference: a compare of the
// index, a mask on it, then a nearby compare on cr0. For "cmplwi r3, 5", "bgt", "rlwinm r0, r3, 2,
// 0, 29" and a load indexed by r0, tracking moves from r0 to r3 at the rlwinm and the compare then
// gives 5, so six entries.
std::optional<uint32_t> JumpTableDetector::TryFindUpperBound(const JumpTableView& view, int load,
                                                             int32_t indexRegister) {
    int32_t tracked = indexRegister;
    std::optional<uint32_t> bound;
    std::optional<uint32_t> masked;
    for (int i = load - 1; i >= 0 && i >= load - kSearchLimit; --i) {
        const PpcInstruction& instruction = view.At(i);
        if (auto compare = TryGetCompareImmediate(instruction)) {
            // A compare that only picks out one case says nothing about the range, so the walk
            // continues past it to the range check.
            if (compare->Register == tracked && !SelectsASingleCase(view, i, load))
                return static_cast<uint32_t>(compare->Immediate);
            continue;
        }
        // A call may change the volatile registers, so the tracked register before it need not
        // hold the same value.
        if (instruction.IsLinkBranch()) break;
        if (!DefinesGpr(instruction, tracked)) continue;
        const PpcRegisterOperand* destination = RegisterAt(instruction, 0);
        const PpcRegisterOperand* source = RegisterAt(instruction, 1);
        if (IsIndexDerivation(instruction) && destination != nullptr && destination->Number == tracked &&
            source != nullptr) {
            // All masks on the chain apply to the same index, so the smallest limit holds. It is
            // only a fallback, since a compare found farther back returns at once.
            if (auto limit = TryGetMaskBound(instruction); limit && (!masked || *limit < *masked)) masked = limit;
            tracked = source->Number;
            continue;
        }
        break;
    }
    // No compare of the index: a switch over every value of a few bits ("switch (x & 7)")
    // needs none, the mask bounds it.
    if (masked) return masked;
    // Tracking lost the index: take the nearest plausible compare on cr0.
    SearchBack(load, kSearchLimit, [&](int i) {
        const PpcInstruction& instruction = view.At(i);
        const PpcOperand* first = instruction.Operands().At(0);
        // A compare that names a condition field is passed over; one written without a field sets
        // cr0.
        if (first != nullptr && first->Is<PpcConditionRegisterOperand>()) return false;
        auto compare = TryGetCompareImmediate(instruction);
        // The cast turns a negative immediate into a huge number, so the limit rejects it along
        // with large positive ones.
        if (!compare || static_cast<uint32_t>(compare->Immediate) > kMaxBound) return false;
        bound = static_cast<uint32_t>(compare->Immediate);
        return true;
    });
    return bound;
}

// Looks at the first conditional branch after the compare that reads its condition field. After
// "cmplwi r3, 9", a beq has bi 2 and the answer is true, so 9 is no bound; a bgt on cr6 has bi 25,
// which is field 6 and bit 1, and the answer is false. With no such branch before the load the
// compare stays usable.
bool JumpTableDetector::SelectsASingleCase(const JumpTableView& view, int compare, int load) {
    // The compares of the immediate forms keep their field in bits 6-8 (crfD).
    const uint32_t field = (view.At(compare).Word() >> 23) & 7;
    for (int i = compare + 1; i < load; ++i) {
        const uint32_t word = view.At(i).Word();
        const uint32_t opcode = word >> 26, extended = (word >> 1) & 0x3FF;
        // Primary opcode 16 is the conditional branch to an address; 19 with 16 or 528 is the one
        // through lr or ctr.
        const bool conditional = opcode == 16 || (opcode == 19 && (extended == 16 || extended == 528));
        const uint32_t bo = (word >> 21) & 31, bi = (word >> 16) & 31;
        // A set 0x10 bit in bo means the branch ignores the condition, so its bi field says
        // nothing about the compare.
        if (!conditional || (bo & 0x10) != 0 || bi / 4 != field) continue;
        return bi % 4 != 1;  // the bound's test is "greater than"
    }
    return false;
}

std::optional<JumpTableDetector::CompareImmediate> JumpTableDetector::TryGetCompareImmediate(
    const PpcInstruction& instruction) {
    if (instruction.Mnemonic() != "cmplwi" && instruction.Mnemonic() != "cmpwi") return std::nullopt;
    size_t next = 0;
    const PpcOperand* first = instruction.Operands().At(0);
    // The condition field is an optional leading operand: "cmplwi cr6, r3, 5" has its register at
    // index 1, "cmplwi r3, 5" at index 0.
    if (first != nullptr && first->Is<PpcConditionRegisterOperand>()) next = 1;
    const PpcRegisterOperand* reg = RegisterAt(instruction, next);
    const PpcOperand* immediateOperand = instruction.Operands().At(next + 1);
    const auto* immediate = immediateOperand ? immediateOperand->As<PpcImmediateOperand>() : nullptr;
    if (reg == nullptr || immediate == nullptr) return std::nullopt;
    return CompareImmediate{reg->Number, immediate->Value};
}

// Gives the largest index a masking rlwinm lets through, in units of its source before the shift.
// "rlwinm r0, r3, 2, 27, 29" keeps 32 - 27 - 2 = 3 bits of r3, so the limit is 7.
std::optional<uint32_t> JumpTableDetector::TryGetMaskBound(const PpcInstruction& instruction) {
    if (!IsIndexDerivation(instruction) || instruction.Mnemonic() != "rlwinm") return std::nullopt;
    // IsIndexDerivation has already established five operands and an immediate shift, so neither
    // needs a test here.
    const int32_t shift = instruction.Operands()[2].As<PpcImmediateOperand>()->Value;
    const auto* maskBegin = instruction.Operands()[3].As<PpcImmediateOperand>();
    // A mask beginning at bit 0 clears nothing at the top and gives no limit. The two range tests
    // also keep the bit count below between 1 and 31, which the 32-bit shift requires.
    if (maskBegin == nullptr || maskBegin->Value <= 0 || maskBegin->Value > 31 - shift) return std::nullopt;
    // The source's low 32 - mb - sh bits survive: that many bits of index.
    return (uint32_t{1} << (32 - maskBegin->Value - shift)) - 1;
}

// Accepts the instructions through which an index can be followed back to its source: copies, sign
// extensions, and left shifts with or without a mask. The mask must end at 31 - shift so that the
// source's low bits all survive; a right shift by 2, "rlwinm r0, r3, 30, 2, 31", fails because 31
// is not 31 - 30.
bool JumpTableDetector::IsIndexDerivation(const PpcInstruction& instruction) {
    std::string_view mnemonic = instruction.Mnemonic();
    if (mnemonic == "mr" || mnemonic == "extsb" || mnemonic == "extsh") return instruction.Operands().size() >= 2;
    if (mnemonic != "rlwinm" || instruction.Operands().size() != 5) return false;
    const auto* shift = instruction.Operands()[2].As<PpcImmediateOperand>();
    const auto* maskEnd = instruction.Operands()[4].As<PpcImmediateOperand>();
    return shift != nullptr && maskEnd != nullptr && maskEnd->Value == 31 - shift->Value;
}

bool JumpTableDetector::DefinesGpr(const PpcInstruction& instruction, int32_t reg) {
    // From the word's fields for every primary opcode: a mnemonic test would miss the
    // placeholders that stand for real integer instructions and the string loads.
    return PpcRegisterEffects::MayWriteGpr(instruction.Word(), reg);
}

// Addresses reaching this point come from wrapping arithmetic on guessed operands, so all four
// bytes are checked against the image before the read and a miss becomes nullopt.
std::optional<uint32_t> JumpTableDetector::TryReadWord(const ProgramImage& image, uint32_t address) {
    if (!image.Contains(address, 4)) return std::nullopt;
    return image.ReadWord(address);
}

}  // namespace recomp
