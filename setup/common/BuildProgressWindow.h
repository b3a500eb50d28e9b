#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/InstallReporter.h"

namespace recomp::setup {

struct BuildStep {
    std::string_view Name;
    std::string_view Message;
    double Fraction;
};

// Maps the build script's step markers and Ninja's counters onto a window of the install's percent.
class BuildProgressWindow {
public:
    static const std::vector<BuildStep>& Steps();

    BuildProgressWindow(IInstallReporter& reporter, std::string stage, int lower, int upper);

    void Observe(const std::string& line);
    static bool TryParseNinjaProgress(const std::string& line, int& done, int& total);
    int Interpolate(double fraction) const;
    void Emit();

private:
    IInstallReporter& reporter_;
    std::string stage_;
    std::string message_;
    double fraction_ = 0;
    int lower_;
    int upper_;
    int lastPercent_ = -1;
};

}  // namespace recomp::setup
