#include "toolkit/startup_id.h"

#include "platform/text.h"

namespace toolkit {

bool usable_startup_id(std::string_view id) {
  if (id.empty() || id.size() > max_startup_id_bytes || !platform::is_valid_utf8(id)) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F, the C1 controls, are 0xC2 0x80..0x9F in UTF-8.
    if (c == 0xC2 && i + 1 < id.size() && static_cast<unsigned char>(id[i + 1]) <= 0x9F) return false;
  }
  return true;
}

}  // namespace toolkit
