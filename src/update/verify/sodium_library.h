#pragma once
// libsodium's functions that the signature check uses. On Linux the library is
// loaded when the first signature is checked: only an update needs it, so a start
// does not pay for its loading (see curl_library.h). On Windows it is linked in.

#include <sodium.h>

#include <expected>
#include <string>

namespace update {

struct SodiumLibrary {
  decltype(&::sodium_base642bin) base642bin;
  decltype(&::crypto_sign_verify_detached) sign_verify_detached;
  decltype(&::crypto_generichash_init) generichash_init;
  decltype(&::crypto_generichash_update) generichash_update;
  decltype(&::crypto_generichash_final) generichash_final;
};

// Loaded (Linux) and initialised (sodium_init) once, on first call, from any thread.
std::expected<const SodiumLibrary*, std::string> sodium_library();

}  // namespace update
