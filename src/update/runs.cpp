/*
 * Holds the one error text for steps ended by a stop request.
 */
#include "update/runs.h"

namespace update {

std::string stopped_text() { return "the update was stopped because the shell is closing"; }

}  // namespace update
