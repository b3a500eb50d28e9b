#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "native/NativeSourceFile.h"
#include "native/RuntimeNativeGuestEffectSet.h"
#include "native/RuntimeNativeIndex.h"
#include "native/RuntimeNativeRegistration.h"

namespace recomp {

// Builds the native runtime index from the runtime's sources, or takes it from the index
// file while that still describes them.
class RuntimeNativeIndexBuilder {
public:
    // Every registration, translated-function, override and fatal-stub macro use, without
    // exact duplicates, in index order. Files are scanned in parallel.
    static std::vector<RuntimeNativeRegistration> ScanRegistrations(const std::vector<NativeSourceFile>& sources);
    // A fresh scan of the directory; the empty index when it does not exist.
    static RuntimeNativeIndex Build(const std::string& directory);
    // The index file's index when it is valid for the current sources (or the sources are
    // gone), else a scan. A rejected file is reported on `log` when given; a rejected file
    // without sources to scan is a broken invariant.
    static RuntimeNativeIndex Resolve(const std::string& directory, const std::optional<std::string>& indexPath,
                                      std::ostream* log);
    // The index made from the analyses' results: void stubs in address order with their
    // register names in order ignoring case, effects in address order.
    static RuntimeNativeIndex Assemble(std::vector<RuntimeNativeRegistration> registrations,
                                       std::vector<RuntimeNativeAbiEntry> voidStubAbis,
                                       const RuntimeNativeGuestEffectSet& effects);
};

}  // namespace recomp
