#pragma once
// Verification of minisign signatures: the public key and the signature both come
// as Base64 text of the whole minisign file.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace update {

// Checks `data` against the signature; covers the legacy ("Ed", over the bytes) and the
// prehashed ("ED", over their BLAKE2b-512 hash) algorithms, the key identifier and the
// global signature over the trusted comment. Gives the trusted comment, which the
// signer vouches for as much as for the bytes.
std::expected<std::string, std::string> verify_minisign(std::span<const std::uint8_t> data,
                                                 std::string_view pubkey_base64,
                                                 std::string_view signature_base64);

// The same check in steps, so that a prehashed signature's hash is computed while a
// download is still arriving: start (parses key and signature, compares key ids), feed
// every chunk in order, then finish with all the bytes.
struct SignatureCheck;
struct SignatureCheckDeleter {
  void operator()(SignatureCheck* check) const;
};
using SignatureCheckPtr = std::unique_ptr<SignatureCheck, SignatureCheckDeleter>;

std::expected<SignatureCheckPtr, std::string> start_signature_check(std::string_view pubkey_base64,
                                                                    std::string_view signature_base64);
void feed_signature_check(SignatureCheck& check, std::span<const std::uint8_t> chunk);
// `data` is the whole of what was fed. Gives the trusted comment.
std::expected<std::string, std::string> finish_signature_check(SignatureCheck& check, std::span<const std::uint8_t> data);

}  // namespace update
