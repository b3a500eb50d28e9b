#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace recomp {

// JSON through write-if-changed output, always ending in exactly one line feed.
class JsonOutput {
public:
    // `indent` < 0 writes compact JSON on one line.
    static bool WriteIfChanged(const std::string& path, const nlohmann::ordered_json& value, int indent = -1);
};

}  // namespace recomp
