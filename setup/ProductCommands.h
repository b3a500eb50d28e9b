#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace recomp::setup {

using OptionMap = std::map<std::string, std::optional<std::string>>;

enum class ProductStatus { Absent = 0, Missing = 1, Stale = 2, Current = 3 };

// The commands that read the installation record: check, launch, uninstall, and the icon command.
class ProductCommands {
public:
    static std::pair<ProductStatus, std::string> InspectProduct();
    static void CheckProducts();
    static int Launch();
    static void Uninstall();
    static void MakeIcon(const OptionMap& options);
};

class DesktopEntry {
public:
    static std::filesystem::path ApplicationsDirectory();
    static void Remove();
};

}  // namespace recomp::setup
