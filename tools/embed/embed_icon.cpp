// Build-time tool: decodes the first image of the icon file and writes the C++ source of
// the default window icon, 16x16 RGBA, row by row.
//   embed_icon OUTPUT.cpp ICON.ico
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "generated_source.h"

namespace {

constexpr int side = 16;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using Loader = std::unique_ptr<GdkPixbufLoader, ObjectUnref>;
using Pixbuf = std::unique_ptr<GdkPixbuf, ObjectUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;

std::uint32_t le(std::string_view bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// The picture loader would pick the largest image of a multi-image file, so the first
// entry is cut out on its own: a PNG as is, a bitmap wrapped as a one-image icon file.
std::expected<std::pair<std::string, std::string>, std::string> first_entry(std::string_view ico) {
  constexpr std::size_t header = 6, entry = 16;
  if (ico.size() < header + entry || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1 || le(ico, 4, 2) == 0) {
    return std::unexpected(std::string("not an icon file"));
  }
  std::uint64_t length = le(ico, header + 8, 4), offset = le(ico, header + 12, 4);
  if (length == 0 || offset + length > ico.size()) {
    return std::unexpected(std::string("first image lies outside the file"));
  }
  std::string_view data = ico.substr(offset, length);
  if (data.starts_with("\x89PNG\r\n\x1a\n")) {
    return std::pair{std::string("png"), std::string(data)};
  }
  std::string single(ico.substr(0, header + entry));
  single[4] = 1;
  single[5] = 0;
  const std::uint32_t at = header + entry;
  for (int i = 0; i < 4; ++i) {
    single[header + 12 + i] = static_cast<char>((at >> (8 * i)) & 0xff);
  }
  single += data;
  return std::pair{std::string("ico"), std::move(single)};
}

std::expected<Pixbuf, std::string> decode(const std::string& type, const std::string& bytes) {
  GError* raw = nullptr;
  Loader loader(gdk_pixbuf_loader_new_with_type(type.c_str(), &raw));
  Error error(raw);
  if (!loader) {
    return std::unexpected("no " + type + " loader: " + (error ? error->message : "unknown"));
  }
  bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &raw);
  Error write_error(raw);
  raw = nullptr;
  // Closed even after a failed write, or the loader complains when it is freed.
  bool closed = gdk_pixbuf_loader_close(loader.get(), &raw);
  Error close_error(raw);
  if (!written || !closed) {
    const GError* cause = write_error ? write_error.get() : close_error.get();
    return std::unexpected("cannot decode the first image: " + std::string(cause ? cause->message : "unknown"));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) {
    return std::unexpected(std::string("cannot decode the first image"));
  }
  return Pixbuf(GDK_PIXBUF(g_object_ref(pixbuf)));
}

std::expected<std::vector<unsigned char>, std::string> rgba(const GdkPixbuf* pixbuf) {
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  if (width != side || height != side) {
    return std::unexpected("first image is " + std::to_string(width) + "x" + std::to_string(height) +
                           ", expected 16x16");
  }
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      (channels != 3 && channels != 4)) {
    return std::unexpected(std::string("first image has an unexpected pixel format"));
  }
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  std::vector<unsigned char> out;
  out.reserve(side * side * 4);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      out.insert(out.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guchar{255}});
    }
  }
  return out;
}

std::expected<void, std::string> run(int argc, char** argv) {
  if (argc != 3) {
    return std::unexpected(std::string("usage: embed_icon OUTPUT.cpp ICON.ico"));
  }
  auto ico = embed::read_file(argv[2]);
  if (!ico) {
    return std::unexpected(ico.error());
  }
  auto entry = first_entry(*ico);
  if (!entry) {
    return std::unexpected(std::string(argv[2]) + ": " + entry.error());
  }
  auto pixbuf = decode(entry->first, entry->second);
  if (!pixbuf) {
    return std::unexpected(std::string(argv[2]) + ": " + pixbuf.error());
  }
  auto pixels = rgba(pixbuf->get());
  if (!pixels) {
    return std::unexpected(std::string(argv[2]) + ": " + pixels.error());
  }
  std::string out =
      "// Generated at build time by tools/embed/embed_icon from icons/icon.ico; do not edit.\n"
      "#include \"app/default_icon.h\"\n\n"
      "namespace app {\nnamespace {\n\n"
      "constexpr unsigned char pixels[1024] = {";
  out += embed::byte_array(*pixels);
  out +=
      "};\n\n"
      "}  // namespace\n\n"
      "std::span<const unsigned char, 1024> default_window_icon() { return pixels; }\n\n"
      "}  // namespace app\n";
  return embed::write_file(argv[1], out);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto done = run(argc, argv); !done) {
    std::fprintf(stderr, "embed_icon: %s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
