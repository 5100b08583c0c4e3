/*
 * Answers every call with an error and ignores the window handle.
 */
#include "platform/title_bar.h"

namespace platform {

std::expected<void, std::string> bare_title_bar(void*) {
  return std::unexpected(std::string("not available on this system"));
}

}  // namespace platform
