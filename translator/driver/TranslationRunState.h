#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "analysis/GqrFunctionSummary.h"
#include "analysis/GqrInterproceduralAnalysis.h"
#include "analysis/IgnoreCase.h"
#include "cli/TranslationProjectConfig.h"
#include "core/IndexedParallel.h"
#include "core/TranslatorError.h"
#include "driver/TranslationMetrics.h"
#include "output/BaseTranslationOutputMetadata.h"
#include "ppc/BoundaryProbeLog.h"
#include "ppc/KnownFunctionEntries.h"

namespace recomp {

// The fixed settings of one committed function, from discovery to its final emission.
struct PlannedFunctionOutput {
    std::string Name;
    std::string OutputPath;  // output directory joined with Name + ".cpp", not normalised
    int32_t MaxInstructions = 8192;
    int32_t MaxBytes = 65536;
    bool AllowUnsupportedInstructions = false;

    bool operator==(const PlannedFunctionOutput&) const = default;
};

// A function map entry left out of the run, with why.
struct SkippedMapEntry {
    uint32_t Address = 0;
    std::string Message;

    bool operator==(const SkippedMapEntry&) const = default;
};

// How an address came to be walked, named when its walk fails the run.
struct WalkOrigin {
    enum class Kind { StartAddress, Call, CallbackGuess, MapSeed, DataTable, LandingPad };
    Kind How = Kind::StartAddress;
    uint32_t From = 0;  // the function whose walk found it (calls, callback guesses, pads)

    bool operator==(const WalkOrigin&) const = default;
};

struct DiscoveryWorkItem {
    std::string Name;
    uint32_t EntryPoint = 0;
    int32_t Depth = 0;  // 0 for the start and the map seeds; a callee: its caller's + 1

    bool operator==(const DiscoveryWorkItem&) const = default;
};

// Coalesced instruction ranges: start0, end0, start1, end1, ... (half-open, ascending).
using InstructionRanges = std::vector<uint32_t>;

// What one run settles before its first translation; read by every later stage.
struct TranslateRecursiveSettings {
    uint32_t Start = 0;
    std::string OutputDirectory;
    std::optional<std::string> MetadataPath;
    std::optional<std::string> BundlePath;
    bool WriteFunctionFiles = true;
    bool BoundedIr = false;
    bool PruneStale = false;
    std::optional<BaseTranslationOutputMetadata> PreviousMetadata;
    LoopOptions Loop;
    DisassemblyBudget Budget;  // the manifest's, for every walk of the run
};

// The mutable state of one translate-recursive run. Only the driver's thread touches it,
// between parallel loops, except the members that carry their own lock.
struct TranslationRunState {
    using PathSet = IgnoreCaseSet;  // full paths, compared ordinally ignoring case

    bool AllowUnsupported = false;
    std::deque<std::pair<uint32_t, int32_t>> WorkQueue;
    std::deque<uint32_t> SeedQueue;
    // Shared by pointer with every discovery translation; grown only between loops.
    std::shared_ptr<KnownFunctionEntries> KnownEntries = std::make_shared<KnownFunctionEntries>();
    std::set<uint32_t> Enqueued;
    std::set<uint32_t> Committed;
    // The committed set as the call-graph walk left it, before the map seeds.
    std::set<uint32_t> ReachedByWalk;
    std::set<int32_t> DepthsLogged;
    std::mutex SkippedLock;
    std::vector<SkippedMapEntry> Skipped;
    // Callback guesses whose walk failed (under SkippedLock): a constant that only looks
    // like a code address is no reason to stop the run.
    std::vector<SkippedMapEntry> DroppedGuesses;
    // The first reason each enqueued address was walked for.
    std::map<uint32_t, WalkOrigin> Origins;
    // Direct call and branch targets outside every text section: never function entries,
    // their calls are left to the runtime dispatch.
    std::set<uint32_t> OutsideCallTargets;
    // The walks whose error ends the run, with the error's kind, for its failure report.
    std::mutex FailedWalksLock;
    std::vector<std::pair<uint32_t, ErrorKind>> FailedWalks;
    // In commit order, with the function each belongs to (a function dropped by boundary
    // repair takes its metrics with it).
    std::vector<std::pair<uint32_t, TranslationMetrics>> CommittedMetrics;
    int32_t CommittedCount = 0;
    std::map<uint32_t, uint32_t> InstructionEnds;
    std::map<uint32_t, InstructionRanges> Ranges;
    // The instruction after each direct call a committed function makes to a function of
    // the setjmp family, found by the worker that translated it.
    std::map<uint32_t, std::vector<uint32_t>> SetjmpResumePoints;
    GqrSummaryMap GqrSummaries;  // its keys are the committed functions from here on
    std::map<uint32_t, PlannedFunctionOutput> PlannedOutputs;
    PathSet ReservedPaths;
    // Code addresses committed functions hand on as data (callbacks): entered from places
    // no direct call shows.
    std::map<uint32_t, std::vector<uint32_t>> CallbackTargets;
    // Labels inside the committed functions that data may name: the targets of their switch
    // tables and computed gotos, and where their reads of their own address land.
    std::set<uint32_t> InnerLabels;
    // What each committed translation depended on the known entries for; boundary repair
    // translates again only the functions one of whose probes has become known since.
    std::map<uint32_t, std::shared_ptr<const BoundaryProbeLog>> BoundaryProbes;
    // Committed functions that own landing pads, with their pads (ascending); each pad is
    // a committed entry of its own, though not a known one.
    std::map<uint32_t, std::shared_ptr<const std::vector<uint32_t>>> LandingPadOwners;
    // Present only when pruning.
    std::mutex EmittedLock;
    std::optional<PathSet> EmittedPaths;
    std::atomic<int32_t> FilesWritten{0};
    std::atomic<int32_t> FilesUnchanged{0};
    std::shared_ptr<const std::set<uint32_t>> Excluded;
};

}  // namespace recomp
