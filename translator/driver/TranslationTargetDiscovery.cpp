/*
 * Finds the addresses a translated function leads to, and judges whether an address can hold code.
 * Direct branches are scanned first, then constants followed through the registers for likely
 * callbacks, and last the calls of the linear IR. Each address found goes to a sink, whose false
 * answer ends the search. The text section ranges behind the address test are built on first use
 * and then shared between threads.
 */
#include "driver/TranslationTargetDiscovery.h"

#include <unordered_set>

#include <fmt/format.h>

#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/GuestTargetParser.h"
#include "ir/IrInstructions.h"
#include "ppc/PpcDecoder.h"
#include "ppc/PpcOperand.h"
#include "ppc/ProgramCounterRead.h"

namespace recomp {

namespace {

// Null stands both for a missing operand and for one of another kind, so callers need a single
// test before they use the result.
const PpcRegisterOperand* RegisterAt(const PpcInstruction& instruction, size_t index) {
    const PpcOperand* operand = instruction.Operands().At(index);
    return operand != nullptr ? operand->As<PpcRegisterOperand>() : nullptr;
}

const PpcImmediateOperand* ImmediateAt(const PpcInstruction& instruction, size_t index) {
    const PpcOperand* operand = instruction.Operands().At(index);
    return operand != nullptr ? operand->As<PpcImmediateOperand>() : nullptr;
}

// Lower case, so that the literal names looked up here, such as "r3", match however the operand
// spells them.
std::string RegisterKey(const PpcRegisterOperand& operand) { return ToLowerAscii(operand.Name); }

std::optional<uint32_t> Known(const TranslationTargetDiscovery::RegisterConstants& constants,
                              const std::string& name) {
    auto found = constants.find(name);
    return found != constants.end() ? std::optional<uint32_t>(found->second) : std::nullopt;
}

// r0 reads as 0 when it is the base of an address or immediate form.
std::optional<uint32_t> Base(const TranslationTargetDiscovery::RegisterConstants& constants,
                             const PpcRegisterOperand& operand) {
    std::string name = RegisterKey(operand);
    if (name == "r0") return 0u;
    return Known(constants, name);
}

// An unknown value has to erase the entry: leaving it would keep the constant from before the
// register was overwritten.
void SetOrForget(TranslationTargetDiscovery::RegisterConstants& constants, const std::string& name,
                 std::optional<uint32_t> value) {
    if (value)
        constants[name] = *value;
    else
        constants.erase(name);
}

// Applies the rows of the constant table; false when the instruction matches none of them.
bool TrackKnownForm(TranslationTargetDiscovery::RegisterConstants& constants, const PpcInstruction& instruction) {
    std::string_view mnemonic = instruction.Mnemonic();
    const PpcRegisterOperand* d = RegisterAt(instruction, 0);
    if (d == nullptr) return false;
    std::string destination = RegisterKey(*d);
    const PpcRegisterOperand* a = RegisterAt(instruction, 1);

    if (EqualsIgnoreCase(mnemonic, "mr") && a != nullptr) {
        SetOrForget(constants, destination, Known(constants, RegisterKey(*a)));
        return true;
    }
    // With equal sources, "or r3,r4,r4" is a plain copy of r4. Other forms return false, which
    // makes the caller forget the destination.
    if (EqualsIgnoreCase(mnemonic, "or")) {
        const PpcRegisterOperand* b = RegisterAt(instruction, 2);
        if (instruction.Operands().size() != 3 || a == nullptr || b == nullptr || !EqualsIgnoreCase(a->Name, b->Name))
            return false;
        SetOrForget(constants, destination, Known(constants, RegisterKey(*a)));
        return true;
    }
    if (mnemonic == "li" || mnemonic == "lis") {
        const PpcImmediateOperand* imm = ImmediateAt(instruction, 1);
        if (imm == nullptr) return false;
        // The cast keeps the two's complement bits: "li r3,-1" gives 0xFFFFFFFF, and "lis
        // r3,0x8001" gives 0x80010000 after the shift.
        uint32_t value = static_cast<uint32_t>(imm->Value);
        constants[destination] = mnemonic == "li" ? value : value << 16;
        return true;
    }
    if (mnemonic == "addi" || mnemonic == "addis" || mnemonic == "ori" || mnemonic == "oris") {
        const PpcImmediateOperand* imm = ImmediateAt(instruction, 2);
        if (a == nullptr || imm == nullptr) return false;
        std::optional<uint32_t> base = Base(constants, *a);
        // Unsigned arithmetic wraps, so a negative low half works: 0x80010000 from lis followed by
        // addi with -16 gives 0x8000FFF0. For ori the mask drops the upper bits of the immediate,
        // which would otherwise be set in the result.
        uint32_t value = static_cast<uint32_t>(imm->Value);
        std::optional<uint32_t> result;
        if (base) {
            if (mnemonic == "addi")
                result = *base + value;
            else if (mnemonic == "addis")
                result = *base + (value << 16);
            else if (mnemonic == "ori")
                result = *base | (value & 0xFFFFu);
            else
                result = *base | (value << 16);
        }
        // With an unknown base the result is empty and the destination is forgotten. The form
        // still counts as handled, so true is returned.
        SetOrForget(constants, destination, result);
        return true;
    }
    return false;
}

// The registers r3 to r12, both ends included, which a callee may change under the PowerPC calling
// convention.
constexpr size_t kVolatileFirst = 3;
constexpr size_t kVolatileLast = 12;

}  // namespace

// Only stores the two sources; the program is fetched through them when a query needs it.
TranslationTargetDiscovery::TranslationTargetDiscovery(DolSource dol, ImageSource image)
    : dol_(std::move(dol)), image_(std::move(image)) {}

// r3 to r10 carry the integer arguments of a PowerPC call. The spelling must stay lower case to
// match the keys of the tracked constants.
const std::vector<std::string>& TranslationTargetDiscovery::CallbackArgumentRegisters() {
    static const std::vector<std::string> registers = {"r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10"};
    return registers;
}

// Includes the callback guesses, unlike DiscoverDirectTargets. Addresses come out once each, in
// the order they were first found; this sink never stops the search.
std::vector<uint32_t> TranslationTargetDiscovery::DiscoverDiscoveryTranslationTargets(
    const FunctionDiscoveryResult& result) const {
    std::vector<uint32_t> targets;
    std::span<const PpcInstruction> instructions;
    // Without instructions the span stays empty, and only the calls of the linear IR yield
    // targets.
    if (result.Instructions) instructions = *result.Instructions;
    DiscoverTranslationTargetsCore(instructions, result.LinearIr, [&](uint32_t address) {
        targets.push_back(address);
        return true;
    });
    return targets;
}

// Leaves out the callback guesses, so a result is named by a branch or an IR call. It bypasses the
// core search and therefore removes duplicates itself; its sink always continues, which is why the
// scans' return values can be ignored.
std::vector<uint32_t> TranslationTargetDiscovery::DiscoverDirectTargets(const FunctionDiscoveryResult& result) const {
    std::vector<uint32_t> targets;
    std::span<const PpcInstruction> instructions;
    if (result.Instructions) instructions = *result.Instructions;
    std::unordered_set<uint32_t> yielded;
    auto yield = [&](uint32_t address) {
        if (yielded.insert(address).second) targets.push_back(address);
        return true;
    };
    YieldBranchTargets(instructions, yield);
    YieldIrCallTargets(result.LinearIr, yield);
    return targets;
}

void TranslationTargetDiscovery::DiscoverTranslationTargetsCore(std::span<const PpcInstruction> instructions,
                                                                const IrFunction& function, const Sink& sink) const {
    std::unordered_set<uint32_t> yielded;
    bool stopped = false;
    auto yield = [&](uint32_t address) {
        // A repeated address is skipped without ending the search. Once the sink has refused, the
        // flag stays set and the sink is not called again.
        if (!stopped && yielded.insert(address).second) stopped = !sink(address);
        return !stopped;
    };
    if (!YieldBranchTargets(instructions, yield)) return;
    DiscoverCallbackTargetsCore(instructions, CallbackArgumentRegisters(), true, yield);
    // The callback scan returns nothing, so a stop during it shows only in this flag.
    if (stopped) return;
    YieldIrCallTargets(function, yield);
}

// Calls, and unconditional branches with a target outside the function (tail branches);
// false when the sink stopped the scan.
bool TranslationTargetDiscovery::YieldBranchTargets(std::span<const PpcInstruction> instructions,
                                                    const Sink& yield) const {
    // The function's own instruction addresses tell a jump inside it from a tail branch that
    // leaves it.
    std::unordered_set<uint32_t> own;
    own.reserve(instructions.size());
    for (const PpcInstruction& instruction : instructions) own.insert(instruction.Address());
    for (const PpcInstruction& instruction : instructions) {
        std::span<const uint32_t> targets = instruction.BranchTargets();
        if (targets.empty()) continue;
        bool leaves = false;
        if (instruction.IsUnconditionalBranch())
            for (uint32_t target : targets) leaves = leaves || !own.contains(target);
        // A conditional branch without link is passed over even when it leaves the function; the
        // IR scan picks that one up through its synthetic block.
        if (!instruction.IsLinkBranch() && !leaves) continue;
        // A branch recognised as a program counter read is no call, so its target must not become
        // a function entry.
        if (ProgramCounterRead::Is(instruction, instructions)) continue;
        for (uint32_t target : targets)
            if (!yield(target)) return false;
    }
    return true;
}

// The guest calls of the linear IR, which include those the synthetic blocks made for
// conditional branches out of the function.
bool TranslationTargetDiscovery::YieldIrCallTargets(const IrFunction& function, const Sink& yield) {
    for (const IrBasicBlock& block : *function.Blocks())
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            // Calls whose target does not parse as a guest address are passed over and the scan
            // goes on.
            const auto* call = instruction->As<IrCall>();
            uint32_t address = 0;
            if (call != nullptr && GuestTargetParser::TryParseAddress(call->Target(), address) && !yield(address))
                return false;
        }
    return true;
}

// Follows constants in plain instruction order with one register table, without joining control
// paths, so what it finds are guesses. A known value is offered when it is stored, when it sits in
// r3 at an indirect exit, or when it sits in an argument register at a direct branch.
void TranslationTargetDiscovery::DiscoverCallbackTargetsCore(std::span<const PpcInstruction> instructions,
                                                             const std::vector<std::string>& argumentRegisters,
                                                             bool requireFunctionStart, const Sink& sink) const {
    RegisterConstants constants;
    // A candidate that fails a test returns true, which means continue; only the sink can end the
    // scan. The range and alignment test runs first, before a word is read from the image.
    auto offer = [&](uint32_t candidate) {
        if (!LooksExecutable(candidate)) return true;
        if (requireFunctionStart && !LooksLikeFunctionStart(candidate)) return true;
        return sink(candidate);
    };
    for (const PpcInstruction& instruction : instructions) {
        // Tracking comes before the checks below and leaves a store's source register known, so
        // the stored value can still be looked up.
        TrackConstants(constants, instruction);
        std::string_view mnemonic = instruction.Mnemonic();
        if (mnemonic.starts_with("stw") || mnemonic.starts_with("std")) {
            if (const PpcRegisterOperand* source = RegisterAt(instruction, 0))
                if (auto value = Known(constants, RegisterKey(*source)); value && !offer(*value)) return;
        }
        // r3 holds the return value or the first argument, so a code address in it is handed on
        // when control leaves.
        if (instruction.IsIndirectExit())
            if (auto value = Known(constants, "r3"); value && !offer(*value)) return;
        if ((instruction.IsLinkBranch() || instruction.IsUnconditionalBranch()) &&
            instruction.BranchTargets().size() == 1 && !ProgramCounterRead::Is(instruction, instructions)) {
            for (const std::string& name : argumentRegisters)
                if (auto value = Known(constants, name); value && !offer(*value)) return;
            // The callee may have changed these, while r13 and up are kept. An address built in
            // r31 thus survives a call and is offered later, when "mr r3,r31" precedes the next
            // one.
            for (size_t r = kVolatileFirst; r <= kVolatileLast; ++r) constants.erase(fmt::format("r{}", r));
        }
    }
}

// Forgetting is the default: an instruction outside the constant table, such as "lwz r4,0(r5)",
// drops what was known of its first register operand.
void TranslationTargetDiscovery::TrackConstants(RegisterConstants& constants, const PpcInstruction& instruction) {
    if (TrackKnownForm(constants, instruction)) return;
    const PpcRegisterOperand* destination = RegisterAt(instruction, 0);
    if (destination == nullptr) return;
    std::string mnemonic = ToLowerAscii(instruction.Mnemonic());
    // In these the first register operand is not a result, so its constant stays valid.
    if (mnemonic.starts_with("st") || mnemonic.starts_with("b") || mnemonic.starts_with("cmp")) return;
    constants.erase(RegisterKey(*destination));
}

const std::vector<AddressRange>& TranslationTargetDiscovery::ExecutableRanges() const {
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the finished list, without taking the lock.
    if (const auto* ranges = ranges_.load(std::memory_order_acquire)) return *ranges;
    std::lock_guard<std::mutex> lock(rangesLock_);
    // Another thread may have built the list while this one waited for the lock.
    if (const auto* ranges = ranges_.load(std::memory_order_relaxed)) return *ranges;
    std::shared_ptr<const DolFile> dol = dol_();
    auto built = std::make_unique<std::vector<AddressRange>>();
    for (const DolSection& section : dol->Sections()) {
        if (section.Kind != DolSectionKind::Text || section.Size == 0) continue;
        // Added in 64 bits, since 0xFFFFFF00 + 0x200 would wrap to 0x100 in 32. An end of exactly
        // 0x100000000 is refused as well, because the exclusive end must fit in 32 bits.
        uint64_t end = uint64_t{section.Address} + section.Size;
        if (end > 0xFFFFFFFFull)
            Fail(ErrorKind::ArithmeticOverflow,
                 fmt::format("The text section {} at {} runs past the end of the address space.", section.Name,
                             FormatAddress(section.Address)));
        built->push_back({section.Address, static_cast<uint32_t>(end)});
    }
    // The owner is set before the raw pointer is published; later calls return this same list, so
    // the references handed out stay valid while this object lives.
    ownedRanges_ = std::move(built);
    ranges_.store(ownedRanges_.get(), std::memory_order_release);
    return *ownedRanges_;
}

// Instructions are four bytes and aligned, and range ends are exclusive: a text section at
// 0x80003000 of size 0x100 accepts 0x800030FC but not 0x80003100.
bool TranslationTargetDiscovery::LooksExecutable(uint32_t address) const {
    if (address % 4 != 0) return false;
    for (const AddressRange& range : ExecutableRanges())
        if (range.Start <= address && address < range.End) return true;
    return false;
}

// An empty result means the address can be code. The first non-empty section that covers the
// address decides the answer.
std::optional<std::string> TranslationTargetDiscovery::WhyNotCode(uint32_t address) const {
    std::shared_ptr<const DolFile> dol = dol_();
    for (const DolSection& section : dol->Sections()) {
        // The offset is subtracted only after the lower bound is checked, so it cannot wrap, and
        // no section end has to be computed that might overflow.
        if (section.Size == 0 || address < section.Address || address - section.Address >= section.Size) continue;
        if (section.Kind == DolSectionKind::Text)
            return address % 4 == 0 ? std::nullopt
                                    : std::optional<std::string>(fmt::format("it is not word-aligned (text section {})",
                                                                             section.Name));
        if (section.Kind == DolSectionKind::Bss) return "it lies in the BSS, which holds no code";
        return fmt::format("it lies in the data section {}", section.Name);
    }
    if (address >= dol->Range().End) return std::string("it lies past the end of the DOL's sections");
    return std::string("it lies in a gap that no section of the DOL covers");
}

// Looks at one word only, so data that happens to decode as an instruction passes too.
bool TranslationTargetDiscovery::LooksLikeFunctionStart(uint32_t address) const {
    std::shared_ptr<const ProgramImage> image = image_();
    // All four bytes must lie in the image before the word is read.
    if (!image->Contains(address, 4)) return false;
    uint32_t word = image->ReadWord(address);
    // All-zero and all-one words are ruled out before the decoder is asked.
    if (word == 0x00000000u || word == 0xFFFFFFFFu) return false;
    std::string_view mnemonic = PpcDecoder::Decode(address, word).Mnemonic();
    return !(mnemonic.size() >= 3 && StartsWithIgnoreCase(mnemonic, "unk"));
}

}  // namespace recomp
