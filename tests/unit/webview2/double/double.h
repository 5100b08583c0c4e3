#pragma once
// The control side of the WebView2 test double: a loader DLL of the project's own
// (WebView2Loader.dll beside the test program) whose
// CreateCoreWebView2EnvironmentWithOptions hands out an environment, controllers,
// views and settings written from the SDK's documented contract (see README.md
// beside this file for what that shows and what it does not). The test reaches it
// through kwb_webview2_double(), which the DLL exports too.

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace double_runtime {

// One request of a page or a view, as the test makes the runtime raise it.
struct Request {
  std::wstring uri;
  std::wstring method = L"GET";
  std::map<std::wstring, std::wstring> headers;
  std::string body;
};

// What the backend put on the request: its response, once the deferral (if any)
// has completed.
struct Answer {
  bool answered = false;  // a response was set and the event (or its deferral) done
  int status = 0;
  std::wstring headers;
  std::string body;
};

struct Download {
  std::wstring suggested_path;  // the ResultFilePath the runtime proposes
  std::int64_t total = -1;      // TotalBytesToReceive; -1: no length announced
};

// What a view has been asked, in order.
struct ViewRecord {
  HWND parent = nullptr;
  std::vector<std::wstring> scripts;      // AddScriptToExecuteOnDocumentCreated, in order
  std::vector<std::wstring> navigations;  // Navigate
  std::vector<std::wstring> executed;     // ExecuteScript
  std::vector<std::wstring> filters;      // WebResourceRequested filters
  std::wstring user_agent;
  int reloads = 0;
  int clears = 0;  // ClearBrowsingDataAll
  bool web_messages = true;
  bool host_objects = true;
  bool closed = false;
  // Where Navigate was called, as a position in the view's log of scripts: the
  // number of scripts the runtime had answered for at that moment.
  std::vector<std::size_t> scripts_answered_at_navigation;
};

class Control {
 public:
  // The next environment creation fails: at once with `immediate`, or in its
  // completion with `completed` (S_OK: it succeeds).
  virtual void fail_environment(HRESULT immediate, HRESULT completed) = 0;
  virtual int environments() = 0;  // made so far
  // Navigations finish by themselves (started, content loading, completed) unless held.
  virtual void hold_navigations(bool held) = 0;
  virtual int views() = 0;
  virtual ViewRecord view(int index) = 0;
  // Raises WebResourceRequested on view `index`; gives the request's number.
  virtual int request(int index, const Request& request) = 0;
  virtual Answer answer(int request) = 0;
  // Raises DownloadStarting on view `index`; gives the download's number.
  virtual int start_download(int index, const Download& download) = 0;
  virtual bool download_cancelled(int download) = 0;
  virtual std::wstring download_path(int download) = 0;  // the ResultFilePath set
  virtual bool download_handled(int download) = 0;
  // Writes `bytes` over the result file as the runtime does and ends the download
  // completed (or interrupted), raising StateChanged.
  virtual void finish_download(int download, const std::string& bytes, bool completed) = 0;
  // Raises ProcessFailed on view `index` with the kind and reason.
  virtual void fail_process(int index, int kind, int reason) = 0;

 protected:
  ~Control() = default;
};

}  // namespace double_runtime

extern "C" __declspec(dllexport) double_runtime::Control* kwb_webview2_double();
