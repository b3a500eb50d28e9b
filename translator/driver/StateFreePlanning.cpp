/*
 * Turns contracts, masks and call-graph lists into planning answers; it keeps no state between
 * calls, and ConvergeComponent alone changes an argument, the contract map it is given. A contract
 * is a set of bit masks and flags for the registers a function reads on entry and may write. The
 * component functions share index numbers into CallGraph::Components: a set such as
 * SelectClosedComponents returns is what RefinementOrder sorts. Where the order of a result
 * matters it comes from ordered maps and sets, so equal input gives equal output.
 */
#include "driver/StateFreePlanning.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <unordered_map>

#include <fmt/format.h>

#include "core/TranslatorError.h"

namespace recomp {

namespace {

// Yields a signed count, as the two value counts below are signed sums.
int32_t Bits(uint32_t mask) { return std::popcount(mask); }

// The letter test of symbol stems: ASCII letters, and every byte of a multi-byte UTF-8
// sequence, which only ever encodes characters beyond ASCII.
bool IsStemLetter(unsigned char c) { return std::isalpha(c) != 0 || c >= 0x80; }

// Keeps only the outputs that `m` holds.
void LimitOutputs(GuestAbiContract& c, const GuestStateMask& m) {
    c.GprPossibleWriteMask &= m.Gpr;
    c.FprPossibleWriteMask &= m.Fpr;
    c.CrPossibleWriteMask &= m.Cr;
    c.GqrPossibleWriteMask &= m.Gqr;
    c.HidPossibleWriteMask &= m.Hid;
    c.MayWriteXer = c.MayWriteXer && m.Xer;
    c.MayWriteCtr = c.MayWriteCtr && m.Ctr;
    c.MayWriteLr = c.MayWriteLr && m.Lr;
    c.MayWriteFpscr = c.MayWriteFpscr && m.Fpscr;
}

}  // namespace

// Outside the GPRs a value that may be written counts as an input too, because a possible write
// may leave the old value standing. Reads and writes are joined before counting, so a register in
// both counts once. CR is one value whatever its mask holds, while GQR and HID count by the bit.
// GPR reads 0x18, FPR write 0x2 and CR write 0x81 make 2 + 1 + 1 = 4.
int32_t StateFreePlanning::StateFreeInputValueCount(const GuestAbiContract& c) noexcept {
    return Bits(c.GprReadBeforeWriteMask) + Bits(c.FprReadBeforeWriteMask | c.FprPossibleWriteMask) +
           ((c.CrReadBeforeWriteMask | c.CrPossibleWriteMask) != 0) + (c.ReadsXerBeforeWrite || c.MayWriteXer) +
           (c.ReadsCtrBeforeWrite || c.MayWriteCtr) + (c.ReadsLrBeforeWrite || c.MayWriteLr) +
           (c.ReadsFpscrBeforeWrite || c.MayWriteFpscr) + Bits(c.GqrReadBeforeWriteMask | c.GqrPossibleWriteMask) +
           Bits(c.HidReadBeforeWriteMask | c.HidPossibleWriteMask);
}

// A flag adds 0 or 1 and a CR mask at most 1: GPR writes 0x18 with CR writes 0xFF make 3 outputs,
// one too many for IsCompact.
int32_t StateFreePlanning::StateFreeOutputValueCount(const GuestAbiContract& c) noexcept {
    return Bits(c.GprPossibleWriteMask) + Bits(c.FprPossibleWriteMask) + (c.CrPossibleWriteMask != 0) + c.MayWriteXer +
           c.MayWriteCtr + c.MayWriteLr + c.MayWriteFpscr + Bits(c.GqrPossibleWriteMask) + Bits(c.HidPossibleWriteMask);
}

bool StateFreePlanning::IsCompact(const GuestAbiContract& contract) noexcept {
    return StateFreeInputValueCount(contract) <= 4 && StateFreeOutputValueCount(contract) <= 2;
}

// Replaces each byte that may not stand in the symbol by an underscore, so the length is kept
// apart from the prefixes. "0x80003100" loses "0x" and becomes "func_80003100"; "a-b" becomes
// "a_b"; an empty name becomes "func_".
std::string StateFreePlanning::CxxSymbolStem(std::string_view name) {
    if (name.size() >= 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) name.remove_prefix(2);
    std::string stem;
    for (char c : name) {
        // The character classes of <cctype> are undefined for negative values, which a plain char
        // can have for bytes from 0x80 up.
        const auto u = static_cast<unsigned char>(c);
        stem += IsStemLetter(u) || std::isdigit(u) != 0 || c == '_' ? c : '_';
    }
    if (stem.empty() || !(IsStemLetter(static_cast<unsigned char>(stem[0])) || stem[0] == '_')) stem = "func_" + stem;
    return stem;
}

// Zero padding makes text order follow numeric order, with Gpr deciding first: 8 is written
// 00000008 and sorts before 00000010, where a bare "8" would sort after "10". Equal masks give
// equal keys, which RankCallSiteMasks groups by.
std::string StateFreePlanning::StateMaskSortKey(const GuestStateMask& m) {
    return fmt::format("{:08X}:{:08X}:{:02X}:{:d}:{:d}:{:d}:{:d}:{:02X}:{:02X}", m.Gpr, m.Fpr, m.Cr, m.Xer ? 1 : 0,
                       m.Ctr ? 1 : 0, m.Lr ? 1 : 0, m.Fpscr ? 1 : 0, m.Gqr, m.Hid);
}

GuestAbiContract StateFreePlanning::PlannedStateFreeContract(const GuestAbiContract& c, const GuestStateMask& m) {
    GuestAbiContract planned = c;
    // The GPR inputs are worked out anew from the full contract and the wanted GPR outputs; the
    // other inputs are those of the full contract.
    planned.GprReadBeforeWriteMask = GuestStateLivenessAnalyzer::RequiredStateFreeGprInputs(c, m.Gpr);
    LimitOutputs(planned, m);
    return planned;
}

GuestAbiContract StateFreePlanning::RefinedStateFreeContract(const GuestAbiContract& planned,
                                                             const GuestAbiContract& emitted) {
    GuestAbiContract refined = planned;
    refined.GprReadBeforeWriteMask = emitted.GprReadBeforeWriteMask;
    refined.FprReadBeforeWriteMask = emitted.FprReadBeforeWriteMask;
    refined.CrReadBeforeWriteMask = emitted.CrReadBeforeWriteMask;
    refined.GqrReadBeforeWriteMask = emitted.GqrReadBeforeWriteMask;
    refined.HidReadBeforeWriteMask = emitted.HidReadBeforeWriteMask;
    refined.ReadsXerBeforeWrite = emitted.ReadsXerBeforeWrite;
    refined.ReadsCtrBeforeWrite = emitted.ReadsCtrBeforeWrite;
    refined.ReadsLrBeforeWrite = emitted.ReadsLrBeforeWrite;
    // Intersecting means refinement can drop one of these outputs but not bring one back: planned
    // 0x18 and emitted 0x28 leave 0x08.
    refined.GprPossibleWriteMask = emitted.GprPossibleWriteMask & planned.GprPossibleWriteMask;
    refined.FprPossibleWriteMask = emitted.FprPossibleWriteMask & planned.FprPossibleWriteMask;
    refined.HidPossibleWriteMask = emitted.HidPossibleWriteMask & planned.HidPossibleWriteMask;
    return refined;
}

std::set<int32_t> StateFreePlanning::SelectClosedComponents(const CallGraph& graph,
                                                            const std::function<bool(uint32_t)>& eligible) {
    std::unordered_map<uint32_t, int32_t> componentOf;
    std::set<int32_t> closed;
    // The index must be complete before the removal below starts, since a member may call into a
    // component with a higher number.
    for (size_t i = 0; i < graph.Components.size(); ++i) {
        for (uint32_t member : graph.Components[i]) componentOf[member] = static_cast<int32_t>(i);
        if (std::all_of(graph.Components[i].begin(), graph.Components[i].end(), eligible))
            closed.insert(static_cast<int32_t>(i));
    }
    // Starts from the largest candidate set and shrinks it, so components that call each other in
    // a chain can stay. If 0 calls 1, 1 calls 2 and 2 calls outside, the passes remove 2, then 1,
    // then 0, and a fourth finds nothing. A pass that does not end the loop removes a component,
    // so it terminates.
    for (bool removed = true; removed;) {
        removed = false;
        // The walk goes over a copy because erasing from the set being walked would invalidate the
        // iterator. Lookups use the live set, so a removal already counts for the later components
        // of the pass.
        const std::set<int32_t> snapshot = closed;
        for (int32_t component : snapshot) {
            for (uint32_t member : graph.Components[static_cast<size_t>(component)]) {
                const auto& targets = graph.DirectCallTargets(member);
                const bool leaves = std::any_of(targets.begin(), targets.end(), [&](uint32_t target) {
                    if (!graph.IsCommitted(target)) return true;
                    auto found = componentOf.find(target);
                    return found == componentOf.end() || !closed.contains(found->second);
                });
                if (leaves) {
                    closed.erase(component);
                    removed = true;
                    break;
                }
            }
        }
    }
    return closed;
}

std::vector<int32_t> StateFreePlanning::RefinementOrder(const CallGraph& graph, const std::set<int32_t>& closed) {
    std::unordered_map<uint32_t, int32_t> componentOf;
    for (size_t i = 0; i < graph.Components.size(); ++i)
        for (uint32_t member : graph.Components[i]) componentOf[member] = static_cast<int32_t>(i);
    std::map<int32_t, std::set<int32_t>> dependencies, dependents;
    for (int32_t component : closed) {
        // Creates the entry even for a component without callees; otherwise it would never become
        // ready and would be absent from the order.
        dependencies[component];
        for (uint32_t member : graph.Components[static_cast<size_t>(component)])
            for (uint32_t target : graph.DirectCallTargets(member)) {
                auto found = componentOf.find(target);
                // A call within the component is no dependency: a recursive function would
                // otherwise wait for itself.
                if (found == componentOf.end() || found->second == component || !closed.contains(found->second))
                    continue;
                // Repeated calls to one component make a single edge, so the count in `pending`
                // matches the number of decrements it will get.
                if (dependencies[component].insert(found->second).second) dependents[found->second].insert(component);
            }
    }
    std::map<int32_t, size_t> pending;
    std::set<int32_t> ready;
    for (const auto& [component, needs] : dependencies) {
        pending[component] = needs.size();
        if (needs.empty()) ready.insert(component);
    }
    std::vector<int32_t> order;
    while (!ready.empty()) {
        const int32_t next = *ready.begin();
        ready.erase(ready.begin());
        order.push_back(next);
        for (int32_t dependent : dependents[next])
            if (--pending[dependent] == 0) ready.insert(dependent);
    }
    // Components on a cycle keep a pending count above zero and are never pushed, which leaves the
    // order shorter than the set.
    if (order.size() < closed.size())
        Fail(ErrorKind::BrokenInvariant, "State-free component graph was not acyclic after SCC condensation.");
    return order;
}

void StateFreePlanning::ConvergeComponent(int32_t component, const std::vector<uint32_t>& members,
                                          const std::function<GuestAbiContract(uint32_t)>& refine,
                                          std::map<uint32_t, GuestAbiContract>& contracts) {
    for (int pass = 0; pass < 64; ++pass) {
        bool changed = false;
        for (uint32_t member : members) {
            GuestAbiContract refined = refine(member);
            if (refined == contracts[member]) continue;
            contracts[member] = std::move(refined);  // later members of this pass see it
            changed = true;
        }
        // Stability is shown by a pass without changes, so members that settle in the first pass
        // still take a second one.
        if (!changed) return;
    }
    Fail(ErrorKind::BrokenInvariant,
         fmt::format("State-free ABI signatures did not converge for component {}.", component));
}

std::vector<GuestStateMask> StateFreePlanning::RankCallSiteMasks(const std::vector<GuestCallSiteStateContract>& sites) {
    std::map<std::string, std::pair<GuestStateMask, size_t>> groups;
    for (const GuestCallSiteStateContract& site : sites) {
        // try_emplace leaves an existing group alone, so the count of 0 is set just for the first
        // site of a mask.
        auto& group = groups.try_emplace(StateMaskSortKey(site.Outputs), site.Outputs, 0).first->second;
        ++group.second;
    }
    std::vector<std::pair<std::string, std::pair<GuestStateMask, size_t>>> ranked(groups.begin(), groups.end());
    // The map delivers the groups in key order and the stable sort keeps that order among equal
    // counts: A 3, B 5, C 3 come out as B, A, C.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second.second > b.second.second; });
    std::vector<GuestStateMask> masks;
    for (size_t i = 0; i < ranked.size() && i < 4; ++i) masks.push_back(ranked[i].second.first);
    return masks;
}

GuestAbiContract StateFreePlanning::DeriveCallSiteContract(const GuestAbiContract& contract,
                                                           const GuestAbiContract& stateFreeContract,
                                                           const GuestStateMask& l, const GuestStateMask& m,
                                                           bool hasBlankDestinationCall) {
    GuestAbiContract d = contract;
    d.GprReadBeforeWriteMask = l.Gpr;
    d.FprReadBeforeWriteMask = l.Fpr;
    d.CrReadBeforeWriteMask = l.Cr;
    d.ReadsXerBeforeWrite = l.Xer;
    d.ReadsCtrBeforeWrite = l.Ctr;
    d.ReadsFpscrBeforeWrite = l.Fpscr;
    d.HidReadBeforeWriteMask = l.Hid;
    // A call with a blank destination makes LR an input even where the live-in mask does not hold
    // it.
    d.ReadsLrBeforeWrite = l.Lr || hasBlankDestinationCall;
    // Adds the GQR inputs of the state-free contract to the live ones. The cast is needed because
    // `|` widens its operands to int.
    d.GqrReadBeforeWriteMask = static_cast<uint8_t>(l.Gqr | stateFreeContract.GqrReadBeforeWriteMask);
    LimitOutputs(d, m);
    return d;
}

// A derived contract equal to the state-free one would only duplicate it and is refused. The limit
// is inclusive: 96 IR instructions pass, 97 do not.
bool StateFreePlanning::AcceptsSpecialisation(const GuestAbiContract& derived, const GuestAbiContract& stateFreeContract,
                                              int64_t irInstructionCount) noexcept {
    return IsCompact(derived) && irInstructionCount <= 96 && !(derived == stateFreeContract);
}

}  // namespace recomp
