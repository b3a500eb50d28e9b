#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace recomp {

// One translated function as the shard writers see it.
struct BaseFunctionRecord {
    std::string Symbol;            // the C++ function, "func_" + eight hex digits
    std::string RegistrationName;  // the name its registration record carries
    std::string SourcePath;        // absolute path of its C++ file
    std::string Sha256;            // exactly as the metadata gives it
    std::vector<uint32_t> DirectCallTargets;  // distinct, ascending
    std::optional<std::string> Source;        // read from SourcePath when absent
    int64_t CompileCostWeight = 1;            // at least 1
    uint32_t Address = 0;
    uint32_t NonvolatileFprWriteMask = 0;  // bit n stands for FPR n
    bool PreservesNonvolatileFprs = false;
    bool VolatileGprsOnly = false;  // its guest ABI marker says so (ShardText::TouchesOnlyVolatileGprs)
    bool Excluded = false;  // a native registration replaces the base translation

    bool operator==(const BaseFunctionRecord&) const = default;

    // The record's text, loading it from SourcePath when it was not given.
    std::string LoadSource() const;
};

std::string ToString(const BaseFunctionRecord& record);

}  // namespace recomp
