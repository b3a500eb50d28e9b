/*
 * Turns a set flag into a Cancelled error, and otherwise does nothing.
 */
#include "common/CancellationSignal.h"

#include "common/SetupError.h"

namespace recomp::setup {

void CancellationSignal::ThrowIfCancelled() const {
    if (IsCancelled()) Fail(SetupErrorKind::Cancelled, "The operation was cancelled.");
}

}  // namespace recomp::setup
