#include <zip.h>

#include <memory>
#include <vector>

#include "platform/files.h"
#include "update/install/windows_installer.h"

namespace update {
namespace {

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The entry's path below the folder, or nothing when the name is absolute, carries a
// drive or stream colon, or climbs out with "..". Both slash kinds separate parts,
// since the installer is unpacked on Windows.
std::optional<std::filesystem::path> safe_relative_path(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\' || name.find(':') != std::string_view::npos)
    return std::nullopt;
  std::filesystem::path out;
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto end = name.find_first_of("/\\", start);
    const auto part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> read_entry(zip_t* archive, zip_uint64_t index,
                                                                 std::string_view name) {
  std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return std::unexpected("cannot open `" + std::string(name) + "` in the update archive: " + zip_strerror(archive));
  std::vector<std::uint8_t> data;
  std::uint8_t chunk[64 * 1024];
  while (true) {
    const zip_int64_t n = zip_fread(file.get(), chunk, sizeof chunk);
    if (n < 0)
      return std::unexpected("cannot read `" + std::string(name) + "` in the update archive: " +
                             zip_file_strerror(file.get()));
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  return data;
}

}  // namespace

std::expected<Installer, std::string> extract_installer(std::span<const std::uint8_t> zip,
                                                        const std::filesystem::path& folder) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
  if (source == nullptr) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected("cannot read the update archive: " + message);
  }
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    zip_source_free(source);
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected("cannot read the update archive: " + message);
  }
  zip_error_fini(&error);

  // Every name is checked before anything is written, so a refused archive leaves the
  // folder empty.
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<std::pair<std::string, std::filesystem::path>> entries;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (raw == nullptr) return std::unexpected(std::string("cannot read the update archive: ") + zip_strerror(archive.get()));
    auto relative = safe_relative_path(raw);
    if (!relative) return std::unexpected("the update archive holds an entry outside its folder: `" + std::string(raw) + "`");
    entries.emplace_back(raw, std::move(*relative));
  }

  std::optional<Installer> chosen;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, relative] = entries[i];
    const std::filesystem::path out = folder / relative;
    std::error_code ec;
    const bool is_dir = name.back() == '/' || name.back() == '\\';
    std::filesystem::create_directories(is_dir ? out : out.parent_path(), ec);
    if (ec) return std::unexpected("cannot create `" + out.string() + "`: " + ec.message());
    if (is_dir || relative.empty()) continue;

    auto data = read_entry(archive.get(), i, name);
    if (!data) return std::unexpected(data.error());
    if (auto ok = platform::write_new_file(out, *data); !ok) return std::unexpected(ok.error());
    if (!chosen) {
      if (out.extension() == ".exe") chosen = Installer{out, PackageKind::nsis};
      else if (out.extension() == ".msi") chosen = Installer{out, PackageKind::msi};
    }
  }
  if (!chosen) return std::unexpected(std::string("the update archive holds no .exe or .msi installer"));
  return *chosen;
}

}  // namespace update
