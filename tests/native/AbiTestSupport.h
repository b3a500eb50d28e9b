#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/CanonicalIrStore.h"
#include "analysis/IgnoreCase.h"
#include "guest/ProgramImage.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "native/IGuestFunctionAbiProvider.h"

namespace recomp::test {

// Hand-built IR in a few words: R("f1") is a register operand, C(5) a constant.
inline IrValue R(std::string name) { return IrValue::Register(std::move(name)); }
inline IrValue C(int64_t value) { return IrValue::Imm(value); }
IrValueList Values(std::vector<IrValue> values);
IrInstructionPtr Assign(std::string destination, IrValue value);
IrInstructionPtr Binary(std::string destination, IrValue left, IrValue right, std::string op = "add");
IrInstructionPtr Load(std::string destination, std::string base, int32_t size = 8);
IrInstructionPtr Store(std::string base, IrValue source, int32_t size);
IrInstructionPtr Call(std::string destination, std::string target, std::vector<IrValue> arguments);
IrInstructionPtr IndirectCall(std::string destination, IrValue target, std::vector<IrValue> arguments);
IrInstructionPtr Compare(IrValue left, IrValue right);
IrInstructionPtr Phi(std::string destination, std::vector<std::pair<std::string, std::string>> sources);
IrInstructionPtr Branch(std::string trueLabel, std::string falseLabel, std::string conditionRegister = "cr0");
IrInstructionPtr Jump(std::string label);
IrInstructionPtr JumpTable(std::string selector, std::vector<std::string> labels);
IrInstructionPtr Return();

struct BlockSpec {
    std::string Label;
    std::vector<IrInstructionPtr> Instructions;
};
// Entry = the first block's label unless given.
IrFunction Function(std::vector<BlockSpec> blocks, std::optional<std::string> entry = std::nullopt);

// Answers a fixed table of callees; any other target is unknown.
class TableProvider final : public IGuestFunctionAbiProvider {
public:
    explicit TableProvider(std::map<std::string, SharedGuestFunctionAbi> known) : known_(known.begin(), known.end()) {}
    bool TryGetGuestFunctionAbi(std::string_view target, SharedGuestFunctionAbi& abi) const override;

private:
    std::map<std::string, SharedGuestFunctionAbi, std::less<>> known_;
};

SharedGuestFunctionAbi AbiOf(std::vector<std::string> arguments, std::vector<std::string> scalarFloats = {},
                             bool returnsFloat = false, bool returnsPaired = false);

// Set members in code-unit order, for comparisons in messages.
std::set<std::string> Sorted(const IgnoreCaseSet& names);

// A canonical IR source holding hand-built functions as given.
class FixedCanonicalIr final : public ICanonicalIrProvider {
public:
    explicit FixedCanonicalIr(std::map<uint32_t, IrFunction> functions) : functions_(std::move(functions)) {}
    std::optional<IrFunction> TryGet(uint32_t address) const override;

private:
    std::map<uint32_t, IrFunction> functions_;
};

// Assembles 750 assembly at kCodeBase into a small RAM image; none without the cross
// toolchain. Symbols by name.
struct AssembledImage {
    std::shared_ptr<const ProgramImage> Image;
    std::map<std::string, uint32_t> Symbols;
    uint32_t operator[](const std::string& name) const { return Symbols.at(name); }
};
inline constexpr uint32_t kCodeBase = 0x80004000;
std::optional<AssembledImage> AssembleImage(std::string_view source);

}  // namespace recomp::test
