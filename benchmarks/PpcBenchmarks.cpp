/*
 * Measures the decoder on real and on random instruction words, and the disassembler on whole
 * functions. The two decode benchmarks prepare a word list and pass it to DecodeThroughput, which
 * holds the timed loop; the disassembly benchmark loads the image and map itself. Files are read
 * before timing starts, and benchmarks that need the fixture skip with an error when its directory
 * was not configured.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "guest/DolFile.h"
#include "guest/FunctionMap.h"
#include "guest/ProgramImage.h"
#include "ppc/PpcDecoder.h"
#include "ppc/PpcDisassembler.h"

namespace recomp {
namespace {

#ifdef RECOMP_GUEST_PROGRAMS_DIR
const std::string kLargeFixture = std::string(RECOMP_GUEST_PROGRAMS_DIR) + "/large";
#else
// Stays empty when no program directory is defined; the empty() checks below turn that into a
// skipped benchmark instead of a file error.
const std::string kLargeFixture;
#endif

// The text-section words of the large fixture (static glibc + libstdc++), the same bytes
// the comparison script hands to objdump.
const std::vector<uint32_t>& FixtureWords() {
    static const std::vector<uint32_t> words = [] {
        std::vector<uint32_t> result;
        if (kLargeFixture.empty()) return result;
        DolFile dol = DolFile::Load(kLargeFixture + ".dol");
        for (const DolSection& section : dol.Sections()) {
            if (section.Kind != DolSectionKind::Text) continue;
            auto bytes = section.Bytes();
            // Joins four bytes with the most significant first, whatever the host's byte order: 38
            // 60 00 01 becomes 0x38600001. The bound drops an incomplete tail, so a 10-byte
            // section gives two words.
            for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
                result.push_back((uint32_t{bytes[i]} << 24) | (uint32_t{bytes[i + 1]} << 16) |
                                 (uint32_t{bytes[i + 2]} << 8) | bytes[i + 3]);
        }
        return result;
    }();
    return words;
}

void DecodeThroughput(benchmark::State& state, const std::vector<uint32_t>& words) {
    for (auto _ : state) {
        // Restarts for each pass, so every iteration decodes the same address and word pairs. The
        // addresses simply count up by 4 and are not the words' own section addresses.
        uint32_t address = 0x80003000;
        for (uint32_t word : words) {
            PpcInstruction instruction = PpcDecoder::Decode(address, word);
            benchmark::DoNotOptimize(instruction);
            address += 4;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(words.size()));
    state.counters["words"] = static_cast<double>(words.size());
}

void BM_DecodeFixtureWords(benchmark::State& state) {
    if (FixtureWords().empty()) {
        state.SkipWithError("guest programs are not built");
        return;
    }
    DecodeThroughput(state, FixtureWords());
}
BENCHMARK(BM_DecodeFixtureWords)->Unit(benchmark::kMillisecond);

void BM_DecodeRandomWords(benchmark::State& state) {
    // The fixed seed gives the same 1,048,576 words in every run, since the standard defines the
    // output of mt19937. This keeps results comparable between runs.
    static const std::vector<uint32_t> words = [] {
        std::mt19937 random(7);
        std::vector<uint32_t> result(1 << 20);
        for (uint32_t& word : result) word = random();
        return result;
    }();
    DecodeThroughput(state, words);
}
BENCHMARK(BM_DecodeRandomWords)->Unit(benchmark::kMillisecond);

// Every function of the large fixture's map, disassembled from its entry with the map as
// the known entries, as the translator's discovery does. One iteration is the whole fixture.
void BM_DisassembleLargeFixture(benchmark::State& state) {
    // Must come before the loads, which would otherwise be given a bare file extension as the
    // path.
    if (kLargeFixture.empty()) {
        state.SkipWithError("guest programs are not built");
        return;
    }
    DolFile dol = DolFile::Load(kLargeFixture + ".dol");
    FunctionMap map = FunctionMap::Load(kLargeFixture + ".map");
    ProgramImage image = ProgramImageBuilder::Build(dol, 0x80000000, 0x01800000);
    KnownFunctionEntries known(map.Addresses().begin(), map.Addresses().end());
    int64_t instructions = 0;
    int64_t functions = 0;
    for (auto _ : state) {
        // Both totals restart each pass, so after the loop they describe one pass. The item count
        // then multiplies by the iterations: 5 passes of 1000 instructions report 5000 items.
        instructions = 0;
        functions = 0;
        for (uint32_t entry : map.Addresses()) {
            // Map entries without a whole word inside the image are passed over and not counted as
            // functions.
            if (!image.Contains(entry, 4)) continue;
            auto result = PpcDisassembler::DisassembleFunctionCore(image, entry, PpcDisassembler::kDefaultMaxInstructions,
                                                                   PpcDisassembler::kDefaultMaxBytes, &known, nullptr,
                                                                   false);
            // An entry with no result adds no instructions but still counts as a function below,
            // so this count can exceed the number of functions disassembled.
            if (result) instructions += static_cast<int64_t>((*result)->size());
            ++functions;
        }
        benchmark::DoNotOptimize(instructions);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * instructions);
    state.counters["functions"] = static_cast<double>(functions);
    state.counters["instructions"] = static_cast<double>(instructions);
}
BENCHMARK(BM_DisassembleLargeFixture)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace recomp

BENCHMARK_MAIN();
