#pragma once

#include <string>

namespace recomp::setup {

struct NodToolDiscInfo {
    std::string GameId;
    std::string Title;
    int Revision = 0;
    bool operator==(const NodToolDiscInfo&) const = default;
};

// Reads the disc header facts from the standard output of "nodtool info".
class NodToolInfoParser {
public:
    static NodToolDiscInfo Parse(const std::string& text);
};

}  // namespace recomp::setup
