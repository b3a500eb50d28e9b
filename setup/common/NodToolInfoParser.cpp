/*
 * Picks the game id, title and revision out of the tool's text output. The text is split into
 * lines once, and each pattern then takes its value from the first line it fits, so the order of
 * the facts does not matter.
 */
#include "common/NodToolInfoParser.h"

#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include "common/SetupError.h"

namespace recomp::setup {

namespace {

// The first line of the text on which the pattern matches, its first group.
std::optional<std::string> FirstMatch(const std::vector<std::string>& lines, const std::regex& pattern) {
    for (const std::string& line : lines) {
        std::smatch match;
        // The match has to begin at the first character, so a label further along a line is not
        // taken.
        if (std::regex_search(line, match, pattern, std::regex_constants::match_continuous)) return match[1].str();
    }
    return std::nullopt;
}

}  // namespace

NodToolDiscInfo NodToolInfoParser::Parse(const std::string& text) {
    static const std::regex gameId(R"(Game ID: (\S+))");
    static const std::regex title(R"(Title: (.+)$)");
    static const std::regex revision(R"(Disc \d+, Revision (\d+))");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::optional<std::string> id = FirstMatch(lines, gameId);
    // Only the id is required; a missing title stays empty and a missing revision stays 0.
    if (!id) Fail(SetupErrorKind::InvalidOperation, "nodtool did not return disc metadata.");
    NodToolDiscInfo info;
    info.GameId = *id;
    info.Title = FirstMatch(lines, title).value_or("");
    if (std::optional<std::string> number = FirstMatch(lines, revision)) {
        try {
            info.Revision = std::stoi(*number);
        } catch (const std::out_of_range&) {
            Fail(SetupErrorKind::InvalidOperation, "nodtool did not return disc metadata.");
        }
    }
    return info;
}

}  // namespace recomp::setup
