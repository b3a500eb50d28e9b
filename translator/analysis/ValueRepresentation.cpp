/*
 * Renders a value's type class as record text, listing its fields in declaration order.
 */
#include "analysis/ValueRepresentation.h"

#include "core/RecordText.h"

namespace recomp {

std::string ToString(const ValueRepresentation& representation) {
    return RecordText("ValueRepresentation")
        .Field("Name", representation.Name)
        .Field("Size", representation.Size)
        .Field("IsFloat", representation.IsFloat)
        .Done();
}

}  // namespace recomp
