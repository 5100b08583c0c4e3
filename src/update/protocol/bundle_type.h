#pragma once
// The installer kind this executable was packaged as. A packaging step overwrites a
// fixed-size field inside the executable (scripts/bundle-type.sh); an executable that
// was never stamped reports "unknown".
#include <string>

namespace update {

std::string stamped_bundle_type();

// True for the kinds a packaging step may record.
bool is_known_bundle_type(std::string_view kind);

}  // namespace update
