/*
 * Parses an address, checks its scheme against a fixed list and passes the parsed form to the
 * caller's opener, giving each kind of failure its own text prefix.
 */
#include "commands/open_external_url.h"

#include <array>

#include "url/url.h"

namespace commands {
namespace {

constexpr std::array<std::string_view, 4> allowed_schemes = {"http", "https", "mailto", "tel"};

}  // namespace

std::expected<void, std::string> open_external_url(std::string_view url_text, const UrlOpener& opener) {
  const auto parsed = url::parse(url_text);
  if (!parsed) return std::unexpected("无效外链地址：" + parsed.error());

  const std::string_view scheme = parsed->scheme();
  bool allowed = false;
  // Whole names are compared: "https" equals the second entry, while "file" equals none and is
  // refused.
  for (std::string_view candidate : allowed_schemes) allowed = allowed || candidate == scheme;
  if (!allowed) return std::unexpected("当前不允许打开 " + std::string(scheme) + " 协议链接");

  if (auto opened = opener(parsed->href()); !opened) {
    return std::unexpected("打开系统浏览器失败：" + opened.error());
  }
  return {};
}

}  // namespace commands
