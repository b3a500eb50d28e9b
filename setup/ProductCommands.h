#pragma once

#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace recomp::setup {

using OptionMap = std::map<std::string, std::optional<std::string>>;

enum class ProductStatus { Absent = 0, Missing = 1, Stale = 2, Current = 3 };

// The commands that read the installation record: check, launch, uninstall, and the icon command.
// Their plain result lines go to out: standard output, or standard error when a driving
// program reads standard output as a stream of JSON lines.
class ProductCommands {
public:
    static std::pair<ProductStatus, std::string> InspectProduct();
    static void CheckProducts(std::ostream& out);
    static int Launch();
    static void Uninstall(std::ostream& out);
    static void MakeIcon(const OptionMap& options, std::ostream& out);
};

class DesktopEntry {
public:
    static std::filesystem::path ApplicationsDirectory();
    static void Remove();
};

}  // namespace recomp::setup
