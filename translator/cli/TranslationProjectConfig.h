#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace recomp {

template <typename T>
using SharedList = std::shared_ptr<const std::vector<T>>;

struct ProjectIdentity {
    std::string Id;
    std::string DisplayName;
    std::optional<std::string> GameId;
    bool operator==(const ProjectIdentity&) const = default;
};

struct ProjectMemory {
    uint32_t Base = 0x80000000u;
    int32_t Size = 0x1800000;
    std::optional<uint32_t> SdaBase;   // r13
    std::optional<uint32_t> Sda2Base;  // r2
    bool operator==(const ProjectMemory&) const = default;
};

struct ProjectBinaryInput {
    std::string Path;
    std::optional<std::string> Sha256;  // trimmed, lower case
    bool operator==(const ProjectBinaryInput&) const = default;
};

struct ProjectInputs {
    ProjectBinaryInput Dol;
    bool operator==(const ProjectInputs&) const = default;
};

// How far one walk of a function may go: the instructions it may reach and the size of
// the window from its entry. Every walk of a run (discovery, repair, the ABI analyses)
// takes the manifest's budget.
struct DisassemblyBudget {
    int32_t MaxInstructions = 8192;
    int32_t MaxBytes = 0x10000;
    bool operator==(const DisassemblyBudget&) const = default;
};

struct ProjectTranslation {
    SharedList<uint32_t> EntryPoints;  // manifest order, duplicates kept
    std::optional<std::string> FunctionMapPath;
    bool AllowUnsupportedInstructions = false;
    DisassemblyBudget Budget;
    bool operator==(const ProjectTranslation&) const = default;
};

struct ProjectRuntime {
    SharedList<std::string> NativeAbiDirectories;
    std::string NativeRegistrationRoot;
    std::string NativeIndex;
    bool operator==(const ProjectRuntime&) const = default;
};

struct ProjectOutput {
    std::string Root;
    std::string Functions;
    std::string RuntimeConfig;
    std::string DataInitializer;
    bool operator==(const ProjectOutput&) const = default;
};

// The loaded translation project manifest; every path absolute and normalised.
struct TranslationProjectConfig {
    std::string ManifestPath;
    std::string WorkspaceRoot;
    ProjectIdentity Identity;
    ProjectMemory Memory;
    ProjectInputs Inputs;
    ProjectTranslation Translation;
    ProjectRuntime Runtime;
    ProjectOutput Output;

    bool operator==(const TranslationProjectConfig&) const = default;

    static TranslationProjectConfig Load(const std::string& path);
    // Expands %NAME% variables, joins a path not starting with "/" to the base, and
    // normalises the result.
    static std::string ResolvePath(const std::string& baseDirectory, const std::string& text);
    static void ValidateInputs(const TranslationProjectConfig& config);

    // (r13 base, r2 base); an invalid-data error naming the missing keys otherwise.
    std::pair<uint32_t, uint32_t> RequireSdaBases() const;
};

std::string ToString(const ProjectIdentity& value);
std::string ToString(const ProjectMemory& value);
std::string ToString(const ProjectBinaryInput& value);
std::string ToString(const ProjectInputs& value);
std::string ToString(const DisassemblyBudget& value);
std::string ToString(const ProjectTranslation& value);
std::string ToString(const ProjectRuntime& value);
std::string ToString(const ProjectOutput& value);
std::string ToString(const TranslationProjectConfig& value);

}  // namespace recomp
