/*
 * Checks a minisign signature over a downloaded file, either in one call or while the chunks
 * arrive. Starting a check loads the library, parses key and signature and compares their key ids;
 * the resulting state is then fed the chunks in file order and finished once. A prehashed
 * signature is checked against the running hash of those chunks, any other against the whole file
 * handed over at the end. The trusted comment is returned only after both the file's signature and
 * the one covering the comment have matched.
 */
#include "update/verify/minisign.h"

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "update/verify/sodium_library.h"

namespace update {
namespace {

constexpr std::size_t key_id_size = 8;

// `key_id` only tells which key is meant; `key` is the Ed25519 key that both verifications use.
struct PublicKey {
  std::array<std::uint8_t, key_id_size> key_id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

// `sig` covers the file, or its hash when `prehashed` is set. `global_sig` covers the bytes of
// `sig` followed by the trusted comment, which ties the comment to this signature.
struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, key_id_size> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_sig{};
};

// Only reached once start_signature_check has loaded the library.
const SodiumLibrary& sodium() { return **sodium_library(); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text, std::string_view what) {
  text = trim(text);
  // Four characters give three bytes, and the extra three leave room for an incomplete last group:
  // 56 characters reserve 45 bytes, of which a public key fills 42.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, base642bin stops at the first character it cannot use and may still
  // report success. Comparing `end` with the end of the text is what rejects trailing garbage.
  if (sodium().base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected("invalid Base64 in " + std::string(what));
  out.resize(len);
  return out;
}

// Splits a file into lines, accepting "\n" and "\r\n" endings; a final newline is optional.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string hex_key_id(const std::array<std::uint8_t, key_id_size>& id) {
  // minisign prints the identifier as a little-endian 64-bit number.
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string s;
  // Walks from the last byte to the first, so the bytes 01 02 03 04 05 06 07 08 print as
  // 0807060504030201. The test decrements an unsigned index, which is why it compares before the
  // step.
  for (std::size_t i = key_id_size; i-- > 0;) {
    s += hex[id[i] >> 4];
    s += hex[id[i] & 0xF];
  }
  return s;
}

// Base64 is undone twice: once for the key file as a whole, then for its second line, which holds
// the key itself.
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64) {
  auto file = decode_base64(base64, "the update public key");
  if (!file) return std::unexpected(file.error());
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = split_lines(text);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:"))
    return std::unexpected(std::string("the update public key is not a minisign public-key file"));
  auto raw = decode_base64(lines[1], "the update public key");
  if (!raw) return std::unexpected(raw.error());
  // The layout is a two-byte algorithm mark, the 8-byte key id and the 32-byte key, 42 bytes in
  // all. The length is tested first so that the indexing and the copies stay in range.
  if (raw->size() != 2 + key_id_size + crypto_sign_PUBLICKEYBYTES || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return std::unexpected(std::string("the update public key is not an Ed25519 minisign key"));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, key_id_size);
  std::memcpy(key.key.data(), raw->data() + 2 + key_id_size, key.key.size());
  return key;
}

// Expects four lines: untrusted comment, signature, trusted comment, global signature. The first
// is checked for its prefix only; its text is neither kept nor verified.
std::expected<Signature, std::string> parse_signature(std::string_view base64) {
  auto file = decode_base64(base64, "the update signature");
  if (!file) return std::unexpected(file.error());
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = split_lines(text);
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trusted_prefix))
    return std::unexpected(std::string("the update signature is not a minisign signature file"));

  auto raw = decode_base64(lines[1], "the update signature");
  if (!raw) return std::unexpected(raw.error());
  // 2 + 8 + 64 = 74 bytes, tested before the mark is read and the parts are copied.
  if (raw->size() != 2 + key_id_size + crypto_sign_BYTES)
    return std::unexpected(std::string("the update signature has the wrong length"));
  Signature sig;
  // The case of the second letter decides: "Ed" signs the file's own bytes, "ED" their hash.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else {
    return std::unexpected(std::string("the update signature uses an unsupported algorithm"));
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, key_id_size);
  std::memcpy(sig.sig.data(), raw->data() + 2 + key_id_size, sig.sig.size());
  // Copied because the view points into `file`, which ends with this function. The prefix, with
  // its trailing space, is left out since it is not part of the signed message.
  sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));

  auto global = decode_base64(lines[3], "the update signature's global signature");
  if (!global) return std::unexpected(global.error());
  if (global->size() != crypto_sign_BYTES)
    return std::unexpected(std::string("the update signature's global signature has the wrong length"));
  std::memcpy(sig.global_sig.data(), global->data(), sig.global_sig.size());
  return sig;
}

}  // namespace

// The state carried from start to finish. It keeps its own copies of key and signature, so the
// Base64 texts are not needed after the start.
struct SignatureCheck {
  PublicKey key;
  Signature sig;
  crypto_generichash_state hash;  // used by prehashed signatures only
};

// Defined after SignatureCheck because delete needs the complete type to run its destructor.
void SignatureCheckDeleter::operator()(SignatureCheck* check) const { delete check; }

std::expected<SignatureCheckPtr, std::string> start_signature_check(std::string_view pubkey_base64,
                                                                    std::string_view signature_base64) {
  // Must come before the parsing: decode_base64 reaches the library through sodium(), which
  // dereferences the load result without testing it.
  if (auto library = sodium_library(); !library)
    return std::unexpected("the signature library could not be initialised: " + library.error());
  auto key = parse_public_key(pubkey_base64);
  if (!key) return std::unexpected(key.error());
  auto sig = parse_signature(signature_base64);
  if (!sig) return std::unexpected(sig.error());
  // Gives a clear message for the wrong key. Equal ids prove nothing about the file; that is left
  // to finish_signature_check.
  if (sig->key_id != key->key_id)
    return std::unexpected("the update was signed with another key (key id " + hex_key_id(sig->key_id) +
                           ", expected " + hex_key_id(key->key_id) + ")");
  SignatureCheckPtr check(new SignatureCheck{*key, std::move(*sig), {}});
  // No key is given, so this is a plain hash. Its 64-byte length must be the same as the digest
  // size passed to generichash_final.
  if (check->sig.prehashed) sodium().generichash_init(&check->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  return check;
}

void feed_signature_check(SignatureCheck& check, std::span<const std::uint8_t> chunk) {
  // Does nothing for a signature that is not prehashed; the caller must then keep the whole file
  // for finish_signature_check.
  if (check.sig.prehashed) sodium().generichash_update(&check.hash, chunk.data(), chunk.size());
}

std::expected<std::string, std::string> finish_signature_check(SignatureCheck& check, std::span<const std::uint8_t> data) {
  const auto& key = check.key.key;
  const auto& sig = check.sig;
  int rc;
  // `data` is ignored for a prehashed signature, where the fed chunks count instead.
  // generichash_final uses up the hash state, so a check can be finished only once.
  if (sig.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    sodium().generichash_final(&check.hash, digest.data(), digest.size());
    rc = sodium().sign_verify_detached(sig.sig.data(), digest.data(), digest.size(), key.data());
  } else {
    rc = sodium().sign_verify_detached(sig.sig.data(), data.data(), data.size(), key.data());
  }
  if (rc != 0) return std::unexpected(std::string("the update signature does not match the downloaded file"));

  // Rebuilds the message of the global signature: the 64 signature bytes, then the comment, so a
  // 20-byte comment makes 84 bytes.
  std::vector<std::uint8_t> global_message(sig.sig.begin(), sig.sig.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (sodium().sign_verify_detached(sig.global_sig.data(), global_message.data(), global_message.size(), key.data()) != 0)
    return std::unexpected(std::string("the trusted comment of the update signature has been altered"));
  return sig.trusted_comment;
}

std::expected<std::string, std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view pubkey_base64,
                                                 std::string_view signature_base64) {
  auto check = start_signature_check(pubkey_base64, signature_base64);
  if (!check) return std::unexpected(check.error());
  // The data is passed to both steps because each kind of signature uses it in just one: prehashed
  // here, the other in the finish.
  feed_signature_check(**check, data);
  return finish_signature_check(**check, data);
}

}  // namespace update
