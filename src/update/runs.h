#pragma once
// Update runs and the end of the program. A run learns of the end only through the
// stop token it was given (the worker pool's, toolkit/workers.h), which it hands to
// each step: once the end stops it, transfers end at their next chance, no
// installer is started any more, a waiting elevation prompt is withdrawn, and an
// install the user has agreed to runs to its end. The end waits for a run under
// way, so that no worker is left in the TLS library or the package installer and
// every run removes its temporary folder; a run that has not started by then never
// starts.
#include <string>

namespace update {

// The error of a step that stopped because the program ends.
std::string stopped_text();

}  // namespace update
