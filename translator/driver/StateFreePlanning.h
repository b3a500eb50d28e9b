#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/GuestAbiContract.h"
#include "analysis/GuestStateLivenessAnalyzer.h"
#include "analysis/GuestStateMask.h"

namespace recomp {

// The whole-program decisions about state-free interfaces that do not need the emitter:
// which components of the call graph are closed, in which order they are refined, how the
// contracts are narrowed and how call sites are grouped into specialisations.
class StateFreePlanning {
public:
    static int32_t StateFreeInputValueCount(const GuestAbiContract& contract) noexcept;
    static int32_t StateFreeOutputValueCount(const GuestAbiContract& contract) noexcept;
    // At most 4 inputs and 2 outputs.
    static bool IsCompact(const GuestAbiContract& contract) noexcept;

    static std::string CxxSymbolStem(std::string_view name);
    static std::string StateFreeSymbol(std::string_view plannedName) { return CxxSymbolStem(plannedName) + "_statefree"; }
    static std::string StateMaskSortKey(const GuestStateMask& mask);

    // The function's contract narrowed to what its callers read of it (none: nothing).
    static GuestAbiContract PlannedStateFreeContract(const GuestAbiContract& contract,
                                                     const GuestStateMask& calleeOutputs);
    // The planned contract with the inputs an emission found and its outputs limited to them.
    static GuestAbiContract RefinedStateFreeContract(const GuestAbiContract& planned, const GuestAbiContract& emitted);

    struct CallGraph {
        std::vector<std::vector<uint32_t>> Components;
        std::function<const std::vector<uint32_t>&(uint32_t)> DirectCallTargets;  // by the local contract
        std::function<bool(uint32_t)> IsCommitted;
    };
    // The components all of whose members are eligible, less those that call outside the
    // translation or into a component that is not closed, until nothing more goes.
    static std::set<int32_t> SelectClosedComponents(const CallGraph& graph, const std::function<bool(uint32_t)>& eligible);
    // Closed components, callees first, smallest index first among the ready ones.
    static std::vector<int32_t> RefinementOrder(const CallGraph& graph, const std::set<int32_t>& closed);
    // Refines the members until a pass changes nothing; fails after 64 changing passes.
    static void ConvergeComponent(int32_t component, const std::vector<uint32_t>& members,
                                  const std::function<GuestAbiContract(uint32_t)>& refine,
                                  std::map<uint32_t, GuestAbiContract>& contracts);

    // The output masks of a target's call sites, most used first, ties by sort key; at most 4.
    static std::vector<GuestStateMask> RankCallSiteMasks(const std::vector<GuestCallSiteStateContract>& sites);
    // The contract of one specialisation from the target's live-in L under the exit state M.
    static GuestAbiContract DeriveCallSiteContract(const GuestAbiContract& contract,
                                                   const GuestAbiContract& stateFreeContract,
                                                   const GuestStateMask& liveIn, const GuestStateMask& exitState,
                                                   bool hasBlankDestinationCall);
    static bool AcceptsSpecialisation(const GuestAbiContract& derived, const GuestAbiContract& stateFreeContract,
                                      int64_t irInstructionCount) noexcept;
};

}  // namespace recomp
