/*
 * Resolves each libsodium symbol from the shared library into the function table, initialises the
 * library, and keeps the result for callers to point into.
 */
#include "update/verify/sodium_library.h"

#include "update/lazy_library.h"

namespace update {

std::expected<const SodiumLibrary*, std::string> sodium_library() {
  using detail::bind;
  // A failure is kept too, so later calls repeat the same error without another load.
  static const std::expected<SodiumLibrary, std::string> loaded = []() -> std::expected<SodiumLibrary, std::string> {
    SodiumLibrary s{};
    decltype(&::sodium_init) init = nullptr;
    auto bound = detail::load_bound(
        KWB_SODIUM_SONAME,
        {bind(init, "sodium_init"), bind(s.base642bin, "sodium_base642bin"),
         bind(s.sign_verify_detached, "crypto_sign_verify_detached"),
         bind(s.generichash_init, "crypto_generichash_init"), bind(s.generichash_update, "crypto_generichash_update"),
         bind(s.generichash_final, "crypto_generichash_final")});
    if (!bound) return std::unexpected(bound.error());
    // Only a negative result is a failure: sodium_init gives 1 when already initialised.
    if (init() < 0) return std::unexpected(std::string("sodium_init failed"));
    return s;
  }();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace update
