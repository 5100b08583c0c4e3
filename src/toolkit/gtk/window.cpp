// Windows with one webview each, created from a label and a first content.

#include <cassert>

#include "toolkit/gtk/app_state.h"
#include "toolkit/gtk/connect.h"
#include "toolkit/gtk/glib_ptr.h"
#include "toolkit/gtk/guard.h"
#include "platform/startup_trace.h"
#include "toolkit/origin_gate.h"
#include "toolkit/page_namespace.h"

namespace toolkit {
using namespace gtk;

namespace {

// Runs for each load step of the view. The entry is looked up by label each time, since the window
// may have been closed and its entry erased.
void load_changed(WebKitWebView* view, WebKitLoadEvent event, const ShellRef* signals) {
  auto state = signals->state.lock();
  if (!state) return;
  WindowEntry* entry = state->find(signals->label);
  if (!entry) return;
  if (event == WEBKIT_LOAD_COMMITTED) {
    // The old document is gone: its unclaimed uploads go with it.
    const char* committed = webkit_web_view_get_uri(view);
    // These fields describe the document on show, so a commit resets them. That happens before the
    // listener check below, so a window without a listener is reset too, and a listener sees the
    // new state.
    entry->top = page_of_address(committed ? committed : "");
    entry->untold_downloads = 0;
    entry->framed_by_foreign.clear();
    state->uploads.forget_window(signals->label);
  }
  if (!entry->on_page_load) return;
  if (event == WEBKIT_LOAD_REDIRECTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  // Closing the window erases its entry, and with it the function object stored there; the copy
  // keeps the running listener alive until it returns.
  App app(state);
  // Copy: the listener may close its own window.
  PageLoadListener listener = entry->on_page_load;
  // Redirects have returned above, so what is left after finished and committed is a started load.
  const PageLoad kind = event == WEBKIT_LOAD_FINISHED    ? PageLoad::finished
                        : event == WEBKIT_LOAD_COMMITTED ? PageLoad::committed
                                                         : PageLoad::started;
  listener(app, kind, uri ? uri : "");
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  guarded("page-load handling", [&] { load_changed(view, event, static_cast<const ShellRef*>(data)); });
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "terminated by the program";
  }
  // Reached for a reason the switch does not list, such as one a newer engine adds.
  return "ended";
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  const auto* signals = static_cast<const ShellRef*>(data);
  guarded("handling an ended page process", [&] {
    auto state = signals->state.lock();
    WindowEntry* entry = state ? state->find(signals->label) : nullptr;
    if (!entry || !entry->on_process_ended) return;
    App app(state);
    ProcessEndedListener listener = entry->on_process_ended;  // may close its own window
    listener(app, termination_reason(reason));
  });
}

// Kept for the menus that page calls pop up: see gtk/menu.cpp. The event goes on
// to the webview.
gboolean on_press(GtkWidget*, GdkEvent* event, gpointer data) {
  // GTK owns the event only while the handler runs, so a copy is stored; each new press replaces
  // the one before.
  const auto* signals = static_cast<const ShellRef*>(data);
  guarded("noting a press", [&] {
    auto state = signals->state.lock();
    if (WindowEntry* entry = state ? state->find(signals->label) : nullptr)
      entry->last_press.reset(gdk_event_copy(event));
  });
  return FALSE;
}

// F12 or Ctrl+Shift+I: the inspector of the window that has the keyboard. The
// window sees the key before its webview does, so the page never gets it.
bool is_inspector_key(const GdkEventKey* key) {
  // The mask drops lock keys such as Caps Lock and Num Lock, so they do not spoil the match.
  // Ctrl+F12 still fails, because F12 must come with no modifier. Both cases of the letter are
  // accepted, as Shift together with Caps Lock can yield the small one.
  const guint modifiers = key->state & gtk_accelerator_get_default_mod_mask();
  if (key->keyval == GDK_KEY_F12) return modifiers == 0;
  return (key->keyval == GDK_KEY_I || key->keyval == GDK_KEY_i) && modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
}

// Here the data is the webview itself, not a ShellRef as in the handlers above. Returning TRUE
// ends the key's handling.
gboolean on_inspector_key(GtkWidget*, GdkEventKey* key, gpointer data) {
  if (!is_inspector_key(key)) return FALSE;
  webkit_web_inspector_show(webkit_web_view_get_inspector(WEBKIT_WEB_VIEW(data)));
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  const auto* signals = static_cast<const ShellRef*>(data);
  guarded("closing a window", [&] {
    auto state = signals->state.lock();
    if (!state) return;
    // Erasing comes before the emptiness check, so that the last window finds the map empty and
    // ends the main loop. The entry's listeners are destroyed here, and pointers to the entry are
    // invalid from now on.
    state->windows.erase(signals->label);
    state->uploads.forget_window(signals->label);
    if (state->windows.empty()) gtk_main_quit();
  });
}

// Minimise/maximise buttons and resizing are window-manager functions in X11.
void on_realize(GtkWidget* widget, gpointer data) {
  // The GDK window exists only once the widget is realized, which is why the functions are passed
  // through the signal's data and set here.
  auto functions = static_cast<GdkWMFunction>(GPOINTER_TO_INT(data));
  if (functions != 0) gdk_window_set_functions(gtk_widget_get_window(widget), functions);
}

// User scripts are boxed, not objects.
struct UserScriptDeleter {
  void operator()(WebKitUserScript* s) const { webkit_user_script_unref(s); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptDeleter>;


// With the start-up trace on: each window's map, first draw and page-load steps.
void trace_window_steps(GtkWidget* widget, WebKitWebView* view, const std::string& label) {
  // With the trace off, no handler is connected and the windows pay nothing for it.
  if (!platform::startup_trace_enabled()) return;
  auto on_map = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    guarded("tracing", [&] { platform::startup_trace(*static_cast<const std::string*>(data) + " window: mapped"); });
    return FALSE;
  };
  auto on_draw = +[](GtkWidget* w, cairo_t*, gpointer data) -> gboolean {
    guarded("tracing", [&] { platform::startup_trace(*static_cast<const std::string*>(data) + " window: first draw"); });
    // Only the first frame is of interest: the handler removes itself, found by its own data
    // pointer. The report above reads that data, so it has to come first.
    g_signal_handlers_disconnect_matched(w, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
    return FALSE;
  };
  auto on_load = +[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Indexed by the event's value, so the order must be that of WebKitLoadEvent: committed is 2
    // and gives "load committed".
    static constexpr const char* names[] = {"load started", "load redirected", "load committed", "load finished"};
    guarded("tracing", [&] { platform::startup_trace(*static_cast<const std::string*>(data) + " window: " + names[event]); });
  };
  connect(widget, "map-event", G_CALLBACK(on_map), label);
  connect(widget, "draw", G_CALLBACK(on_draw), label, G_CONNECT_AFTER);
  connect(view, "load-changed", G_CALLBACK(on_load), label);
}

}  // namespace

// Returns a new reference that the caller must release. Without a user agent the engine's default
// stays in place.
WebKitSettings* gtk::make_settings(const AppState& state, const std::optional<std::string>& user_agent) {
  WebKitSettings* settings = webkit_settings_new();
  if (user_agent) webkit_settings_set_user_agent(settings, user_agent->c_str());
  if (state.delegate.windows.inspector) webkit_settings_set_enable_developer_extras(settings, TRUE);
  if (state.delegate.windows.software_rendering)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Camera and microphone, which a page may then ask the user for (gtk/permissions.cpp).
  webkit_settings_set_enable_media_stream(settings, TRUE);
  if (state.delegate.windows.mock_capture_devices) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  return settings;
}

WebKitUserContentManager* gtk::make_content_manager(const AppState& state, const std::optional<std::string>& top_level_script,
                                                    const std::vector<std::string>& top_level_script_origins,
                                                    const std::optional<std::string>& user_agent) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  std::string everywhere = page_namespace_script(state.components);
  // The null lists set no limit by address, so the namespace script goes into all frames of
  // whatever the view loads. The manager takes its own reference to a script, so the local pointer
  // may release its one on return.
  UserScriptPtr ns(webkit_user_script_new(everywhere.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                         nullptr));
  webkit_user_content_manager_add_script(manager, ns.get());
  if (top_level_script) {
    // The injection itself accepts any address here too; the limit to certain origins lies in the
    // wrapped script text. A missing user agent is passed as an empty string.
    const std::string gated = origin_gated_script(*top_level_script, top_level_script_origins, user_agent.value_or(""));
    UserScriptPtr top(webkit_user_script_new(gated.c_str(),
                                                            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                            nullptr));
    webkit_user_content_manager_add_script(manager, top.get());
  }
  return manager;
}

// Registers a window and wires its signals. Call it before the first load: handlers find the
// window through the map, so a load step that came earlier would be dropped.
void gtk::adopt_window(const std::shared_ptr<AppState>& state, const std::string& label, GtkWidget* widget,
                       WebKitWebView* view, PageLoadListener on_page_load, ProcessEndedListener on_process_ended) {
  // An existing entry under the same label would be overwritten, so the caller must make sure that
  // the label is free.
  state->windows[label] = WindowEntry{GTK_WINDOW(widget), view, std::move(on_page_load), std::move(on_process_ended)};
  // Handlers get a weak reference to the state and a label, never a pointer to the entry, so they
  // neither keep the state alive nor outlast a closed window's entry.
  const ShellRef signals{state, label};
  connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), signals);
  connect(view, "load-changed", G_CALLBACK(on_load_changed), signals);
  for (const char* press : {"button-press-event", "key-press-event"}) connect(view, press, G_CALLBACK(on_press), signals);
  connect(widget, "destroy", G_CALLBACK(on_destroy), signals);
  if (state->delegate.windows.inspector) g_signal_connect(widget, "key-press-event", G_CALLBACK(on_inspector_key), view);
  gtk::watch_print_requests(state, view, label);
  gtk::watch_frames(state, view, label);
  gtk::watch_authentication(state, view, label);
  gtk::watch_permission_requests(state, view, label);
  gtk::watch_notifications(state, view, label);
  gtk::watch_popups(state, view, label);
  trace_window_steps(widget, view, label);
}

namespace {

// A local page is turned into the shell's own address for it; otherwise the content must hold an
// external address, as std::get throws on anything else.
std::string first_address(const Content& content) {
  if (const auto* local = std::get_if<LocalPage>(&content)) return local_page_url(local->path);
  return std::string(std::get<ExternalUrl>(content).url.href());
}

}  // namespace

// Builds the window in an order that matters: view, window properties, handlers, then the load. A
// label already in use is refused before anything is created.
Result<Window> App::create_window(WindowSpec spec) {
  assert(state_->on_ui_thread());
  if (state_->find(spec.label)) return std::unexpected("a window labelled `" + spec.label + "` already exists");

  // The view takes its own references to the settings and the content manager, so these pointers
  // can drop theirs when the function ends.
  GObjectPtr<WebKitSettings> settings(gtk::make_settings(*state_, spec.user_agent));
  GObjectPtr<WebKitUserContentManager> content(
      gtk::make_content_manager(*state_, spec.top_level_script, spec.top_level_script_origins, spec.user_agent));
  // Windows share the first window's web process: starting a second one would
  // cost the main window's first page a whole process start-up.
  WebKitWebView* related = nullptr;
  if (!state_->windows.empty()) related = state_->windows.begin()->second.view;
  // A related view brings its web context along; the first view names it.
  auto* view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                                      settings.get(), "user-content-manager", content.get(), nullptr))
                       : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state_->web_context,
                                                      "settings", settings.get(), "user-content-manager",
                                                      content.get(), nullptr));

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_role(window, spec.label.c_str());  // lets tools tell the windows apart
  gtk_window_set_decorated(window, spec.decorations);
  gtk_window_set_resizable(window, spec.resizable);
  gtk_window_set_keep_above(window, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, spec.skip_taskbar);
  gtk_window_set_focus_on_map(window, spec.focused);
  gtk_window_set_accept_focus(window, TRUE);
  const int width = static_cast<int>(spec.inner_size.width);
  const int height = static_cast<int>(spec.inner_size.height);
  // GTK sizes a window that cannot be resized by what its content requests and ignores the default
  // size, so the size is then requested on the view.
  if (spec.resizable) {
    gtk_window_set_default_size(window, width, height);
  } else {
    gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
  }
  if (spec.min_inner_size) {
    // GDK_HINT_MIN_SIZE makes GTK read just the two minimum fields; the zeros in the others have
    // no effect.
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(spec.min_inner_size->width);
    hints.min_height = static_cast<int>(spec.min_inner_size->height);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (spec.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  int removed = 0;
  if (!spec.minimizable) removed |= GDK_FUNC_MINIMIZE;
  if (!spec.maximizable) removed |= GDK_FUNC_MAXIMIZE;
  if (!spec.resizable) removed |= GDK_FUNC_RESIZE;
  // Together with GDK_FUNC_ALL the other bits name what to take away. With minimizing and
  // maximizing both off the value is 1 | 8 | 16 = 25: everything except those two.
  if (removed) g_signal_connect(widget, "realize", G_CALLBACK(on_realize), GINT_TO_POINTER(GDK_FUNC_ALL | removed));

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Showing a window does not show its children. The view is shown now, so that a window created
  // hidden has its page visible once Window::show is called.
  gtk_widget_show(GTK_WIDGET(view));

  gtk::adopt_window(state_, spec.label, widget, view, std::move(spec.on_page_load), std::move(spec.on_process_ended));
  gtk::watch_responsiveness(state_, view, spec.label, std::move(spec.on_responsiveness));
  gtk::watch_load_failures(state_, view, spec.label, std::move(spec.on_load_failed));
  // The watchers above are in place by now, so they also cover this first load. A hidden window
  // starts loading as well.
  webkit_web_view_load_uri(view, first_address(spec.content).c_str());
  if (spec.visible) gtk_widget_show(widget);
  // Puts the keyboard in the page rather than on the window, as Window::focus does.
  if (spec.visible && spec.focused) gtk_widget_grab_focus(GTK_WIDGET(view));
  return Window(state_, spec.label);
}

// A Window is just a handle of state and label. Copies stay usable after the window closes: their
// calls then report that it was not found.
Window::Window(std::shared_ptr<AppState> state, std::string label) : state_(std::move(state)), label_(std::move(label)) {}

// The pointer is good only until the window closes, so look it up afresh instead of keeping it.
Result<WindowEntry*> gtk::entry_of(const std::shared_ptr<AppState>& state, const std::string& label) {
  assert(state->on_ui_thread());
  if (WindowEntry* entry = state->find(label)) return entry;
  return std::unexpected("window `" + label + "` not found");
}

namespace {

// Runs f on the window's entry, or passes the look-up failure on.
template <class F>
auto with_entry(const std::shared_ptr<AppState>& state, const std::string& label, F f)
    -> Result<std::invoke_result_t<F, WindowEntry*>> {
  auto entry = entry_of(state, label);
  if (!entry) return std::unexpected(entry.error());
  // A void f has no value to wrap, so success is an empty Result; otherwise f's value becomes the
  // Result's.
  if constexpr (std::is_void_v<std::invoke_result_t<F, WindowEntry*>>) {
    f(*entry);
    return {};
  } else {
    return f(*entry);
  }
}
}  // namespace

Result<bool> Window::is_visible() const {
  // This is GTK's visible flag, which a minimized or covered window keeps.
  return with_entry(state_, label_, [](WindowEntry* e) -> bool { return gtk_widget_get_visible(GTK_WIDGET(e->window)); });
}

Result<void> Window::show() {
  return with_entry(state_, label_, [](WindowEntry* e) { gtk_widget_show(GTK_WIDGET(e->window)); });
}

Result<void> Window::focus() {
  return with_entry(state_, label_, [](WindowEntry* e) {
    // Presenting also shows a window that is hidden.
    gtk_window_present(e->window);
    gtk_widget_grab_focus(GTK_WIDGET(e->view));
  });
}

Result<void> Window::close() {
  // Destroying runs on_destroy before it returns, which erases the entry: e must not be used after
  // this call. Closing the last window also ends the main loop.
  return with_entry(state_, label_, [](WindowEntry* e) { gtk_widget_destroy(GTK_WIDGET(e->window)); });
}

Result<void> Window::set_title(std::string_view title) {
  // A string_view need not end in a null character, so GTK is given a temporary string.
  return with_entry(state_, label_, [&](WindowEntry* e) { gtk_window_set_title(e->window, std::string(title).c_str()); });
}

// GTK draws its windows through the display server, which has no Win32 handle.
Result<void*> Window::native_window_handle() const {
  return std::unexpected(std::string("not available on this system"));
}

Result<void> Window::navigate(const url::Url& address) {
  return with_entry(state_, label_, [&](WindowEntry* e) {
    // While browsing data is being cleared the address is only noted, and a later one replaces it.
    // The callback in clear_browsing_data loads it when the last clearing ends.
    if (e->clearing > 0) e->pending_navigation = std::string(address.href());
    else webkit_web_view_load_uri(e->view, std::string(address.href()).c_str());
  });
}

Result<void> Window::reload() {
  return with_entry(state_, label_, [](WindowEntry* e) { webkit_web_view_reload(e->view); });
}

Result<void> Window::evaluate_script(std::string_view script) {
  return with_entry(state_, label_, [&](WindowEntry* e) {
    // The length is passed, so the text needs no terminator. No callback is given: success means
    // the script was handed over, and its result or exception is not reported.
    webkit_web_view_evaluate_javascript(e->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

Result<url::Url> Window::current_url() const {
  // url::parse returns a Result of its own, which with_entry would wrap in a second one, so the
  // look-up is done by hand.
  auto entry = entry_of(state_, label_);
  if (!entry) return std::unexpected(entry.error());
  const char* uri = webkit_web_view_get_uri((*entry)->view);
  if (!uri) return std::unexpected(std::string("the webview has no address yet"));
  return url::parse(uri);
}

Result<void> Window::clear_browsing_data() {
  return with_entry(state_, label_, [&](WindowEntry* e) {
    // Permissions are forgotten for the whole application, not just for this window.
    gtk::forget_permissions(*state_);
    WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(e->view);
    // A count rather than a flag, as clearings may overlap. With two under way it is 2; the first
    // to end leaves 1 and returns, the second reaches 0 and loads the noted address.
    ++e->clearing;
    // A time span of 0 takes in data of any age. The call returns at once, so success means that
    // clearing has begun.
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes back ownership of the ShellRef allocated below, so it is freed on the early
          // returns too.
          std::unique_ptr<ShellRef> signals(static_cast<ShellRef*>(data));
          // The error is not asked for: a failed clearing still lets the waiting navigation go
          // ahead.
          webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
          guarded("clearing browsing data", [&] {
            auto state = signals->state.lock();
            WindowEntry* entry = state ? state->find(signals->label) : nullptr;
            if (!entry || --entry->clearing > 0 || !entry->pending_navigation) return;
            webkit_web_view_load_uri(entry->view, entry->pending_navigation->c_str());
            entry->pending_navigation.reset();
          });
        },
        new ShellRef{state_, label_});
  });
}

Result<void> Window::use_software_rendering() {
  return with_entry(state_, label_, [](WindowEntry* e) {
    // Changes the view's live settings object, so the window need not be created again.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(e->view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  });
}

Result<void> Window::popup_menu(const Menu& menu) {
  auto entry = entry_of(state_, label_);
  if (!entry) return std::unexpected(entry.error());
  // Already a Result, so it is returned directly instead of through with_entry.
  return gtk::popup_menu(state_, **entry, menu);
}

}  // namespace toolkit
