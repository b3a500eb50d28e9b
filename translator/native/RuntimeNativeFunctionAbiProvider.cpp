/*
 * Answers which argument registers a guest function takes by reading the C++ parameter lists of
 * the native stubs that override it. AnalyzeVoidStubAbis derives ABIs from source text through
 * InferArgumentRegisters. FromIndex instead builds a provider from entries already held in an
 * index, filtered by the address set that AllowedAddresses computes from registration paths. The
 * constructor and the lookup both turn an address into its key through SymbolOf, so they agree on
 * the spelling. The map is filled in the constructor, and the lookup leaves it unchanged.
 */
#include "native/RuntimeNativeFunctionAbiProvider.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/GuestTargetParser.h"
#include "native/NativeSourceParsing.h"
#include "native/RuntimeNativePatterns.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

// Both ends are inclusive: eight integer registers, r3 to r10, and thirteen float registers, f1 to
// f13. A counter past its last value means that its class has no register left.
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

// `directory` relative to `root` as "/"-separated text, components compared ignoring case;
// "." for the root itself, ".." steps for a directory outside it.
std::string RelativeIgnoringCase(const std::string& root, const std::string& directory) {
    std::vector<std::string> rootParts;
    std::vector<std::string> parts;
    // A trailing separator leaves an empty last component; it names the same directory.
    for (const fs::path& part : fs::absolute(root).lexically_normal())
        if (!part.empty()) rootParts.push_back(part.generic_string());
    for (const fs::path& part : fs::absolute(directory).lexically_normal())
        if (!part.empty()) parts.push_back(part.generic_string());
    // Components are compared whole, so "native" and "native2" part here. With the root
    // /src/native, the directory /SRC/Native/abi shares all root components and leaves "abi",
    // while /src/other leaves "../other".
    size_t common = 0;
    while (common < rootParts.size() && common < parts.size() && EqualsIgnoreCase(rootParts[common], parts[common])) ++common;
    std::string relative;
    auto append = [&](std::string_view part) {
        if (!relative.empty()) relative += '/';
        relative += part;
    };
    // One step up for each root component that was not shared, then down along the rest of the
    // directory.
    for (size_t i = common; i < rootParts.size(); ++i) append("..");
    for (size_t i = common; i < parts.size(); ++i) append(parts[i]);
    return relative.empty() ? "." : relative;
}

std::string DirectoryPrefix(std::string relative) {
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // An empty prefix matches every path, so naming the root itself as an ABI directory admits all
    // its registrations.
    if (relative == ".") return "";
    size_t first = relative.find_first_not_of('/');
    size_t last = relative.find_last_not_of('/');
    // The closing slash makes the prefix end at a whole component: "abi/" admits "abi/a.cpp" but
    // not "abi2/a.cpp".
    return (first == std::string::npos ? std::string() : relative.substr(first, last - first + 1)) + "/";
}

}  // namespace

RuntimeNativeFunctionAbiProvider::RuntimeNativeFunctionAbiProvider(
    const std::vector<std::pair<uint32_t, SharedGuestFunctionAbi>>& abis) {
    // emplace leaves an existing entry in place and reports false, which is how a repeated address
    // is noticed.
    for (const auto& [address, abi] : abis)
        if (!bySymbol_.emplace(SymbolOf(address), abi).second)
            Fail(ErrorKind::InvalidArgument,
                 fmt::format("The native runtime declares more than one void-stub ABI for {}.", FormatAddress(address)));
}

bool RuntimeNativeFunctionAbiProvider::TryGetGuestFunctionAbi(std::string_view target, SharedGuestFunctionAbi& abi) const {
    uint32_t address = 0;
    // Going back through SymbolOf lets any spelling that parses as an address find the entry;
    // other text must match a key itself. On a miss abi is left as it was.
    auto it = GuestTargetParser::TryParseAddress(target, address) ? bySymbol_.find(SymbolOf(address))
                                                                  : bySymbol_.find(target);
    if (it == bySymbol_.end()) return false;
    abi = it->second;
    return true;
}

RuntimeNativeFunctionAbiProvider RuntimeNativeFunctionAbiProvider::FromIndex(const RuntimeNativeIndex& index,
                                                                             const std::set<uint32_t>& allowedAddresses) {
    std::vector<std::pair<uint32_t, SharedGuestFunctionAbi>> abis;
    // Two allowed entries for one address make the constructor fail.
    for (const RuntimeNativeAbiEntry& entry : index.VoidStubAbis)
        if (allowedAddresses.contains(entry.Address))
            abis.emplace_back(entry.Address, std::make_shared<const GuestFunctionAbi>(
                                                 entry.ScalarFloatArgumentRegisters, false, false, entry.ArgumentRegisters));
    return RuntimeNativeFunctionAbiProvider(abis);
}

std::set<uint32_t> RuntimeNativeFunctionAbiProvider::AllowedAddresses(const RuntimeNativeIndex& index,
                                                                      const std::string& registrationRoot,
                                                                      const std::vector<std::string>& abiDirectories) {
    std::vector<std::string> prefixes;
    for (const std::string& directory : abiDirectories)
        prefixes.push_back(DirectoryPrefix(RelativeIgnoringCase(registrationRoot, directory)));
    std::set<uint32_t> allowed;
    for (const RuntimeNativeRegistration& registration : index.Registrations)
        for (const std::string& prefix : prefixes)
            if (StartsWithIgnoreCase(registration.SourceFile, prefix)) {
                // One matching directory is enough, so the remaining prefixes are not tried.
                allowed.insert(registration.Address);
                break;
            }
    return allowed;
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
            // A stub whose address text does not parse is passed over, and the remaining stubs are
            // still analysed.
            if (!GuestTargetParser::TryParseHexAddress(match.Group("addr"), address)) continue;
            std::vector<std::string> registers = InferArgumentRegisters(parameters);
            std::vector<std::string> scalarFloats;
            // The float registers are listed a second time on their own, still in parameter order.
            for (const std::string& name : registers)
                if (IsFloatRegister(name)) scalarFloats.push_back(name);
            abis.insert_or_assign(address, std::make_shared<const GuestFunctionAbi>(scalarFloats, false, false, registers));
        }
    }
    return abis;
}

std::vector<std::string> RuntimeNativeFunctionAbiProvider::InferArgumentRegisters(std::string_view parameters) {
    std::vector<std::string> registers;
    // The two classes count separately: "int a, float b, void* c, double d" yields r3, f1, r4, f2.
    // A ninth integer finds the counter at 11 and adds no name.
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
