#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace recomp {

struct CommandOption {
    std::string Name;                  // with its leading "--"
    std::optional<std::string> Value;  // usage placeholder; none for a flag
    bool Required = false;             // only drops the brackets in the usage line

    bool operator==(const CommandOption&) const = default;
};

std::string ToString(const CommandOption& option);

struct CommandSpecResult {
    bool Found = false;
    std::optional<std::string> Positional;
    std::vector<CommandOption> Options;
};

struct ParsedCommandLine {
    std::map<std::string, std::string> OptionValues;
    std::set<std::string> Flags;
    std::optional<std::string> Positional;
    std::optional<std::string> FirstUnrecognizedOption;
    bool HelpRequested = false;
};

// The order in which the usage lists commands.
extern const std::vector<std::string> KnownCommands;

CommandSpecResult CommandSpec(std::string_view command);
bool IsHelpOption(std::string_view text);
// `arguments[0]` is the command and is skipped.
ParsedCommandLine ParseCommandLineOptions(std::string_view command, std::span<const std::string> arguments);
std::string CommandUsage(std::string_view command);
void WriteUsage(std::ostream& sink, std::span<const std::string> commands);
// "0x"/"0X" + hex as a 32-bit two's-complement pattern, else decimal with optional sign.
int32_t ParseInt(std::string_view text);

}  // namespace recomp
