#include "native/RuntimeNativeFunctionAbiProvider.h"

#include <fmt/format.h>

#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/GuestTargetParser.h"
#include "native/NativeSourceParsing.h"
#include "native/RuntimeNativePatterns.h"

namespace recomp {
namespace {

constexpr int kFirstIntegerArgument = 3;
constexpr int kLastIntegerArgument = 10;
constexpr int kFirstFloatArgument = 1;
constexpr int kLastFloatArgument = 13;

std::string SymbolOf(uint32_t address) { return "func_" + Hex8(address); }

bool EndsWithCppIgnoringCase(std::string_view path) {
    constexpr std::string_view suffix = ".cpp";
    return path.size() >= suffix.size() && EqualsIgnoreCase(path.substr(path.size() - suffix.size()), suffix);
}

bool IsFloatRegister(std::string_view name) { return !name.empty() && (name[0] == 'f' || name[0] == 'F'); }

}  // namespace

RuntimeNativeFunctionAbiProvider::RuntimeNativeFunctionAbiProvider(
    const std::vector<std::pair<uint32_t, SharedGuestFunctionAbi>>& abis) {
    for (const auto& [address, abi] : abis)
        if (!bySymbol_.emplace(SymbolOf(address), abi).second)
            Fail(ErrorKind::InvalidArgument,
                 fmt::format("The native runtime declares more than one void-stub ABI for {}.", FormatAddress(address)));
}

bool RuntimeNativeFunctionAbiProvider::TryGetGuestFunctionAbi(std::string_view target, SharedGuestFunctionAbi& abi) const {
    uint32_t address = 0;
    auto it = GuestTargetParser::TryParseAddress(target, address) ? bySymbol_.find(SymbolOf(address))
                                                                  : bySymbol_.find(target);
    if (it == bySymbol_.end()) return false;
    abi = it->second;
    return true;
}

RuntimeNativeFunctionAbiProvider RuntimeNativeFunctionAbiProvider::FromIndex(const RuntimeNativeIndex& index,
                                                                             const std::set<uint32_t>& allowedAddresses) {
    std::vector<std::pair<uint32_t, SharedGuestFunctionAbi>> abis;
    for (const RuntimeNativeAbiEntry& entry : index.VoidStubAbis)
        if (allowedAddresses.contains(entry.Address))
            abis.emplace_back(entry.Address, std::make_shared<const GuestFunctionAbi>(
                                                 entry.ScalarFloatArgumentRegisters, false, false, entry.ArgumentRegisters));
    return RuntimeNativeFunctionAbiProvider(abis);
}

std::map<uint32_t, SharedGuestFunctionAbi> RuntimeNativeFunctionAbiProvider::AnalyzeVoidStubAbis(
    const std::vector<NativeSourceFile>& sources) {
    std::map<uint32_t, SharedGuestFunctionAbi> abis;
    for (const NativeSourceFile& source : sources) {
        if (!EndsWithCppIgnoringCase(source.FullPath)) continue;
        for (const Pcre2Match& match : RuntimeNativePatterns::NativeOverrideVoidArgumentsPattern().Matches(source.Content)) {
            std::string_view parameters = *match.Group("args");
            // A stub that takes the whole context reads registers the declaration cannot show.
            if (parameters.find("CpuContext") != std::string_view::npos) continue;
            uint32_t address = 0;
            if (!GuestTargetParser::TryParseHexAddress(match.Group("addr"), address)) continue;
            std::vector<std::string> registers = InferArgumentRegisters(parameters);
            std::vector<std::string> scalarFloats;
            for (const std::string& name : registers)
                if (IsFloatRegister(name)) scalarFloats.push_back(name);
            abis.insert_or_assign(address, std::make_shared<const GuestFunctionAbi>(scalarFloats, false, false, registers));
        }
    }
    return abis;
}

std::vector<std::string> RuntimeNativeFunctionAbiProvider::InferArgumentRegisters(std::string_view parameters) {
    std::vector<std::string> registers;
    int nextInteger = kFirstIntegerArgument;
    int nextFloat = kFirstFloatArgument;
    for (std::string_view piece : NativeSourceParsing::SplitArguments(parameters)) {
        std::string_view parameter = Trim(piece);
        if (parameter.empty() || EqualsIgnoreCase(parameter, "void")) continue;
        // Each class counts on past its last register, so an overflowing parameter never
        // shifts a later one of the other class.
        if (NativeSourceParsing::IsFloatingPointValueArgument(parameter)) {
            if (nextFloat <= kLastFloatArgument) registers.push_back(fmt::format("f{}", nextFloat));
            ++nextFloat;
        } else {
            if (nextInteger <= kLastIntegerArgument) registers.push_back(fmt::format("r{}", nextInteger));
            ++nextInteger;
        }
    }
    return registers;
}

}  // namespace recomp
