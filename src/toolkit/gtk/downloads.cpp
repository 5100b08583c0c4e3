// Downloads the engine starts: the application's hooks name the file the engine
// writes into and take it over when the engine is done; the engine's own default
// (its chosen folder, its own naming) is never used.

#include "platform/report.h"
#include "toolkit/gtk/app_state.h"
#include "toolkit/gtk/connect.h"
#include "toolkit/gtk/glib_ptr.h"
#include "toolkit/gtk/guard.h"

namespace toolkit::gtk {
namespace {

struct DownloadRecord {
  ShellRef window;
  CallerPage top;
  std::optional<CallerPage> initiator;
  // Set when a document framed by a foreign one could have asked (frames.cpp).
  std::optional<std::string> framed_refusal;
  std::string suggested_name;
  std::string written;  // empty until the application named a file
  bool ended = false;   // failed, cancelled or refused: "finished" follows and is ignored
};

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* record = static_cast<DownloadRecord*>(data);
  guarded("a download", [&] {
    auto state = record->window.state.lock();
    if (!state || !state->delegate.downloads.begin) {
      record->ended = true;
      webkit_download_cancel(download);
      return;
    }
    const auto refuse = [&](const std::string& line) {
      platform::report(line);
      record->ended = true;
      webkit_download_cancel(download);
    };
    if (record->framed_refusal) return refuse(*record->framed_refusal);
    if (!record->initiator) {
      WindowEntry* entry = state->find(record->window.label);
      if (!entry || ++entry->untold_downloads > max_untold_downloads_per_load)
        return refuse("拒绝下载：本页已开始 " + std::to_string(max_untold_downloads_per_load) +
                      " 个无法判明由哪个页面请求的下载");
    }
    const std::uint64_t ceiling = state->delegate.downloads.ceiling;
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (response && webkit_uri_response_get_content_length(response) > ceiling)
      return refuse("拒绝下载：大小超过 " + std::to_string(ceiling) + " 字节的上限");
    record->suggested_name = suggested ? suggested : "";
    auto written = state->delegate.downloads.begin(record->window.label, record->top, record->initiator,
                                                  record->suggested_name);
    if (!written) return refuse(written.error());
    record->written = *written;
    GCharPtr uri(g_filename_to_uri(record->written.c_str(), nullptr, nullptr));
    // The application made the file empty and exclusively; the engine writes into it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri.get());
  });
  return TRUE;
}

// An endless body would fill the disk: beyond the ceiling the download fails.
void on_received_data(WebKitDownload* download, guint64, gpointer data) {
  auto* record = static_cast<DownloadRecord*>(data);
  if (record->ended) return;
  guarded("a growing download", [&] {
    auto state = record->window.state.lock();
    if (!state || webkit_download_get_received_data_length(download) <= state->delegate.downloads.ceiling) return;
    record->ended = true;
    if (state->delegate.downloads.failed)
      state->delegate.downloads.failed(
          record->written, "大小超过 " + std::to_string(state->delegate.downloads.ceiling) + " 字节的上限");
    webkit_download_cancel(download);
  });
}

// The list of downloads under way holds a reference to each.
void forget(DownloadRecord* record, WebKitDownload* download) {
  auto state = record->window.state.lock();
  if (state && state->downloads.erase(download) > 0) g_object_unref(download);
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
  auto* record = static_cast<DownloadRecord*>(data);
  forget(record, download);
  if (record->ended) return;
  record->ended = true;
  guarded("a failed download", [&] {
    auto state = record->window.state.lock();
    if (state && state->delegate.downloads.failed)
      state->delegate.downloads.failed(record->written, error && error->message ? error->message : "unknown error");
  });
}

// The engine reports a body cut short by a closed connection as finished. Where the
// response announced its length and no content coding stands between that length
// and the bytes written, fewer bytes than announced are a failure. Elsewhere (a
// chunked or compressed body) the engine tells nothing that would show a cut.
struct BodyEnd {
  bool checked = false;
  std::optional<std::string> cut;
};

BodyEnd body_end(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return {};
  const guint64 announced = webkit_uri_response_get_content_length(response);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* coding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (announced == 0 || (coding && g_ascii_strcasecmp(coding, "identity") != 0)) return {};
  const guint64 received = webkit_download_get_received_data_length(download);
  if (received >= announced) return {true, std::nullopt};
  return {true, "the connection closed after " + std::to_string(received) + " of " + std::to_string(announced) +
                    " bytes"};
}

void on_finished(WebKitDownload* download, gpointer data) {
  auto* record = static_cast<DownloadRecord*>(data);
  forget(record, download);
  if (record->ended || record->written.empty()) return;
  record->ended = true;
  guarded("a finished download", [&] {
    auto state = record->window.state.lock();
    if (!state) return;
    const BodyEnd end = body_end(download);
    if (end.cut) {
      if (state->delegate.downloads.failed) state->delegate.downloads.failed(record->written, *end.cut);
    } else if (state->delegate.downloads.finished) {
      // Syncing a large file takes seconds: a worker places it and tells the user.
      // The end waits for it, or the finished file would stay under its hidden name.
      auto place = [finished = state->delegate.downloads.finished, written = record->written,
                    name = record->suggested_name, confirmed = end.checked](std::stop_token) {
        finished(written, name, confirmed);
      };
      if (auto spawned = App(state).spawn(AtEnd::wait, std::move(place)); !spawned)
        spawned.error().task(std::stop_token{});
    }
  });
}

// The document that asked for the download, as far as the engine tells: its address
// as the request's Referer. A page can withhold it (a referrer policy); the download
// then counts against the page's few untold downloads.
std::optional<CallerPage> initiator_of(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
  const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  if (!referer || !*referer) return std::nullopt;
  return page_of_address(referer);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  guarded("a download", [&] {
    auto state = static_cast<const ShellRef*>(data)->state.lock();
    if (!state) return;
    WebKitWebView* view = webkit_download_get_web_view(download);
    auto* record = new DownloadRecord{{state, {}}, CallerPage{false, "null"}};
    record->initiator = initiator_of(download);
    for (const auto& [label, entry] : state->windows) {
      if (entry.view != view) continue;
      record->window.label = label;
      // The documents when the download was asked for: a frame may be gone by the time its name is known.
      record->top = entry.top;
      record->framed_refusal = framed_download_refusal(entry, record->initiator);
    }
    if (state->downloads.insert(download).second) g_object_ref(download);
    g_object_set_data(G_OBJECT(download), "kwb-download-record", record);
    // The record lives as long as the download's handlers.
    g_signal_connect_data(download, "decide-destination", G_CALLBACK(on_decide_destination), record,
                          destroy_with_closure<DownloadRecord>, GConnectFlags{});
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), record);
    g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), record);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), record);
  });
}

}  // namespace

void end_downloads(AppState& state) {
  const std::set<WebKitDownload*> running = std::exchange(state.downloads, {});
  for (WebKitDownload* download : running) {
    auto* record = static_cast<DownloadRecord*>(g_object_get_data(G_OBJECT(download), "kwb-download-record"));
    guarded("ending a download", [&] {
      if (record && !record->ended) {
        record->ended = true;
        if (state.delegate.downloads.failed) state.delegate.downloads.failed(record->written, "会话结束，下载已取消");
      }
      webkit_download_cancel(download);
    });
    g_object_unref(download);
  }
}

void watch_downloads(const std::shared_ptr<AppState>& state) {
  connect(state->web_context, "download-started", G_CALLBACK(on_download_started), ShellRef{state});
}

}  // namespace toolkit::gtk
