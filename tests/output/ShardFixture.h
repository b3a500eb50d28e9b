#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "native/RuntimeNativeIndex.h"
#include "output/BaseTranslationOutputMetadata.h"

namespace recomp::test {

// One translated function of a fixture translation, written the way the code generator
// writes them: a registration line and one direct-call line per callee.
struct FixtureFunction {
    FixtureFunction(uint32_t address = 0, std::vector<uint32_t> calls = {}, bool preserves = true, uint32_t mask = 0,
                    bool withBuildFacts = true, std::string extra = {})
        : Address(address), Calls(std::move(calls)), Preserves(preserves), Mask(mask), WithBuildFacts(withBuildFacts),
          Extra(std::move(extra)) {}

    uint32_t Address = 0;
    std::vector<uint32_t> Calls;
    bool Preserves = true;
    uint32_t Mask = 0;
    bool WithBuildFacts = true;
    std::string Extra;  // more body text, to vary a function's digest and size
    std::string Text;   // when set, the whole file in place of the generated form
};

std::string FixtureFunctionText(const FixtureFunction& function);

// A finished translation on disk: function files under `functionsDirectory` and the
// metadata listing them (optionally naming a source bundle written beside it).
class FixtureTranslation {
public:
    FixtureTranslation(std::filesystem::path functionsDirectory, std::filesystem::path metadataPath)
        : functions_(std::move(functionsDirectory)), metadata_(std::move(metadataPath)) {}

    FixtureTranslation& Add(FixtureFunction function);
    // Writes every function file and the metadata; with `bundle`, also the source bundle
    // (relative to the metadata's folder) and names it in the metadata.
    void Write(const std::optional<std::string>& bundle = std::nullopt,
               TranslationQualityMetadata quality = {}) const;

    const std::filesystem::path& FunctionsDirectory() const { return functions_; }
    const std::filesystem::path& MetadataPath() const { return metadata_; }
    std::filesystem::path FileOf(uint32_t address) const;

private:
    std::filesystem::path functions_;
    std::filesystem::path metadata_;
    std::map<uint32_t, FixtureFunction> functionsByAddress_;
};

// Registrations of the native runtime for the trait tests.
RuntimeNativeRegistration NativeRegistration(uint32_t address, std::string symbol, bool translatedOverride,
                                             bool excludesBase);

// Every regular file below `root`, relative path -> bytes.
std::map<std::string, std::string> ReadTree(const std::filesystem::path& root);
// Sets every file below `root` one hour into the past and returns the times set.
std::map<std::string, std::filesystem::file_time_type> AgeTree(const std::filesystem::path& root);
std::map<std::string, std::filesystem::file_time_type> TreeTimes(const std::filesystem::path& root);

}  // namespace recomp::test
