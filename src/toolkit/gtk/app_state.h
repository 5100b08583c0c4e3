#pragma once
// The GTK backend's state behind the application handle. UI thread only, except
// for `running`, which post() reads from any thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "toolkit/app.h"

namespace toolkit {

struct WindowEntry {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  PageLoadListener on_page_load;
  // While browsing data is being cleared, a navigation waits for the clearing to
  // end, so that the new page is requested without the old cookies.
  int clearing = 0;
  std::optional<std::string> pending_navigation;
};

// The "bytes" argument of a page call, arriving in chunks before the call itself.
// It belongs to the page that sent it: the call that takes it must come from the
// same window and origin.
struct Upload {
  std::string window_label;
  std::string origin;
  std::size_t total = 0;
  std::vector<unsigned char> bytes;
};

struct AppState {
  Context context;
  std::vector<Component> components;
  MenuEventListener menu_listener;
  InvokeHandler invoke_handler;

  WebKitWebContext* web_context = nullptr;
  std::map<std::string, WindowEntry, std::less<>> windows;
  std::map<std::string, Upload, std::less<>> uploads;  // by upload id
  // Drops the uploads of a window whose page goes away.
  void forget_uploads(std::string_view label) {
    std::erase_if(uploads, [&](const auto& item) { return item.second.window_label == label; });
  }
  std::thread::id ui_thread;
  std::atomic<bool> running{false};
  std::atomic<bool> restart{false};

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }
  WindowEntry* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
  }
};

namespace gtk {
// Scripts every document of every window receives: the page namespace, then the
// components' scripts.
std::string page_namespace_script(const AppState& state);
void register_schemes(const std::shared_ptr<AppState>& state);
Result<void> popup_menu(const std::shared_ptr<AppState>& state, WindowEntry& entry, const Menu& menu);
}  // namespace gtk

}  // namespace toolkit
