/*
 * Turns the lines of a running build into a fraction that never falls, reported as a percentage.
 * Observe takes the lines in order: a known step marker jumps to that step's fraction, and once
 * the compile step is reached, Ninja's [done/total] counters fill the rest. Emit maps the fraction
 * into the lower to upper range through Interpolate and reports only when the whole percent
 * changes.
 */
#include "common/BuildProgressWindow.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace recomp::setup {

namespace {

// Compilation spans 0.58 to 0.97, since 0.58 + 0.39 = 0.97, so the last few percent stay free.
// With a window of 10 to 90, [50/100] gives 0.775, and 80 * 0.775 + 10 = 72 percent.
constexpr double kCompileFraction = 0.58;
constexpr double kCompileShare = 0.39;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view TrimView(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// A decimal 32-bit integer with optional surrounding white space and a leading sign.
bool ParseCount(std::string_view text, int& value) {
    text = TrimView(text);
    // from_chars accepts a minus sign but not a plus, so the plus is removed by hand.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

const std::vector<BuildStep>& BuildProgressWindow::Steps() {
    static const std::vector<BuildStep> steps{
        {"translate", "Translating Kestrava Velliant Sailgrove Quillan 1", 0.08},
        {"reuse-translation", "Reusing the completed translation", 0.38},
        {"generate-data-init", "Generating game data initialization", 0.44},
        {"emit-build-shards", "Preparing the native build", 0.48},
        {"configure-native", "Configuring the compiler", 0.52},
        {"compile", "Compiling the game. This is the longest step", kCompileFraction},
    };
    return steps;
}

BuildProgressWindow::BuildProgressWindow(IInstallReporter& reporter, std::string stage, int lower, int upper)
    : reporter_(reporter), stage_(std::move(stage)), lower_(lower), upper_(upper) {}

void BuildProgressWindow::Observe(const std::string& line) {
    size_t marker = line.find("KVSEBUILD:");
    if (marker != std::string::npos) {
        std::string_view rest = TrimView(std::string_view(line).substr(marker + 10));
        if (rest.starts_with("STEP:")) {
            std::string_view name = rest.substr(5);
            name = name.substr(0, name.find(' '));
            auto step = std::find_if(Steps().begin(), Steps().end(),
                                     [&](const BuildStep& candidate) { return candidate.Name == name; });
            if (step != Steps().end()) {
                // A known step that would move progress back is swallowed, message included; a
                // marker with an unknown name falls through to the diagnostics.
                if (step->Fraction > fraction_) {
                    fraction_ = step->Fraction;
                    message_ = step->Message;
                    Emit();
                }
                return;
            }
        }
    }
    reporter_.Diagnostic(line);
    int done = 0;
    int total = 0;
    if (fraction_ >= kCompileFraction && TryParseNinjaProgress(line, done, total)) {
        double candidate = done * kCompileShare / total + kCompileFraction;
        // A counter that starts over gives a smaller candidate; taking the maximum keeps progress
        // from moving back.
        fraction_ = std::max(fraction_, candidate);
        Emit();
    }
}

bool BuildProgressWindow::TryParseNinjaProgress(const std::string& line, int& done, int& total) {
    done = 0;
    total = 0;
    if (line.empty() || line.front() != '[') return false;
    size_t close = line.find(']');
    size_t slash = line.find('/');
    // The slash must lie inside the brackets, otherwise the unsigned length close - slash - 1
    // below would wrap around.
    if (close == std::string::npos || slash == std::string::npos || slash == 0 || close == 0 || slash >= close) {
        return false;
    }
    std::string_view text(line);
    int parsedDone = 0;
    int parsedTotal = 0;
    if (!ParseCount(text.substr(1, slash - 1), parsedDone) ||
        !ParseCount(text.substr(slash + 1, close - slash - 1), parsedTotal)) {
        return false;
    }
    done = parsedDone;
    total = parsedTotal;
    // A zero total is refused because Observe divides by it.
    return total > 0 && done <= total;
}

int BuildProgressWindow::Interpolate(double fraction) const {
    fraction = std::clamp(fraction, 0.0, 1.0);
    // nearbyint rounds halves to the even neighbour in the default rounding mode.
    return static_cast<int>(std::nearbyint(static_cast<double>(upper_ - lower_) * fraction + lower_));
}

void BuildProgressWindow::Emit() {
    int percent = Interpolate(fraction_);
    // lastPercent_ starts at -1, so a first value of 0 is reported too; a new message with an
    // unchanged percent waits for the next change.
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    reporter_.Progress(stage_, message_, percent);
}

}  // namespace recomp::setup
