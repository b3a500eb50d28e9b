/*
 * Builds the small inputs that the ABI tests work on: single IR instructions, functions made of
 * labelled blocks, tables of callee answers and assembled program images. The instruction helpers
 * wrap their operands in shared immutable objects, which Function then gathers into blocks and a
 * whole function. The two providers answer from fixed maps, so a test controls everything an
 * analysis can learn about other functions.
 */
#include "AbiTestSupport.h"

#include "ppc/GuestAssembly.h"

namespace recomp::test {

IrValueList Values(std::vector<IrValue> values) {
    return std::make_shared<const std::vector<IrValue>>(std::move(values));
}

IrInstructionPtr Assign(std::string destination, IrValue value) {
    return std::make_shared<IrAssign>(std::move(destination), std::move(value));
}

IrInstructionPtr Binary(std::string destination, IrValue left, IrValue right, std::string op) {
    return std::make_shared<IrBinary>(std::move(destination), std::move(left), std::move(right), std::move(op));
}

// The address offset is fixed at zero, here and in Store, so a test names only the base register.
IrInstructionPtr Load(std::string destination, std::string base, int32_t size) {
    return std::make_shared<IrLoad>(std::move(destination), IrAddress(std::move(base), 0), size);
}

IrInstructionPtr Store(std::string base, IrValue source, int32_t size) {
    return std::make_shared<IrStore>(IrAddress(std::move(base), 0), std::move(source), size);
}

IrInstructionPtr Call(std::string destination, std::string target, std::vector<IrValue> arguments) {
    return std::make_shared<IrCall>(std::move(destination), std::move(target), Values(std::move(arguments)));
}

IrInstructionPtr IndirectCall(std::string destination, IrValue target, std::vector<IrValue> arguments) {
    return std::make_shared<IrIndirectCall>(std::move(destination), std::move(target), Values(std::move(arguments)));
}

// Sets condition field 0, which is the field Branch tests by default.
IrInstructionPtr Compare(IrValue left, IrValue right) {
    return std::make_shared<IrSetCrField>(0, std::move(left), std::move(right), false);
}

// Each source pairs a predecessor's block label with the register that arrives from it.
IrInstructionPtr Phi(std::string destination, std::vector<std::pair<std::string, std::string>> sources) {
    return std::make_shared<IrPhi>(
        std::move(destination),
        std::make_shared<const IrPhiSourceList>(sources.begin(), sources.end()));
}

IrInstructionPtr Branch(std::string trueLabel, std::string falseLabel, std::string conditionRegister) {
    return std::make_shared<IrBranch>("beq", std::move(trueLabel), std::move(falseLabel), std::move(conditionRegister));
}

IrInstructionPtr Jump(std::string label) { return std::make_shared<IrJump>(std::move(label)); }

IrInstructionPtr JumpTable(std::string selector, std::vector<std::string> labels) {
    std::vector<IrJumpTableCase> cases;
    uint32_t address = 0x80009000;
    // The address moves on before it is used, so the first case gets 0x80009004 and the second
    // 0x80009008.
    for (std::string& label : labels) cases.emplace_back(address += 4, std::move(label));
    return std::make_shared<IrJumpTable>(std::move(selector),
                                         std::make_shared<const std::vector<IrJumpTableCase>>(std::move(cases)));
}

IrInstructionPtr Return() { return std::make_shared<IrReturn>(std::nullopt); }

IrFunction Function(std::vector<BlockSpec> blocks, std::optional<std::string> entry) {
    std::vector<IrBasicBlock> built;
    for (BlockSpec& block : blocks)
        built.emplace_back(block.Label,
                           std::make_shared<const std::vector<IrInstructionPtr>>(std::move(block.Instructions)));
    // A given entry is taken as it is, even if no block has that label, which lets tests build a
    // function with a dangling entry. The label must be read before built is moved away below;
    // with no blocks it falls back to "entry".
    std::string entryLabel = entry ? *entry : (built.empty() ? "entry" : built.front().Label());
    return IrFunction("func_test", std::move(entryLabel),
                      std::make_shared<const std::vector<IrBasicBlock>>(std::move(built)));
}

bool TableProvider::TryGetGuestFunctionAbi(std::string_view target, SharedGuestFunctionAbi& abi) const {
    auto it = known_.find(target);
    // Written before the hit is tested, so a miss hands back the empty ABI and not the caller's
    // old value.
    abi = GuestFunctionAbi::Empty();
    if (it == known_.end()) return false;
    abi = it->second;
    return true;
}

SharedGuestFunctionAbi AbiOf(std::vector<std::string> arguments, std::vector<std::string> scalarFloats,
                             bool returnsFloat, bool returnsPaired) {
    // The order differs from this helper's own parameters: arguments come last here, and the
    // paired flag precedes the float flag.
    return std::make_shared<const GuestFunctionAbi>(scalarFloats, returnsPaired, returnsFloat, arguments);
}

std::set<std::string> Sorted(const IgnoreCaseSet& names) { return std::set<std::string>(names.begin(), names.end()); }

std::optional<IrFunction> FixedCanonicalIr::TryGet(uint32_t address) const {
    auto it = functions_.find(address);
    if (it == functions_.end()) return std::nullopt;
    return it->second;
}

std::optional<AssembledImage> AssembleImage(std::string_view source) {
    // Assembled for the same base at which the bytes are placed below; otherwise absolute
    // addresses and symbols would not match the image.
    std::optional<AssembledCode> code = AssembleAt(source, kCodeBase);
    if (!code) return std::nullopt;
    auto image = std::make_shared<const ProgramImage>(ImageWithText(0x80000000, 0x00100000, kCodeBase, code->Bytes));
    return AssembledImage{std::move(image), code->Symbols};
}

}  // namespace recomp::test
