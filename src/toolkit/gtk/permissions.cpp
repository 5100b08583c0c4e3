// What pages ask the engine beyond the page commands: notifications, the camera and
// the microphone, geolocation, reading the clipboard, the screen wake lock. The
// engine denies every request its embedder leaves unanswered; here the user is
// asked, once per origin, in a small prompt modal to the asking window, and the
// answer is kept (AppDelegate::permissions). A page whose origin the access policy
// does not trust is denied without a prompt.
//
// The engine does not say which frame asks. By the permissions policy, a frame of
// another origin asks only where its top-level document delegated the feature to it
// (allow="camera"), so the shell decides by the window's top-level document, as it
// does for printing, and keeps the answer under that document's origin.

#include <algorithm>
#include <array>
#include <deque>
#include <utility>
#include <vector>

#include "platform/report.h"
#include "toolkit/gtk/app_state.h"
#include "toolkit/gtk/connect.h"
#include "toolkit/gtk/glib_ptr.h"
#include "toolkit/gtk/guard.h"

namespace toolkit::gtk {

// One question to the user: an origin and the permissions it asks for, and everyone
// waiting for the answer (the same question asked again joins the one waiting).
struct PermissionQuestion {
  std::string origin;
  std::vector<std::string> permissions;
  std::vector<std::move_only_function<void(bool granted)>> waiting;

  void answer(bool granted) {
    auto callers = std::move(waiting);
    for (auto& caller : callers) caller(granted);
  }
};

// A window's questions: the first is on screen, the rest wait their turn. Going with
// the window, it denies what still waits.
struct PermissionPrompts {
  GtkWidget* dialog = nullptr;  // weak: GTK may destroy it with its window first
  std::deque<PermissionQuestion> questions;

  PermissionPrompts() = default;
  PermissionPrompts(const PermissionPrompts&) = delete;
  PermissionPrompts& operator=(const PermissionPrompts&) = delete;
  ~PermissionPrompts() {
    close_dialog();
    for (auto& question : questions) question.answer(false);
  }
  void open_dialog(GtkWidget* widget) {
    dialog = widget;
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&dialog));
  }
  void close_dialog() {
    if (!dialog) return;
    GtkWidget* open = std::exchange(dialog, nullptr);
    g_object_remove_weak_pointer(G_OBJECT(open), reinterpret_cast<gpointer*>(&dialog));
    gtk_widget_destroy(open);
  }
};

namespace {

// The permissions the shell asks the user about, by the engine's names for them.
constexpr std::array<std::string_view, 6> asked_permissions = {
    "notifications", "camera", "microphone", "geolocation", "clipboard-read", "screen-wake-lock"};
// Questions a window holds at once, and requests waiting for one answer; a page
// that asks more is denied.
constexpr std::size_t max_questions = 4;
constexpr std::size_t max_waiting = 32;

std::string what_is_asked(const std::vector<std::string>& permissions) {
  const auto asks = [&](std::string_view name) { return std::ranges::find(permissions, name) != permissions.end(); };
  if (asks("camera") && asks("microphone")) return "使用摄像头和麦克风";
  if (asks("camera")) return "使用摄像头";
  if (asks("microphone")) return "使用麦克风";
  if (asks("notifications")) return "显示通知";
  if (asks("geolocation")) return "获取你的位置";
  if (asks("clipboard-read")) return "读取剪贴板";
  return "让屏幕保持常亮";
}

// All remembered granted: true; one remembered denied: false; else not known yet.
std::optional<bool> recalled(const AppState& state, const std::string& origin,
                             const std::vector<std::string>& permissions) {
  const auto& recall = state.delegate.permissions.recall;
  if (!recall) return std::nullopt;
  bool all_granted = true;
  for (const auto& permission : permissions) {
    const auto answer = recall(origin, permission);
    if (answer == false) return false;
    if (!answer) all_granted = false;
  }
  return all_granted ? std::optional<bool>(true) : std::nullopt;
}

bool trusted(const AppState& state, const WindowEntry& entry) {
  return state.delegate.access.trusts && state.delegate.access.trusts(entry.top);
}

void show_next(const std::shared_ptr<AppState>& state, const std::string& label);

void on_response(GtkDialog*, gint response, gpointer data) {
  const auto* ref = static_cast<const ShellRef*>(data);
  guarded("answering a permission prompt", [&] {
    auto state = ref->state.lock();
    WindowEntry* entry = state ? state->find(ref->label) : nullptr;
    if (!entry || !entry->prompts || entry->prompts->questions.empty()) return;
    PermissionQuestion question = std::move(entry->prompts->questions.front());
    entry->prompts->questions.pop_front();
    entry->prompts->close_dialog();
    gtk_widget_set_sensitive(GTK_WIDGET(entry->view), TRUE);
    // Only a button is an answer to keep; a prompt closed otherwise denies this once.
    const bool answered = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT;
    const bool granted = response == GTK_RESPONSE_ACCEPT;
    if (answered && state->delegate.permissions.remember)
      for (const auto& permission : question.permissions)
        state->delegate.permissions.remember(question.origin, permission, granted);
    question.answer(granted);
    show_next(state, ref->label);
  });
}

// Modal to its window as the desktop sees it (kept over it, the page taking no
// input meanwhile), without GTK's grab, which would also hold back the window's
// close: the window, and the shell, can always be closed. Non-blocking: the event
// loop runs on, and the dialog goes with its window whatever is open.
GtkWidget* make_dialog(const std::shared_ptr<AppState>& state, const std::string& label, WindowEntry& entry,
                       const PermissionQuestion& question) {
  const std::string text = question.origin + " 想要" + what_is_asked(question.permissions);
  GtkWidget* dialog = gtk_message_dialog_new(entry.window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), text.c_str());
  gtk_window_set_role(GTK_WINDOW(dialog), "permission");
  gtk_widget_realize(dialog);
  gdk_window_set_modal_hint(gtk_widget_get_window(dialog), TRUE);
  GtkWidget* deny = gtk_dialog_add_button(GTK_DIALOG(dialog), "拒绝", GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "允许", GTK_RESPONSE_ACCEPT);
  // A key pressed as the prompt appears (the user was typing) denies rather than grants.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  gtk_widget_grab_focus(deny);
  connect(dialog, "response", G_CALLBACK(on_response), ShellRef{state, label});
  return dialog;
}

// Puts the first question on screen, answering from memory those that an earlier
// answer has settled meanwhile.
void show_next(const std::shared_ptr<AppState>& state, const std::string& label) {
  WindowEntry* entry = state->find(label);
  if (!entry || !entry->prompts || entry->prompts->dialog) return;
  auto& questions = entry->prompts->questions;
  while (!questions.empty()) {
    if (auto known = recalled(*state, questions.front().origin, questions.front().permissions)) {
      PermissionQuestion settled = std::move(questions.front());
      questions.pop_front();
      settled.answer(*known);
      entry = state->find(label);  // an answer may reach back into the shell
      if (!entry || !entry->prompts) return;
      continue;
    }
    entry->prompts->open_dialog(make_dialog(state, label, *entry, questions.front()));
    gtk_widget_set_sensitive(GTK_WIDGET(entry->view), FALSE);
    gtk_widget_show(entry->prompts->dialog);
    return;
  }
}

// Answers from memory for the window's top-level document, or asks the user when
// `ask` and nothing is known (without `ask`, an unknown answer is nothing). A page
// of an untrusted origin is denied.
void decide(const std::shared_ptr<AppState>& state, const std::string& label, std::vector<std::string> permissions,
            std::move_only_function<void(std::optional<bool>)> answer, bool ask) {
  WindowEntry* entry = state->find(label);
  if (!entry || !trusted(*state, *entry)) return answer(false);
  std::ranges::sort(permissions);
  if (auto known = recalled(*state, entry->top.origin, permissions)) return answer(*known);
  if (!ask) return answer(std::nullopt);
  if (!entry->prompts) entry->prompts = std::make_shared<PermissionPrompts>();
  auto& questions = entry->prompts->questions;
  auto same = std::ranges::find_if(questions, [&](const PermissionQuestion& q) {
    return q.origin == entry->top.origin && q.permissions == permissions;
  });
  if (same == questions.end()) {
    if (questions.size() >= max_questions) {
      platform::report("拒绝页面的权限请求：已有 " + std::to_string(max_questions) + " 个请求在等待回答");
      return answer(false);
    }
    questions.push_back(PermissionQuestion{entry->top.origin, permissions, {}});
    same = std::prev(questions.end());
  } else if (same->waiting.size() >= max_waiting) {
    return answer(false);  // the same question asked in a loop
  }
  same->waiting.push_back([answer = std::move(answer)](bool granted) mutable { answer(granted); });
  show_next(state, label);
}

// The permissions a request asks for; empty: one the shell leaves to the engine's own
// treatment (a screen share, a pointer lock, encrypted media, storage access).
std::vector<std::string> asked_by(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {"notifications"};
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {"geolocation"};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {"clipboard-read"};
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return {};
    std::vector<std::string> out;
    if (webkit_user_media_permission_is_for_video_device(media)) out.emplace_back("camera");
    if (webkit_user_media_permission_is_for_audio_device(media)) out.emplace_back("microphone");
    return out;
  }
  return {};
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  const auto* ref = static_cast<const ShellRef*>(data);
  bool handled = false;
  guarded("a permission request", [&] {
    auto state = ref->state.lock();
    WindowEntry* entry = state ? state->find(ref->label) : nullptr;
    if (!entry) return;
    // The names of the devices, which a page learns only with the camera or the
    // microphone granted: never a question of its own.
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
      handled = true;
      const auto granted = [&](const char* device) {
        return recalled(*state, entry->top.origin, {device}) == true;
      };
      if (trusted(*state, *entry) && (granted("camera") || granted("microphone")))
        webkit_permission_request_allow(request);
      else
        webkit_permission_request_deny(request);
      return;
    }
    auto asked = asked_by(request);
    if (asked.empty()) return;
    handled = true;
    if (!trusted(*state, *entry)) {
      platform::report("拒绝页面的权限请求：顶层页面 " + entry->top.origin + " 不在访问策略允许的来源之内");
      webkit_permission_request_deny(request);
      return;
    }
    std::shared_ptr<WebKitPermissionRequest> held(WEBKIT_PERMISSION_REQUEST(g_object_ref(request)),
                                                  [](WebKitPermissionRequest* r) { g_object_unref(r); });
    decide(state, ref->label, std::move(asked), [held](std::optional<bool> granted) {
      if (granted == true) webkit_permission_request_allow(held.get());
      else webkit_permission_request_deny(held.get());
    }, true);
  });
  return handled;
}

struct QueryDeleter {
  void operator()(WebKitPermissionStateQuery* q) const { webkit_permission_state_query_unref(q); }
};

// permissions.query() says what a request would meet. A screen wake lock is the
// exception: the engine asks only this question before it takes one, and takes it
// on a user's click when the answer is "prompt", so the question is the request and
// the user is asked here.
gboolean on_query_permission_state(WebKitWebView* view, WebKitPermissionStateQuery* query, gpointer data) {
  const auto* ref = static_cast<const ShellRef*>(data);
  bool handled = false;
  guarded("a permission query", [&] {
    const char* name = webkit_permission_state_query_get_name(query);
    if (!name || std::ranges::find(asked_permissions, std::string_view(name)) == asked_permissions.end()) return;
    auto state = ref->state.lock();
    if (!state || !state->find(ref->label)) return;
    handled = true;
    std::shared_ptr<WebKitPermissionStateQuery> held(webkit_permission_state_query_ref(query), QueryDeleter{});
    const bool wake_lock = std::string_view(name) == "screen-wake-lock";
    GObjectPtr<WebKitSettings> settings(WEBKIT_SETTINGS(g_object_ref(webkit_web_view_get_settings(view))));
    decide(state, ref->label, {name}, [held, wake_lock, settings = std::shared_ptr<WebKitSettings>(
                                                              settings.release(), g_object_unref)](std::optional<bool> answer) {
      // A page kept in the engine's back/forward cache keeps its wake lock, and the
      // screen saver stays off after the page has gone: a window whose page takes
      // one keeps no page there.
      if (wake_lock && answer == true) webkit_settings_set_enable_page_cache(settings.get(), FALSE);
      webkit_permission_state_query_finish(held.get(), !answer ? WEBKIT_PERMISSION_STATE_PROMPT
                                                       : *answer ? WEBKIT_PERMISSION_STATE_GRANTED
                                                                 : WEBKIT_PERMISSION_STATE_DENIED);
    }, wake_lock);
  });
  return handled;
}

// The document that asked is gone: its questions go unanswered (denied, not kept).
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const auto* ref = static_cast<const ShellRef*>(data);
  guarded("dropping a page's permission prompts", [&] {
    auto state = ref->state.lock();
    WindowEntry* entry = state ? state->find(ref->label) : nullptr;
    if (!entry || !entry->prompts) return;
    auto gone = std::move(entry->prompts);  // denies what waits, closes the prompt
    gtk_widget_set_sensitive(GTK_WIDGET(entry->view), TRUE);
  });
}

// The engine's web process reads the kept notification answers as it starts, so
// that Notification.permission says them before a page asks. Only origins the
// access policy trusts: the file is outside input.
void on_initialize_notification_permissions(WebKitWebContext* context, gpointer data) {
  const auto* ref = static_cast<const ShellRef*>(data);
  guarded("reading the kept notification answers", [&] {
    auto state = ref->state.lock();
    if (!state || !state->delegate.permissions.origins || !state->delegate.access.trusts) return;
    std::array<GList*, 2> lists{};  // granted, denied
    for (bool granted : {true, false})
      for (const auto& origin : state->delegate.permissions.origins("notifications", granted))
        if (state->delegate.access.trusts(CallerPage{false, origin}))
          lists[granted ? 0 : 1] = g_list_prepend(lists[granted ? 0 : 1], webkit_security_origin_new_for_uri(origin.c_str()));
    webkit_web_context_initialize_notification_permissions(context, lists[0], lists[1]);
    for (GList* list : lists) g_list_free_full(list, [](gpointer o) { webkit_security_origin_unref(static_cast<WebKitSecurityOrigin*>(o)); });
  });
}

}  // namespace

void watch_permission_requests(const std::shared_ptr<AppState>& state, WebKitWebView* view, const std::string& label) {
  const ShellRef ref{state, label};
  connect(view, "permission-request", G_CALLBACK(on_permission_request), ref);
  connect(view, "query-permission-state", G_CALLBACK(on_query_permission_state), ref);
  connect(view, "load-changed", G_CALLBACK(on_load_changed), ref);
}

void watch_notification_permissions(const std::shared_ptr<AppState>& state) {
  connect(state->web_context, "initialize-notification-permissions",
          G_CALLBACK(on_initialize_notification_permissions), ShellRef{state});
}

void forget_permissions(AppState& state) {
  if (state.delegate.permissions.forget_all) state.delegate.permissions.forget_all();
}

}  // namespace toolkit::gtk
