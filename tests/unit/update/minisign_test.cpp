/*
 * Checks the minisign verifier with signatures made at run time by two key pairs, one configured
 * and one foreign, and matches the start of each refusal's text. The suite makes the keys and a
 * 100000-byte file once and the tests share them. Signing reads the file on disk, while the
 * verifier gets the copy in memory or a changed one. Damaged signatures are decoded, edited and
 * encoded again, so the fault lies in the signature file's text and not in its outer Base64.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>

#include "service_fixture.h"
#include "update/verify/minisign.h"

namespace {

using fixture::base64;
using fixture::read_file;

// The span only views the string, so the string must outlive every use of it.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Decodes a signature's Base64, lets `edit` change the file text, encodes it again.
std::string edited(const std::string& sig_base64, const std::function<void(std::string&)>& edit) {
  // Base64 text is longer than the bytes it stands for, so a buffer of the encoded size is large
  // enough; the resize below cuts it to the decoded length.
  std::string text(sig_base64.size(), '\0');
  size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), sig_base64.data(), sig_base64.size(),
                    nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
  text.resize(len);
  edit(text);
  return base64(text);
}

class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new fixture::TempDir;
    key = new fixture::KeyPair(fixture::make_keys(dir->path, "k"));
    other = new fixture::KeyPair(fixture::make_keys(dir->path, "o"));
    data = new std::string(100000, '\0');
    // The values run from 0 to 250 and repeat every 251 bytes: i = 1 gives 138, i = 2 gives 25.
    // Neighbouring bytes differ, so dropping the first byte changes the contents and not just the
    // length.
    for (std::size_t i = 0; i < data->size(); ++i) (*data)[i] = static_cast<char>(i * 7919 % 251);
    // The file must hold the same bytes as `data`, because sign() reads the file and the verifier
    // is given the string.
    fixture::write_file(dir->path / "f.bin", *data);
  }
  static void TearDownTestSuite() {
    // The folder goes last, since the key pairs hold only paths into it.
    delete data;
    delete other;
    delete key;
    delete dir;
  }
  // The default argument is evaluated at each call, so `key` is dereferenced only after the
  // suite's setup has filled it.
  static std::string sign(bool legacy, const fixture::KeyPair& k = *key) {
    return fixture::sign(k, dir->path / "f.bin", legacy, "timestamp:1 file:f.bin");
  }
  static inline fixture::TempDir* dir = nullptr;
  static inline fixture::KeyPair* key = nullptr;
  static inline fixture::KeyPair* other = nullptr;
  static inline std::string* data = nullptr;
};

TEST_F(Minisign, AcceptsLegacyAndPrehashedSignaturesOfTheConfiguredKey) {
  for (bool legacy : {true, false}) {
    auto r = update::verify_minisign(bytes_of(*data), key->pubkey_base64(), sign(legacy));
    EXPECT_TRUE(r) << (legacy ? "legacy: " : "prehashed: ") << r.error();
  }
  // An empty file has a signature too.
  fixture::write_file(dir->path / "empty", "");
  EXPECT_TRUE(update::verify_minisign({}, key->pubkey_base64(), fixture::sign(*key, dir->path / "empty", false)));
}

TEST_F(Minisign, RefusesEverythingElse) {
  const std::string pub = key->pubkey_base64();
  std::string tampered = *data;
  // One flipped bit keeps the size the same, so only a check of the contents can notice it.
  tampered[5000] ^= 1;
  const struct {
    const char* name;
    std::string data, pubkey, signature, error;
  } cases[] = {
      {"another key, legacy", *data, pub, sign(true, *other), "the update was signed with another key"},
      {"another key, prehashed", *data, pub, sign(false, *other), "the update was signed with another key"},
      {"tampered file, legacy", tampered, pub, sign(true), "the update signature does not match"},
      {"tampered file, prehashed", tampered, pub, sign(false), "the update signature does not match"},
      {"shorter file", data->substr(1), pub, sign(false), "the update signature does not match"},
      {"tampered trusted comment", *data, pub,
       edited(sign(false), [](std::string& t) { t.replace(t.find("timestamp:1"), 11, "timestamp:2"); }),
       "the trusted comment of the update signature has been altered"},
      {"algorithm switched to legacy", *data, pub,
       edited(sign(false), [](std::string& t) {
         // Re-encode the signature line with "Ed" in place of "ED".
         const auto start = t.find('\n') + 1, end = t.find('\n', start);
         // A minisign signature line decodes to 74 bytes: 2 for the algorithm, 8 for the key
         // number and 64 for the signature.
         std::string raw(74, '\0');
         size_t len = 0;
         sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), t.data() + start, end - start,
                           nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
         // The key number stays as it was, so the refusal is about the signature itself: it was
         // made over the file's hash and is now checked against the plain bytes.
         raw[1] = 'd';
         t.replace(start, end - start, base64(raw));
       }),
       "the update signature does not match"},
      {"signature not Base64", *data, pub, "!!!", "invalid Base64 in the update signature"},
      {"signature not a minisign file", *data, pub, base64("hello\n"), "the update signature is not a minisign"},
      {"public key not Base64", *data, "%%", sign(false), "invalid Base64 in the update public key"},
      {"public key is a signature", *data, sign(false), sign(false), "the update public key is not a minisign"},
  };
  for (const auto& c : cases) {
    auto r = update::verify_minisign(bytes_of(c.data), c.pubkey, c.signature);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << " gave: " << r.error();
  }
}

}  // namespace
