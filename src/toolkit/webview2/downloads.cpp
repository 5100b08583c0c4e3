// Downloads the engine starts: the application's hooks name the file the engine
// writes into (the runtime overwrites the empty hidden file the hooks made) and take
// it over when the engine is done; the engine's own default (its folder, its naming,
// its download dialog) is never used.

#include "platform/report.h"
#include "toolkit/webview2/app_state.h"

namespace toolkit {
using namespace webview2;

// Steers downloads from the engine's starting event to one final outcome. watch_downloads
// subscribes, download_starting checks the limits and gets a target file from the application, and
// two event handlers then follow the operation through a shared record. The ended flag is the
// guard between them: whichever path settles the download first sets it, so the failed and
// finished hooks are not both called. Records sit in the application state's map until a final
// state change arrives or end_downloads empties it. They hold the state weakly, so a late event
// finds it gone and does nothing.
struct DownloadRecord {
  std::weak_ptr<AppState> state;
  ComPtr<ICoreWebView2DownloadOperation> operation;
  std::string suggested_name;
  std::string written;
  bool ended = false;
};

namespace {

// Cuts at the last slash of either kind, so C:/a\b.pdf gives b.pdf. A path without a slash comes
// back whole, and one that ends in a slash gives an empty name.
std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string interrupt_text(ICoreWebView2DownloadOperation* operation) {
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
  operation->get_InterruptReason(&reason);
  switch (reason) {
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED: return "the download was cancelled";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE: return "the disk is full";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED: return "the file cannot be written";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_DISCONNECTED: return "the connection failed";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_TIMEOUT: return "the connection timed out";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_FAILED: return "the server failed";
    // Reasons without a phrase of their own carry their number, so the report still tells them
    // apart.
    default: return "the download was interrupted (reason " + std::to_string(static_cast<int>(reason)) + ")";
  }
}

// Settles a download as failed, at most once per record. It does not stop the transfer: callers
// cancel it themselves where it is still running.
void fail(const std::shared_ptr<DownloadRecord>& record, AppState& state, const std::string& why) {
  if (record->ended) return;
  record->ended = true;
  if (state.delegate.downloads.failed) state.delegate.downloads.failed(record->written, why);
}

void on_state_changed(const std::shared_ptr<DownloadRecord>& record) {
  auto state = record->state.lock();
  if (!state) return;
  COREWEBVIEW2_DOWNLOAD_STATE now = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  record->operation->get_State(&now);
  if (now == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;
  // The map gives up its record before the outcome is settled; the record lives on through the
  // reference the event handler captured.
  state->downloads.erase(record->operation.Get());
  if (now == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) return fail(record, *state, interrupt_text(record->operation.Get()));
  // A download already reported as failed, for example for passing the ceiling, must not be handed
  // on as finished too.
  if (record->ended || record->written.empty()) return;
  record->ended = true;
  // The runtime counts the bytes it wrote against the length the response announced;
  // without an announced length the end cannot be checked.
  INT64 total = -1;
  INT64 received = 0;
  record->operation->get_TotalBytesToReceive(&total);
  record->operation->get_BytesReceived(&received);
  // With 1000 bytes announced and 600 received the file is cut short, and the download fails
  // although the engine no longer calls it interrupted. A total of zero counts as unannounced,
  // like the initial -1.
  if (total > 0 && received < total) {
    if (state->delegate.downloads.failed)
      state->delegate.downloads.failed(record->written, "the connection closed after " + std::to_string(received) +
                                                            " of " + std::to_string(total) + " bytes");
    return;
  }
  if (!state->delegate.downloads.finished) return;
  // Syncing a large file takes seconds: a worker places it and tells the user.
  // The end waits for it, or the finished file would stay under its hidden name.
  auto place = [finished = state->delegate.downloads.finished, written = record->written,
                name = record->suggested_name, confirmed = total > 0](std::stop_token) {
    // Works on copies of the hook and the strings, so the worker touches neither the record nor
    // the state. The last argument is true only when an announced length was there to check
    // against.
    finished(written, name, confirmed);
  };
  // When the spawn is refused, the error gives the task back and it runs right here, so the
  // finished file is still placed.
  if (auto spawned = App(state).spawn(AtEnd::wait, std::move(place)); !spawned)
    spawned.error().task(std::stop_token{});
}

// An endless body would fill the disk: beyond the ceiling the download fails.
void on_bytes_received(const std::shared_ptr<DownloadRecord>& record) {
  auto state = record->state.lock();
  if (!state || record->ended) return;
  INT64 received = 0;
  record->operation->get_BytesReceived(&received);
  // A body of exactly the ceiling passes and one byte more fails. The sign is tested first,
  // because a negative count cast to unsigned would look enormous.
  if (received < 0 || static_cast<std::uint64_t>(received) <= state->delegate.downloads.ceiling) return;
  // Marked as failed before the cancel, so the interruption that cancelling causes cannot replace
  // the size limit as the reported reason.
  fail(record, *state, "大小超过 " + std::to_string(state->delegate.downloads.ceiling) + " 字节的上限");
  record->operation->Cancel();
}

void download_starting(const std::shared_ptr<AppState>& state, const std::string& label,
                       ICoreWebView2DownloadStartingEventArgs* args) {
  // For refusals made while the application has no file for this download: they are reported and
  // cancelled without calling its failed hook.
  const auto refuse = [&](const std::string& line) {
    platform::report(line);
    args->put_Cancel(TRUE);
  };
  ComPtr<ICoreWebView2DownloadOperation> operation;
  if (FAILED(args->get_DownloadOperation(&operation)) || !operation) return refuse("拒绝下载：引擎没有给出下载");
  WindowEntry* entry = state->find(label);
  if (!entry || !state->delegate.downloads.begin) return refuse("拒绝下载：没有保存下载的规则");
  // The runtime never tells which document asked: every download counts against
  // the top-level document's few.
  if (++entry->untold_downloads > max_untold_downloads_per_load)
    return refuse("拒绝下载：本页已开始 " + std::to_string(max_untold_downloads_per_load) +
                  " 个无法判明由哪个页面请求的下载");
  // The page's counter has already gone up here, so a download refused for its size still uses up
  // one of its few.
  const std::uint64_t ceiling = state->delegate.downloads.ceiling;
  INT64 total = -1;
  operation->get_TotalBytesToReceive(&total);
  // An announced size over the ceiling is refused before a file is made; an unknown one passes and
  // is watched by on_bytes_received.
  if (total > 0 && static_cast<std::uint64_t>(total) > ceiling)
    return refuse("拒绝下载：大小超过 " + std::to_string(ceiling) + " 字节的上限");
  LPWSTR proposed = nullptr;
  args->get_ResultFilePath(&proposed);
  auto record = std::make_shared<DownloadRecord>();
  record->state = state;
  record->operation = operation;
  record->suggested_name = file_name_of(take_text(proposed));
  // The engine's name is only a suggestion: the hook returns the path really written to. From here
  // on a failure must go through fail, so that the application learns what became of its file.
  auto written = state->delegate.downloads.begin(label, entry->top, std::nullopt, record->suggested_name);
  if (!written) return refuse(written.error());
  record->written = *written;
  if (FAILED(args->put_ResultFilePath(wide(record->written).c_str()))) {
    fail(record, *state, "the engine refused the file to write into");
    args->put_Cancel(TRUE);
    return;
  }
  args->put_Handled(TRUE);  // no download dialog of the engine's own
  EventRegistrationToken token{};
  operation->add_StateChanged(handler<ICoreWebView2StateChangedEventHandler>(
                                  [record](ICoreWebView2DownloadOperation*, IUnknown*) {
                                    on_state_changed(record);
                                    return S_OK;
                                  }).Get(),
                              &token);
  operation->add_BytesReceivedChanged(handler<ICoreWebView2BytesReceivedChangedEventHandler>(
                                          [record](ICoreWebView2DownloadOperation*, IUnknown*) {
                                            on_bytes_received(record);
                                            return S_OK;
                                          }).Get(),
                                      &token);
  // The key is a raw pointer, kept valid by the reference the record itself holds on the
  // operation.
  state->downloads[operation.Get()] = record;
}

}  // namespace

namespace webview2 {

void watch_downloads(const std::shared_ptr<AppState>& state, const std::string& label, ICoreWebView2* webview) {
  ComPtr<ICoreWebView2_4> downloads;
  if (FAILED(webview->QueryInterface(IID_PPV_ARGS(&downloads)))) {
    platform::report("this WebView2 runtime does not let the shell place downloads");
    return;
  }
  // The handler belongs to the view, so it holds the state weakly and does not prolong its life.
  std::weak_ptr<AppState> weak = state;
  EventRegistrationToken token{};
  downloads->add_DownloadStarting(handler<ICoreWebView2DownloadStartingEventHandler>(
                                      [weak, label](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                                        if (auto state = weak.lock()) download_starting(state, label, args);
                                        return S_OK;
                                      }).Get(),
                                  &token);
}

void end_downloads(AppState& state) {
  // The map is swapped out first, so a state change raised during Cancel erases from the emptied
  // map and not from the one being walked.
  auto running = std::exchange(state.downloads, {});
  for (auto& [operation, record] : running) {
    if (!record->ended) {
      record->ended = true;
      if (state.delegate.downloads.failed) state.delegate.downloads.failed(record->written, "会话结束，下载已取消");
    }
    record->operation->Cancel();
  }
}

}  // namespace webview2
}  // namespace toolkit
