#pragma once

#include <string>
#include <vector>

#include "support/TestFiles.h"

namespace recomp::test {

// A workspace folder with a small DOL and function map, and helpers to write manifests
// around them.
class Workspace {
public:
    Workspace();

    const TempDir& Dir() const { return dir_; }
    std::string Root() const { return dir_.Path().string(); }
    const std::string& DolSha256() const { return dolSha256_; }
    // Writes projects/p/recomp.yml (or `relative`) and returns its absolute path.
    std::string Manifest(const std::string& yaml, const std::string& relative = "projects/p/recomp.yml") const;
    // A valid manifest body referring to the workspace's DOL and map.
    std::string ValidYaml(const std::string& extra = "") const;

private:
    TempDir dir_;
    std::string dolSha256_;
};

struct RunResult {
    int Status = -1;
    std::string Out;
    std::string Err;
    std::string Error;  // message of an error that escaped Main
};

RunResult RunMain(const std::vector<std::string>& arguments);

}  // namespace recomp::test
