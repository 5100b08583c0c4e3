// The Windows side of the fixture: the peers are already running (windows_service.py);
// the test reads where, and trusts the test authority through the certificate store
// of the Wine prefix, as an installed authority would be trusted on Windows.
#include "service_fixture.h"

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace fixture {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Wine maps the root of the build machine's file system to drive Z:.
fs::path service_folder() {
  const char* folder = std::getenv("KWB_UPDATE_SERVICE");
  if (folder == nullptr) fail("KWB_UPDATE_SERVICE is not set: run the test through windows_service.py");
  return fs::path("Z:" + std::string(folder));
}

// The user's root store in the registry itself: an authority added through Wine's
// system-store collection stays in that process's memory, and WinHTTP never sees it.
HCERTSTORE user_root_store() {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) fail("cannot open the user's root certificate store");
  return store;
}

}  // namespace

TempDir::TempDir() {
  std::random_device random;
  path = fs::temp_directory_path() / ("kwb-update-test-" + std::to_string(random()));
  fs::create_directories(path);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

Service::Service() {
  const fs::path folder = service_folder();
  root = folder / "www";
  key = {folder / "update.pub", folder / "update.key"};
  other_key = {folder / "other.pub", folder / "other.key"};
  const auto ports = nlohmann::json::parse(read_file(folder / "service.json"));
  port = ports.at("port").get<int>();
  stranger_port = ports.at("stranger_port").get<int>();

  const std::string der = read_file(folder / "test-ca.der");
  HCERTSTORE store = user_root_store();
  PCCERT_CONTEXT added = nullptr;
  const BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                   static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added);
  CertCloseStore(store, 0);
  if (!ok) fail("cannot add the test authority to the certificate store: error " + std::to_string(GetLastError()));
  trusted = const_cast<CERT_CONTEXT*>(added);
}

Service::~Service() {
  // Every run makes its own authority; none outlives its run in the shared prefix.
  if (trusted != nullptr) CertDeleteCertificateFromStore(static_cast<PCCERT_CONTEXT>(trusted));
}

std::string Service::stranger_url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(stranger_port) + std::string(path);
}

std::string Service::signature(const std::string& name) const {
  return base64(read_file(service_folder() / (name + ".minisig")));
}

Service& service() {
  static Service instance;
  return instance;
}

std::string unreachable_url(std::string_view path) {
  // Bind an ephemeral port and close it again: nothing listens there afterwards.
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::closesocket(s);
  return "https://127.0.0.1:" + std::to_string(port) + std::string(path);
}

}  // namespace fixture
