#pragma once

#include <string>

namespace recomp {

// Whole-file reads of the translator's own generated inputs.
class FileInput {
public:
    // The file's bytes. A missing file is a missing-file error naming the path; any other
    // failure an input/output error.
    static std::string ReadAll(const std::string& path);
    // As ReadAll, without a leading UTF-8 byte-order mark.
    static std::string ReadText(const std::string& path);
};

}  // namespace recomp
