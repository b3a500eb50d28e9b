#pragma once

#include <functional>
#include <span>
#include <string>

namespace recomp {

// Reads the translator's inputs (manifest, DOL, function map) only from regular files,
// and never more than the size the file had when it was opened: a FIFO would block the
// run forever and a device such as /dev/zero would never end.
//
// Failures: nothing at the path is a missing-file error with `missingMessage` and the
// path; anything else there (a folder, a FIFO, a device) or a file that cannot be opened
// or read is an input/output error whose message names the path.
class RegularFileReader {
public:
    static void Require(const std::string& path, const std::string& missingMessage);
    static std::string ReadAll(const std::string& path, const std::string& missingMessage);
    // Hands the file's bytes to `consume` block by block, in order.
    static void ReadBlocks(const std::string& path, const std::string& missingMessage,
                           const std::function<void(std::span<const char>)>& consume);
};

}  // namespace recomp
