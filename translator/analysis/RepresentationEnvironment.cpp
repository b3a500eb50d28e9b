/*
 * Keeps one representation per base name. Both constructors copy a shared table of guest register
 * defaults, and lookups and merges strip the version suffix first, so r3 and r3_7 reach the same
 * entry. Unify's result lets a caller repeat its merges until nothing changes.
 */
#include "analysis/RepresentationEnvironment.h"

#include <fmt/format.h>

#include "core/Text.h"
#include "ir/RegisterNameUtils.h"

namespace recomp {

namespace {

// Built once, on first use, and then only copied: 82 entries.
const IgnoreCaseMap<ValueRepresentation>& Defaults() {
    static const IgnoreCaseMap<ValueRepresentation> defaults = [] {
        IgnoreCaseMap<ValueRepresentation> map;
        for (int n = 0; n < 32; ++n) {
            map.emplace(fmt::format("r{}", n), ValueRepresentation::UInt32);
            map.emplace(fmt::format("f{}", n), ValueRepresentation::Double);
        }
        for (int n = 0; n < 8; ++n) map.emplace(fmt::format("gqr{}", n), ValueRepresentation::UInt32);
        for (const char* name : {"hid0", "hid1", "hid2", "lr", "ctr", "cr", "xer", "srr0", "srr1", "msr"})
            map.emplace(name, ValueRepresentation::UInt32);
        return map;
    }();
    return defaults;
}

}  // namespace

RepresentationEnvironment::RepresentationEnvironment() : entries_(Defaults()) {}

RepresentationEnvironment::RepresentationEnvironment(const Seed& seed) : entries_(Defaults()) {
    // Seed pairs replace entries without merging, so of two pairs with one base, such as r3_1 and
    // r3_2, the later wins.
    for (const auto& [name, representation] : seed)
        entries_.insert_or_assign(RegisterNameUtils::StripNumericSuffix(name), representation);
}

ValueRepresentation RepresentationEnvironment::Get(std::string_view name) const {
    auto it = entries_.find(RegisterNameUtils::StripNumericSuffix(name));
    return it == entries_.end() ? ValueRepresentation::Unknown : it->second;
}

bool RepresentationEnvironment::Has(std::string_view name) const {
    return entries_.find(RegisterNameUtils::StripNumericSuffix(name)) != entries_.end();
}

bool RepresentationEnvironment::Unify(std::string_view name, const ValueRepresentation& representation) {
    if (IsBlank(name)) return false;
    std::string_view base = RegisterNameUtils::StripNumericSuffix(name);
    auto it = entries_.find(base);
    ValueRepresentation current = it == entries_.end() ? ValueRepresentation::Unknown : it->second;
    ValueRepresentation merged = ValueRepresentation::Merge(current, representation);
    // Merging Unknown into a name without an entry ends here, so no entry is added and Has stays
    // false.
    if (merged == current) return false;
    // The key needs its own string because base is only a view into the caller's text.
    if (it == entries_.end()) entries_.emplace(std::string(base), merged);
    else it->second = merged;
    return true;
}

}  // namespace recomp
