#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output/shards/FunctionShardWriter.h"

namespace recomp {

// shards.cmake, the shard graph the native build includes, and the pruning of shard
// sources that an earlier emission wrote and this one did not.
class ShardCMakeManifest {
public:
    // The folders below the output directory that the shard emitter owns.
    static constexpr std::string_view kFunctionShardFolder = "base_common";
    static constexpr std::string_view kRegistrationFolder = "base_registration";
    static constexpr std::string_view kDispatchFolder = "base_dispatch";

    static void WriteCMakeManifest(const std::string& manifestPath, const std::string& outputDirectory,
                                   int32_t activeFunctionCount, const std::vector<ShardInfo>& functionShards,
                                   const std::vector<std::string>& registrationSources);
    static std::string FormatCMakeManifest(const std::string& outputDirectory, int32_t activeFunctionCount,
                                           const std::vector<ShardInfo>& functionShards,
                                           const std::vector<std::string>& registrationSources);
    // With `keepOrder` the paths go in as given, else sorted ordinally ignoring case.
    static void AppendCMakeList(std::string& text, std::string_view name, std::vector<std::string> paths,
                                bool keepOrder);
    // The path as the text of a quoted CMake argument whose value is the path itself:
    // backslash, double quote, "$" and line breaks escaped, and ";" too in a list item.
    static std::string CMakePath(std::string_view path, bool listItem = false);
    // Deletes what an earlier emission left: only direct children of the three owned
    // folders, only names this emitter generates, and only those this emission did not
    // write. Anything else a user keeps under the output directory stays. A failed
    // deletion is an input/output error; files deleted before it stay deleted.
    static void PruneStaleShardSources(const std::string& outputDirectory,
                                          const std::vector<ShardInfo>& functionShards,
                                          const std::vector<std::string>& registrationSources);
    // Whether `name` is a file name this emitter writes into `folder`.
    static bool IsGeneratedShardName(std::string_view folder, std::string_view name);
};

}  // namespace recomp
