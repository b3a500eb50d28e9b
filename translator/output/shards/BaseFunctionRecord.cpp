/*
 * Turns a function record into text in two ways: its C++ source, held in memory or read from disk,
 * and a field-by-field summary.
 */
#include "output/shards/BaseFunctionRecord.h"

#include "core/RecordText.h"
#include "core/Text.h"
#include "output/FileInput.h"

namespace recomp {

// A present but empty Source still counts as given. The file's text is not kept, so each call
// without Source reads it again.
std::string BaseFunctionRecord::LoadSource() const { return Source ? *Source : FileInput::ReadText(SourcePath); }

// Leaves out Source and gives only the number of call targets, so unequal records can yield the
// same text.
std::string ToString(const BaseFunctionRecord& record) {
    return RecordText("BaseFunctionRecord")
        .Field("Symbol", record.Symbol)
        .Field("RegistrationName", record.RegistrationName)
        .Field("SourcePath", record.SourcePath)
        .Field("Sha256", record.Sha256)
        .Field("DirectCallTargets", record.DirectCallTargets.size())
        .Field("CompileCostWeight", record.CompileCostWeight)
        .Field("Address", FormatAddress(record.Address))
        .Field("NonvolatileFprWriteMask", FormatAddress(record.NonvolatileFprWriteMask))
        .Field("PreservesNonvolatileFprs", record.PreservesNonvolatileFprs)
        .Field("VolatileGprsOnly", record.VolatileGprsOnly)
        .Field("Excluded", record.Excluded)
        .Done();
}

}  // namespace recomp
