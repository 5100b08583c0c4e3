#pragma once
// Verification of minisign signatures: the public key and the signature both come
// as Base64 text of the whole minisign file.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace update {

// Checks `data` against the signature; covers the legacy ("Ed", over the bytes) and the
// prehashed ("ED", over their BLAKE2b-512 hash) algorithms, the key identifier and the
// global signature over the trusted comment.
std::expected<void, std::string> verify_minisign(std::span<const std::uint8_t> data,
                                                 std::string_view pubkey_base64,
                                                 std::string_view signature_base64);

}  // namespace update
