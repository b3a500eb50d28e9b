#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/IgnoreCase.h"
#include "analysis/ValueRepresentation.h"

namespace recomp {

// Representation per base name (without its version suffix, compared ignoring case), so
// every version of a register or temporary shares one entry. Starts from the defaults of
// the guest registers; condition fields, fpscr and the time base have none.
class RepresentationEnvironment {
public:
    using Seed = std::vector<std::pair<std::string, ValueRepresentation>>;

    RepresentationEnvironment();
    // The defaults, then each pair under its base name, replacing a default.
    explicit RepresentationEnvironment(const Seed& seed);

    // The entry of the name's base; unknown when there is none.
    ValueRepresentation Get(std::string_view name) const;
    bool Has(std::string_view name) const;
    // Merges `representation` into the base's entry; true when the entry changed. A blank
    // name changes nothing.
    bool Unify(std::string_view name, const ValueRepresentation& representation);

    size_t Count() const noexcept { return entries_.size(); }
    const IgnoreCaseMap<ValueRepresentation>& Entries() const noexcept { return entries_; }

private:
    IgnoreCaseMap<ValueRepresentation> entries_;
};

}  // namespace recomp
