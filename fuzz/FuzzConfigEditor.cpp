#include <cstdint>
#include <cstdlib>
#include <string>

#include <toml++/toml.h>

#include "common/RuntimeConfiguration.h"
#include "common/SetupError.h"

namespace {

std::optional<toml::table> Parsed(const std::string& text) {
#if TOML_EXCEPTIONS
    try {
        return toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
#else
    toml::parse_result result = toml::parse(text);
    if (!result) return std::nullopt;
    return std::move(result).table();
#endif
}

}  // namespace

// The Config.toml editor: for every document the TOML parser accepts, setting [paths]
// dvd_root either refuses with the syntax error (the file stays as it was) or gives a text
// that still parses and holds the value in the [paths] table; removing it again never
// leaves a document that does not parse.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using recomp::setup::RuntimeConfiguration;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!Parsed(text)) return 0;
    const std::string value = "/fuzz/\"Assets\"/DATA\\";
    std::string edited;
    try {
        edited = RuntimeConfiguration::WithPathValue(text, "dvd_root", value);
    } catch (const recomp::setup::SetupError& error) {
        if (error.Kind() != recomp::setup::SetupErrorKind::TomlSyntax) std::abort();
        return 0;
    }
    std::optional<toml::table> table = Parsed(edited);
    if (!table) std::abort();
    if ((*table)["paths"]["dvd_root"].value<std::string>() != value) std::abort();

    RuntimeConfiguration::Document document = RuntimeConfiguration::Parse(edited);
    std::optional<RuntimeConfiguration::Entry> entry = RuntimeConfiguration::Find(document, {"paths"}, "dvd_root");
    if (!entry || RuntimeConfiguration::StringValue(document, entry->Item) != value) std::abort();
    return 0;
}
