#include "update/verify/sodium_library.h"

namespace update {

// On Windows libsodium is linked in statically: there is no system copy to share,
// and the table simply points at the linked functions.
std::expected<const SodiumLibrary*, std::string> sodium_library() {
  static const std::expected<SodiumLibrary, std::string> linked = []() -> std::expected<SodiumLibrary, std::string> {
    if (::sodium_init() < 0) return std::unexpected(std::string("sodium_init failed"));
    return SodiumLibrary{&::sodium_base642bin, &::crypto_sign_verify_detached, &::crypto_generichash_init,
                         &::crypto_generichash_update, &::crypto_generichash_final};
  }();
  if (!linked) return std::unexpected(linked.error());
  return &*linked;
}

}  // namespace update
