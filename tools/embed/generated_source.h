#pragma once
// Helpers shared by the build-time embedding tools: reading inputs, spelling bytes as
// C++ array initialisers and replacing a generated file in one step.
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <system_error>

namespace embed {

inline std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected("cannot open " + path.string());
  }
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    return std::unexpected("cannot read " + path.string());
  }
  return bytes;
}

// Sixteen bytes a line keeps the generated file readable in a diff or a debugger.
inline std::string byte_array(std::span<const unsigned char> bytes) {
  std::string out;
  char cell[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += (i % 16 == 0) ? "\n    " : " ";
    std::snprintf(cell, sizeof cell, "0x%02x,", bytes[i]);
    out += cell;
  }
  out += "\n";
  return out;
}

// Written beside the target and renamed over it, so an interrupted build never leaves a
// half-written source that a later build would take as up to date.
inline std::expected<void, std::string> write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      return std::unexpected("cannot write " + temporary.string());
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    return std::unexpected("cannot rename " + temporary.string() + ": " + error.message());
  }
  return {};
}

}  // namespace embed
