/*
 * Settles the contracts of a set of guest functions by re-evaluating callers until no change
 * reaches one. Analyze sorts the addresses and from then on works with indices into that order. It
 * obtains a first contract per function, takes the call edges from DirectCallees and inverts them,
 * so that a changed contract marks its callers for the next round. Each round has a parallel phase
 * that only reads the shared contract map and a sequential phase that writes it. The settled
 * contracts then give the edges for the strongly connected components.
 */
#include "analysis/GuestAbiInterproceduralAnalyzer.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "analysis/GuestAbiContractAnalyzer.h"
#include "analysis/StronglyConnectedComponents.h"
#include "core/IndexedParallel.h"
#include "core/TranslatorError.h"
#include "ir/GuestTargetParser.h"
#include "ir/IrInstructions.h"

namespace recomp {
namespace {

using Graph = IndexGraph;

void Require(bool condition, const std::string& message, const char* subject = "localContracts") {
    if (!condition) throw TranslatorError(ErrorKind::InvalidArgument, message, subject);
}

}  // namespace

GuestFunctionSource GuestFunctionSource::FromMap(const std::map<uint32_t, IrFunction>& functions) {
    GuestFunctionSource source;
    for (const auto& entry : functions) source.Addresses.push_back(entry.first);
    // The lambda returns by value, so each fetch hands out a copy of the map's function; at()
    // throws for an address that is not in the map.
    source.Fetch = [&functions](uint32_t address) { return functions.at(address); };
    return source;
}

GuestFunctionSource GuestFunctionSource::FromDictionary(const CanonicalIrDictionary& dictionary) {
    return GuestFunctionSource{dictionary.Keys(), [&dictionary](uint32_t address) { return dictionary[address]; }};
}

// Decides in Analyze whether a re-evaluated contract counts as changed. If separately built but
// equal target lists counted as a change, a function that calls itself could mark itself dirty in
// every round.
bool GuestAbiInterproceduralAnalyzer::AreEquivalent(const GuestAbiContract& a, const GuestAbiContract& b) noexcept {
    // The copy borrows b's target list, so the comparison below can differ only in the other
    // fields; the lists are compared on their own afterwards.
    GuestAbiContract sameTargets = a;
    sameTargets.DirectCallTargets = b.DirectCallTargets;
    if (!(sameTargets == b)) return false;
    if (a.DirectCallTargets == b.DirectCallTargets) return true;
    // Both absent has already returned true, so here exactly one list is absent. An absent list
    // therefore differs from one that is present but empty.
    if (!a.DirectCallTargets || !b.DirectCallTargets) return false;
    return *a.DirectCallTargets == *b.DirectCallTargets;
}

std::vector<std::vector<uint32_t>> GuestAbiInterproceduralAnalyzer::DirectCallees(
    size_t count, const std::function<IrFunction(size_t)>& function,
    const std::unordered_map<uint32_t, uint32_t>& indexOf, std::optional<int> degree) {
    std::vector<std::vector<uint32_t>> callees(count);
    IndexedParallel::For(static_cast<int32_t>(count), LoopOptions::DegreeOrProcessorCount(degree), [&](int32_t i) {
        // One set per worker thread, reused for every function it scans and left clear
        // after each: a fresh set of every function's bits per function would make the
        // scan quadratic in the number of functions.
        thread_local std::vector<bool> seen;
        // The set outlives this call on its thread, so it may come from an earlier call with
        // another count. It only grows, and the new bits start false.
        if (seen.size() < count) seen.resize(count, false);
        std::vector<uint32_t>& found = callees[i];
        // Declared before the body is fetched, so the bits are also cleared on the early return or
        // if the fetch throws. It resets only the bits listed in `found`, at a cost of this
        // function's callees rather than all functions.
        struct ClearOnExit {
            std::vector<bool>& Seen;
            const std::vector<uint32_t>& Found;
            ~ClearOnExit() {
                for (uint32_t j : Found) Seen[j] = false;
            }
        } clear{seen, found};
        IrFunction body = function(i);
        if (!body.Blocks()) return;
        for (const IrBasicBlock& block : *body.Blocks()) {
            if (!block.Instructions()) continue;
            for (const IrInstructionPtr& instruction : *block.Instructions()) {
                const auto* call = instruction->As<IrCall>();
                uint32_t target = 0;
                if (call == nullptr || !GuestTargetParser::TryParseAddress(call->Target(), target)) continue;
                auto it = indexOf.find(target);
                // A callee outside the analysed set is dropped: its contract stays fixed during
                // the rounds, so it can never make a caller dirty.
                if (it == indexOf.end() || seen[it->second]) continue;
                seen[it->second] = true;
                found.push_back(it->second);
            }
        }
    });
    return callees;
}

// Unless IR is held or prepared functions are given, Fetch is called from several workers at once
// and must allow that. Local contracts and prepared functions must cover exactly the distinct
// addresses.
GuestAbiInterproceduralResult GuestAbiInterproceduralAnalyzer::Analyze(const GuestFunctionSource& functions,
                                                                       const GuestAbiContractMap* knownContracts,
                                                                       bool materialize,
                                                                       std::optional<int> degree,
                                                                       const GuestAbiContractMap* localContracts,
                                                                       const PreparedFunctions* givenPrepared) {
    std::vector<uint32_t> addresses = functions.Addresses;
    std::sort(addresses.begin(), addresses.end());
    // Index order is now address order, which the merge and the components rely on. Addresses
    // 0x30, 0x10, 0x30 give n = 2, with 0x10 at index 0 and 0x30 at index 1.
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    const size_t n = addresses.size();
    std::unordered_map<uint32_t, uint32_t> indexOf;
    indexOf.reserve(n);
    for (uint32_t i = 0; i < n; ++i) indexOf.emplace(addresses[i], i);

    std::vector<GuestAbiContract> contracts(n);
    if (localContracts != nullptr) {
        // Keys are distinct, so an equal size together with every address being found also rules
        // out surplus entries.
        Require(localContracts->size() == n, "Local contracts must match the function addresses.");
        for (size_t i = 0; i < n; ++i) {
            auto it = localContracts->find(addresses[i]);
            Require(it != localContracts->end(), fmt::format("Missing local contract for 0x{:08X}.", addresses[i]));
            contracts[i] = it->second;
        }
    }

    // Prepared functions handed over need no IR held: it is fetched once more only for the
    // callees.
    const bool hold = materialize && givenPrepared == nullptr;
    std::vector<IrFunction> held;
    if (hold) {
        held.reserve(n);
        for (uint32_t address : addresses) held.push_back(functions.Fetch(address));
    }
    auto function = [&](size_t i) { return hold ? held[i] : functions.Fetch(addresses[i]); };

    const LoopOptions loop = LoopOptions::DegreeOrProcessorCount(degree);
    // Every iteration evaluates the dirty functions again with their callees' newer
    // contracts. Functions prepared (handed over, or held in memory and prepared here once)
    // have what does not depend on those read from their IR once; the others are fetched
    // again each time, as they were asked to be.
    std::vector<GuestAbiContractAnalyzer::Prepared> own(hold ? n : 0);
    // Null means the function's IR is fetched at every evaluation. The pointers lead into `own`,
    // which is never resized after this, or into the caller's map, which must stay unchanged
    // during the call.
    std::vector<const GuestAbiContractAnalyzer::Prepared*> prepared(n, nullptr);
    if (givenPrepared != nullptr) {
        Require(givenPrepared->size() == n, "Prepared functions must match the function addresses.", "prepared");
        for (size_t i = 0; i < n; ++i) {
            auto it = givenPrepared->find(addresses[i]);
            Require(it != givenPrepared->end(), fmt::format("Missing prepared function 0x{:08X}.", addresses[i]), "prepared");
            prepared[i] = &it->second;
        }
    }
    auto analyze = [&](size_t i, const GuestAbiContractMap* callees) {
        return prepared[i] != nullptr ? GuestAbiContractAnalyzer::Analyze(*prepared[i], callees)
                                      : GuestAbiContractAnalyzer::Analyze(function(i), callees);
    };
    // With local contracts given and nothing to prepare, this pass is skipped. Each worker writes
    // only the elements of its own index.
    if (hold || localContracts == nullptr)
        IndexedParallel::For(static_cast<int32_t>(n), loop, [&](int32_t i) {
            // Must come before the evaluation below, which picks the prepared form by looking at
            // this pointer.
            if (hold) prepared[i] = &(own[i] = GuestAbiContractAnalyzer::Prepare(held[i]));
            if (localContracts == nullptr) contracts[i] = analyze(i, nullptr);
        });

    std::vector<std::vector<uint32_t>> callees = DirectCallees(n, function, indexOf, degree);
    // The inverse of `callees`. Each callee is listed once per function, so no caller appears
    // twice here.
    std::vector<std::vector<uint32_t>> callers(n);
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j : callees[i]) callers[j].push_back(i);

    GuestAbiContractMap current = knownContracts != nullptr ? *knownContracts : GuestAbiContractMap{};
    // Written after the known contracts, so a function present in both is represented by its
    // analysed contract.
    for (size_t i = 0; i < n; ++i) current.insert_or_assign(addresses[i], contracts[i]);

    std::vector<bool> dirty(n, true);
    std::vector<uint32_t> work;
    std::vector<std::optional<GuestAbiContract>> slots;
    // If A calls B, B calls C and only B changes in round one, then A was evaluated with B's old
    // contract; B's change marks A, and round two evaluates A alone. A round whose changes concern
    // only functions without callers is the last.
    for (;;) {
        work.clear();
        for (uint32_t i = 0; i < n; ++i)
            if (dirty[i]) work.push_back(i);
        if (work.empty()) break;
        slots.assign(work.size(), std::nullopt);
        // Workers read `current` as it stood at the end of the previous iteration.
        IndexedParallel::For(static_cast<int32_t>(work.size()), loop, [&](int32_t k) {
            uint32_t i = work[k];
            GuestAbiContract updated = analyze(i, &current);
            // `contracts` is not written in this phase, so it can be compared without a lock. An
            // empty slot means unchanged.
            if (!AreEquivalent(updated, contracts[i])) slots[k] = std::move(updated);
        });
        // Every marked function was evaluated in this round. Clearing has to precede the merge,
        // which sets the marks for the next round, possibly for the changed function itself.
        std::fill(dirty.begin(), dirty.end(), false);
        for (size_t k = 0; k < work.size(); ++k) {
            if (!slots[k]) continue;
            uint32_t i = work[k];
            contracts[i] = std::move(*slots[k]);
            // `contracts` by index and `current` by address must stay in step: the first is what
            // the next result is compared with, the second is what callers read.
            current.insert_or_assign(addresses[i], contracts[i]);
            for (uint32_t caller : callers[i]) dirty[caller] = true;
        }
    }

    GuestAbiInterproceduralResult result;
    result.Contracts.reserve(n);
    // These edges come from the settled contracts rather than from `callees`. Targets outside the
    // analysed set are left out, and repeated ones are removed after sorting.
    Graph edges(n);
    for (uint32_t i = 0; i < n; ++i) {
        result.Contracts.emplace(addresses[i], contracts[i]);
        if (const auto& targets = contracts[i].DirectCallTargets)
            for (uint32_t target : *targets)
                if (auto it = indexOf.find(target); it != indexOf.end()) edges[i].push_back(it->second);
        std::sort(edges[i].begin(), edges[i].end());
        edges[i].erase(std::unique(edges[i].begin(), edges[i].end()), edges[i].end());
    }
    for (std::vector<uint32_t>& component : StronglyConnectedComponents::Of(edges)) {
        // Indices become addresses in place; as both orders agree, an ascending component stays
        // ascending.
        for (uint32_t& node : component) node = addresses[node];
        result.StronglyConnectedComponents.push_back(std::move(component));
    }
    return result;
}

}  // namespace recomp
