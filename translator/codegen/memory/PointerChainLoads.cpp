#include "codegen/memory/PointerChainLoads.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "analysis/StronglyConnectedComponents.h"
#include "codegen/registers/RegisterNames.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"

namespace recomp {

namespace {

// The frame pointer's back-chain load (`lwz r1, 0(r1)`) is a chain of one, but every load
// based on it is a stack slot's.
bool IsStackPointer(std::string_view name) {
    int32_t index = -1;
    return RegisterNames::TryParseGprRegisterIndex(RegisterNames::RegisterBaseSpan(name), index) && index == 1;
}

}  // namespace

IgnoreCaseSet PointerChainLoads::CollectChainedNames(const IrFunction& function) {
    // Names as numbers; edge a -> b: b's value is a word a addresses (a load), or a copy of a.
    IgnoreCaseMap<int32_t> ids;
    std::vector<std::string> names;
    auto id = [&](std::string_view name) {
        auto [found, added] = ids.try_emplace(std::string(name), static_cast<int32_t>(names.size()));
        if (added) names.emplace_back(name);
        return found->second;
    };
    std::vector<std::pair<int32_t, int32_t>> edges, loads;
    for (const IrBasicBlock& block : *function.Blocks()) {
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            if (const IrLoad* load = instruction->As<IrLoad>()) {
                const std::string& base = load->Address().Base();
                if (load->SizeBytes() != 4 || RegisterNames::IsFloatRegister(load->Destination()) || base.empty() ||
                    IsStackPointer(base))
                    continue;
                loads.emplace_back(id(base), id(load->Destination()));
                edges.push_back(loads.back());
            } else if (instruction->Is<IrPhi>() || instruction->Is<IrAssign>()) {
                std::string destination;
                IrRegisterDataFlow::ForEachDefinition(*instruction, [&](std::string_view name) { destination = name; });
                if (destination.empty()) continue;
                IrRegisterDataFlow::ForEachUse(*instruction,
                                               [&](std::string_view name) { edges.emplace_back(id(name), id(destination)); });
            }
        }
    }
    // A chain is a strongly connected component holding a load whose word comes back into
    // its base; every name of it is chained, so the loads beside the hop (a key read from
    // the node just reached) take the form too. A cycle of copies alone is no chain.
    const size_t count = names.size();
    // A load whose base nothing defines (an argument, say), or whose word nothing reads, is
    // on no cycle: a function without any other load needs no components.
    std::vector<char> defined(count, 0), read(count, 0);
    for (const auto& [from, to] : edges) {
        read[static_cast<size_t>(from)] = 1;
        defined[static_cast<size_t>(to)] = 1;
    }
    if (std::none_of(loads.begin(), loads.end(), [&](const auto& load) {
            return defined[static_cast<size_t>(load.first)] && read[static_cast<size_t>(load.second)];
        }))
        return {};
    IndexGraph forward(count);
    for (const auto& [from, to] : edges) forward[static_cast<size_t>(from)].push_back(static_cast<uint32_t>(to));
    std::vector<int32_t> component(count, -1);
    int32_t next = 0;
    for (const std::vector<uint32_t>& members : StronglyConnectedComponents::Of(forward)) {
        for (uint32_t node : members) component[node] = next;
        ++next;
    }
    std::vector<char> cyclic(count, 0);
    for (const auto& [base, destination] : loads)
        if (component[base] == component[destination]) cyclic[component[base]] = 1;
    IgnoreCaseSet chained;
    for (size_t name = 0; name < count; ++name)
        if (cyclic[component[name]]) chained.emplace(names[name]);
    return chained;
}

}  // namespace recomp
