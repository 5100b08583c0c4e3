#pragma once
// Real peers for the updater tests: a temporary folder, a test certificate authority
// made with openssl, minisign keys made with minisign, and the local HTTPS update
// service (update_server.py) on an ephemeral loopback port. On Linux the test starts
// them itself; under Wine windows_service.py has made them before the test started,
// and the test trusts the authority through the system's certificate store.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/settings.h"

namespace fixture {

namespace fs = std::filesystem;

// A folder removed with everything in it when the value goes away.
struct TempDir {
  fs::path path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

#if !defined(_WIN32)
struct RunResult {
  int status = -1;  // exit code, or -1 when the program did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs a program (no shell) with stdin from /dev/null and waits for it.
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});
#endif

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view contents);
std::string base64(std::string_view bytes);

// A minisign key pair in a folder of its own.
struct KeyPair {
  fs::path public_file;
  fs::path secret_file;
  std::string pubkey_base64() const { return base64(read_file(public_file)); }
};
#if !defined(_WIN32)
KeyPair make_keys(const fs::path& dir, const std::string& name);

// Signs `file` and returns the Base64 of the signature file; `legacy` picks "Ed"
// over the bytes instead of the prehashed "ED".
std::string sign(const KeyPair& key, const fs::path& file, bool legacy, const std::string& trusted_comment = "release");
#endif

struct Service {
  TempDir temp;
  fs::path root;            // what the server serves
  fs::path ca_file;         // the authority that signed the server's certificate
  fs::path other_ca_file;   // an authority the server has nothing to do with
  KeyPair key;              // the configured update key
  KeyPair other_key;        // some other key
  int port = 0;
#if defined(_WIN32)
  int stranger_port = 0;  // the same service with a certificate no trusted authority issued
  void* trusted = nullptr;  // the authority's entry in the certificate store
#else
  int server_pid = -1;
  int server_stdin = -1;
#endif

  Service();
  ~Service();

  std::string url(std::string_view path) const;
  void set_routes(const nlohmann::json& routes) const;
  std::vector<nlohmann::json> requests() const;
  void clear_requests() const;
#if defined(_WIN32)
  std::string stranger_url(std::string_view path) const;
  // Base64 of a signature file that windows_service.py made, by its name.
  std::string signature(const std::string& name) const;
#endif
  // Settings pointing at this service: one endpoint, the configured key, the test CA,
  // bundle type "appimage".
  update::Settings settings(const std::string& endpoint_path) const;
};

// One service per test process, started on first use.
Service& service();

// A loopback address on which nothing listens.
std::string unreachable_url(std::string_view path);

}  // namespace fixture
