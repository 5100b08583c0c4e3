/*
 * Carries a download that the engine starts through a hidden temporary file to its final name, and
 * reports the outcome. The begin hook checks the requesting pages against the policy and returns
 * the path of a fresh hidden file; that path, handed back as `written`, is all that links the
 * later hooks to it. The finished hook moves the file to a free name in the same folder, while the
 * failed hook removes it. Errors travel as whole lines ready for platform::report.
 */
#include "commands/engine_download.h"

#include <system_error>

#include "app/static_config.h"
#include "commands/file_name.h"
#include "platform/files.h"
#include "platform/notify.h"
#include "platform/platform.h"
#include "platform/report.h"

namespace commands {
namespace {

const std::string failed_prefix = "下载失败：";

}  // namespace

std::expected<std::filesystem::path, std::string> begin_engine_download(
    const std::optional<std::filesystem::path>& folder) {
  // The folder rules are those of save_download_bytes: never the home folder itself.
  if (!folder) return std::unexpected(failed_prefix + "无法定位下载目录：unknown path");
  std::error_code ec;
  // The error_code overload turns a failure into the returned text instead of an exception; a
  // folder that already exists is no error.
  std::filesystem::create_directories(*folder, ec);
  if (ec) return std::unexpected(failed_prefix + "创建下载目录失败：" + platform::describe_os_error(ec.value()));
  auto temp = platform::create_hidden_temp(*folder);
  if (!temp) return std::unexpected(failed_prefix + "写入下载文件失败：" + platform::describe_os_error(temp.error()));
  return *folder / *temp;
}

std::expected<std::string, std::string> finish_engine_download(const std::filesystem::path& written,
                                                               std::string_view suggested_name, bool confirmed) {
  // An empty suggestion ends as the default name, which the cleaning falls back to when nothing is
  // left. With counter 1, an unconfirmed "report.pdf" becomes "report-1（可能不完整）.pdf".
  FileNameParts parts = split_file_name(clean_file_name(suggested_name));
  if (!confirmed) parts.mark = unconfirmed_mark;
  const std::size_t name_max = platform::name_max(written.parent_path());
  auto name = platform::place_under_free_name(
      written.parent_path(), written.filename().string(),
      [&](std::uint64_t counter) { return candidate_name(parts, counter, name_max); });
  if (!name) return std::unexpected(failed_prefix + "写入下载文件失败：" + platform::describe_os_error(name.error()));
  // Text for messages: ill-formed bytes come back as U+FFFD, so it can then differ from the name
  // on disk.
  return lossy_utf8(platform::path_text(written.parent_path() / *name));
}

void remove_abandoned_downloads() {
  if (const auto folder = platform::downloads_folder()) platform::remove_abandoned_temps(*folder);
}

toolkit::EngineDownloads engine_download_hooks(app::AccessPolicy policy) {
  toolkit::EngineDownloads hooks;
  hooks.ceiling = app::static_config().download_ceiling_bytes;
  // The hook keeps its own policy because it outlives this call. Both checks come before
  // begin_engine_download, so a refusal creates neither folder nor file.
  hooks.begin = [policy = std::move(policy)](std::string_view, const toolkit::CallerPage& top,
                                             const std::optional<toolkit::CallerPage>& initiator,
                                             std::string_view) -> toolkit::Result<std::string> {
    // A download asked for while a foreign page holds the window is not the
    // application's, whichever frame asked; nor is one that a foreign frame asks for.
    if (!app::trusts(policy, app::Page{top.local, top.origin}))
      return std::unexpected("拒绝下载：顶层页面 " + lossy_utf8(top.origin) + " 不在访问策略允许的来源之内");
    // A missing initiator is not refused; the check of the top page alone then decides.
    if (initiator && !app::trusts(policy, app::Page{initiator->local, initiator->origin}))
      return std::unexpected("拒绝下载：请求下载的页面 " + lossy_utf8(initiator->origin) + " 不在访问策略允许的来源之内");
    auto written = begin_engine_download(platform::downloads_folder());
    if (!written) return std::unexpected(written.error());
    return written->string();
  };
  hooks.finished = [](const std::string& written, std::string_view suggested_name, bool confirmed) {
    auto path = finish_engine_download(written, suggested_name, confirmed);
    // The error already carries its prefix, and no notification follows it.
    if (!path) return platform::report(path.error());
    platform::report((confirmed ? "下载完成：" : "下载结束，无法确认完整：") + *path);
    const std::filesystem::path placed(*path);
    platform::notify_user(confirmed ? "下载完成" : "下载结束，无法确认完整",
                          placed.filename().string() + " 已保存到 " + placed.parent_path().string());
  };
  hooks.failed = [](const std::string& written, std::string_view error) {
    // An empty path names no file to remove, but the failure is still reported.
    if (!written.empty()) {
      // The engine writes beside the hidden file and renames over it at the end; a
      // download stopped before that leaves the engine's file too.
      const std::filesystem::path path(written);
      platform::remove_temp(path.parent_path(), path.filename().string());
      platform::remove_temp(path.parent_path(), path.filename().string() + ".wkdownload");
    }
    platform::report(failed_prefix + lossy_utf8(error));
  };
  return hooks;
}

}  // namespace commands
