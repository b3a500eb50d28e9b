#include "output/shards/ShardCMakeManifest.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "core/Pcre2Pattern.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "output/FileOutput.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

bool LessIgnoreCase(const std::string& a, const std::string& b) { return ToLowerAscii(a) < ToLowerAscii(b); }

std::string Normal(const std::string& path) { return fs::absolute(path).lexically_normal().string(); }

}  // namespace

std::string ShardCMakeManifest::CMakePath(std::string_view path, bool listItem) {
    // A backslash is a character of a POSIX file name, not a separator: it is kept. "$"
    // would start a variable reference, and ";" would divide a list item in two (in a
    // value that is no list it is only a character).
    std::string text;
    for (char c : path) {
        switch (c) {
        case '\\': text += "\\\\"; break;
        case '"': text += "\\\""; break;
        case '$': text += "\\$"; break;
        case ';': text += listItem ? "\\;" : ";"; break;
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        default: text.push_back(c);
        }
    }
    return text;
}

void ShardCMakeManifest::AppendCMakeList(std::string& text, std::string_view name, std::vector<std::string> paths,
                                         bool keepOrder) {
    if (!keepOrder) std::stable_sort(paths.begin(), paths.end(), LessIgnoreCase);
    text += fmt::format("set({}\n", name);
    for (const std::string& path : paths) text += fmt::format("  \"{}\"\n", CMakePath(path, true));
    text += ")\n";
}

std::string ShardCMakeManifest::FormatCMakeManifest(const std::string& outputDirectory, int32_t activeFunctionCount,
                                                    const std::vector<ShardInfo>& functionShards,
                                                    const std::vector<std::string>& registrationSources) {
    // The heaviest shards first, so a parallel build starts them early.
    std::vector<const ShardInfo*> byWeight;
    for (const ShardInfo& shard : functionShards) byWeight.push_back(&shard);
    std::stable_sort(byWeight.begin(), byWeight.end(), [](const ShardInfo* a, const ShardInfo* b) {
        return a->CompileCostWeight != b->CompileCostWeight ? a->CompileCostWeight > b->CompileCostWeight
                                                            : a->Fingerprint < b->Fingerprint;
    });
    std::vector<std::string> shardPaths;
    for (const ShardInfo* shard : byWeight) shardPaths.push_back(shard->Path);

    std::string text = "# Translator-owned stable shard graph; do not edit.\n";
    text += fmt::format("set(ZRQ_TRANSLATED_SHARD_ROOT \"{}\")\n", CMakePath(outputDirectory));
    text += fmt::format("set(ZRQ_BASE_FUNCTION_COUNT {})\n", activeFunctionCount);
    text += fmt::format("set(ZRQ_SHARED_BASE_FUNCTION_COUNT {})\n", activeFunctionCount);
    text += fmt::format("set(ZRQ_PORTABLE_SHARED_BASE_FUNCTION_COUNT {})\n", activeFunctionCount);
    text += "set(ZRQ_PROFILE_SENSITIVE_TARGET_COUNT 0)\n";
    text += "set(ZRQ_PROFILE_SENSITIVE_CALLER_COUNT 0)\n";
    AppendCMakeList(text, "ZRQ_BASE_COMMON_SHARDS", std::move(shardPaths), true);
    AppendCMakeList(text, "ZRQ_BASE_PORTABLE_SENSITIVE_SHARDS", {}, true);
    AppendCMakeList(text, "ZRQ_BASE_REGISTRATION_SOURCES", registrationSources, false);
    return text;
}

void ShardCMakeManifest::WriteCMakeManifest(const std::string& manifestPath, const std::string& outputDirectory,
                                            int32_t activeFunctionCount, const std::vector<ShardInfo>& functionShards,
                                            const std::vector<std::string>& registrationSources) {
    FileOutput::WriteTextIfChanged(
        manifestPath, FormatCMakeManifest(outputDirectory, activeFunctionCount, functionShards, registrationSources));
}

bool ShardCMakeManifest::IsGeneratedShardName(std::string_view folder, std::string_view name) {
    static const Pcre2Pattern functionShard("^shard_[0-9a-f]{24}(_traits\\.h|\\.cpp)$");
    static const Pcre2Pattern registration("^registration_[0-9]{2,}_[0-9a-f]{16}\\.cpp$");
    static const Pcre2Pattern dispatch("^indirect_dispatch_[0-9a-f]{16}\\.cpp$");
    if (folder == kFunctionShardFolder) return functionShard.IsMatch(name);
    if (folder == kRegistrationFolder) return registration.IsMatch(name);
    if (folder == kDispatchFolder) return dispatch.IsMatch(name);
    return false;
}

void ShardCMakeManifest::PruneStaleShardSources(const std::string& outputDirectory,
                                                   const std::vector<ShardInfo>& functionShards,
                                                   const std::vector<std::string>& registrationSources) {
    std::vector<std::string> kept;
    for (const ShardInfo& shard : functionShards) {
        kept.push_back(ToLowerAscii(Normal(shard.Path)));
        kept.push_back(ToLowerAscii(Normal(FunctionShardWriter::TraitsHeaderPathFor(shard.Path))));
    }
    for (const std::string& source : registrationSources) kept.push_back(ToLowerAscii(Normal(source)));
    std::sort(kept.begin(), kept.end());

    for (std::string_view folder : {kFunctionShardFolder, kRegistrationFolder, kDispatchFolder}) {
        fs::path directory = fs::path(Normal(outputDirectory)) / folder;
        std::error_code error;
        // A symbolic link in place of an owned folder is not ours to walk.
        if (!fs::is_directory(fs::symlink_status(directory, error))) continue;
        std::vector<fs::path> stale;
        for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
            std::error_code typeError;
            if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
            std::string name = it->path().filename().string();
            if (!IsGeneratedShardName(folder, name)) continue;
            if (!std::binary_search(kept.begin(), kept.end(), ToLowerAscii(it->path().string()))) stale.push_back(it->path());
        }
        if (error)
            throw TranslatorError(ErrorKind::InputOutput,
                                  fmt::format("Could not list '{}': {}", directory.string(), error.message()),
                                  directory.string());
        std::sort(stale.begin(), stale.end());
        for (const fs::path& path : stale) {
            if (!fs::remove(path, error) && error)
                throw TranslatorError(ErrorKind::InputOutput,
                                      fmt::format("Could not delete stale shard source '{}': {}", path.string(),
                                                  error.message()),
                                      path.string());
        }
    }
}

}  // namespace recomp
