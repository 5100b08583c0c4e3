/*
 * Holds the parts of the fixture that do not depend on the platform: file and Base64 helpers, and
 * the methods that steer the running service. Tests and server talk through files under root:
 * set_routes writes routes.json, and requests reads requests.jsonl back.
 */
#include "service_fixture.h"

#include <sodium.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fixture {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string base64(std::string_view bytes) {
  // The length macro counts the terminating NUL that libsodium writes, so the buffer starts one
  // character longer than the result.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string Service::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port) + std::string(path);
}

void Service::set_routes(const nlohmann::json& routes) const {
  const auto tmp = root / "routes.json.tmp";
  write_file(tmp, routes.dump());
  // The rename replaces the old table in one step, so a reader does not find a half-written file.
  fs::rename(tmp, root / "routes.json");
}

std::vector<nlohmann::json> Service::requests() const {
  std::vector<nlohmann::json> out;
  // If the file does not exist, the loop ends at once and the list is empty.
  std::ifstream in(root / "requests.jsonl");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

void Service::clear_requests() const {
  // The error code keeps remove from throwing, and its result is not looked at.
  std::error_code ec;
  fs::remove(root / "requests.jsonl", ec);
}

update::Settings Service::settings(const std::string& endpoint_path) const {
  update::Settings s;
  s.endpoints = {url(endpoint_path)};
  s.pubkey = key.pubkey_base64();
  s.ca_file = ca_file.string();
  s.current_version = "1.0.8";
  s.bundle_type = "appimage";
  return s;
}

}  // namespace fixture
