// What the shell's own module in the web process (web_extension/) says of frames,
// which the engine's UI-process interface does not: a frame's document going (the
// uploads that document's page namespace opened go with it), and a document framed
// by one of a foreign origin (its calls and its downloads are refused). Without the
// module the shell works as before: such uploads go by the idle rule, and calls and
// downloads are judged by the calling or asking document and the top-level one.
//
// The web process may be a page's to command: what it says can only drop uploads and
// refuse more, never allow what the shell's own checks refuse.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/process.h"
#include "platform/startup_trace.h"
#include "toolkit/gtk/app_state.h"
#include "toolkit/gtk/connect.h"
#include "toolkit/gtk/guard.h"
#include "toolkit/gtk/web_extension/frame_messages.h"

namespace toolkit::gtk {
namespace {

// An origin as the engine serialises one is short printable text; anything else in
// a report makes the whole report void.
constexpr std::size_t max_origin_length = 2048;

bool plain_origin(const char* text) {
  if (!text) return false;
  const std::string_view origin(text);
  if (origin.empty() || origin.size() > max_origin_length || !g_utf8_validate(text, -1, nullptr)) return false;
  return std::none_of(origin.begin(), origin.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

bool named(WebKitUserMessage* message, std::string_view name, const char* type) {
  const char* found = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  return found && std::string_view(found) == name && parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(type));
}

// Anything but the two messages, each with exactly its parameters, is ignored.
std::optional<std::uint64_t> gone_frame(WebKitUserMessage* message) {
  if (!named(message, frame_document_gone_message, "t")) return std::nullopt;
  return g_variant_get_uint64(webkit_user_message_get_parameters(message));
}

struct FramedReport {
  std::uint64_t frame;
  ForeignFramed document;
};

std::optional<FramedReport> framed_report(WebKitUserMessage* message) {
  if (!named(message, framed_by_foreign_message, "(tss)")) return std::nullopt;
  guint64 frame = 0;
  const char* origin = nullptr;
  const char* ancestor = nullptr;
  g_variant_get(webkit_user_message_get_parameters(message), "(t&s&s)", &frame, &origin, &ancestor);
  if (!plain_origin(origin) || !plain_origin(ancestor)) return std::nullopt;
  return FramedReport{frame, {page_of_origin(origin), page_of_origin(ancestor)}};
}

void take(AppState& state, const std::string& label, WebKitUserMessage* message, bool& known) {
  if (const auto frame = gone_frame(message)) {
    known = true;
    state.uploads.forget_frame(label, *frame);
    if (WindowEntry* entry = state.find(label)) entry->framed_by_foreign.erase(*frame);
  } else if (auto report = framed_report(message)) {
    known = true;
    WindowEntry* entry = state.find(label);
    // A report of an ancestor that the policy trusts refuses nothing.
    if (!entry || !state.delegate.access.trusts || state.delegate.access.trusts(report->document.ancestor)) return;
    entry->framed_by_foreign[report->frame] = std::move(report->document);
  }
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  const auto* watch = static_cast<const ShellRef*>(data);
  bool known = false;
  guarded("a frame's report", [&] {
    if (auto state = watch->state.lock()) take(*state, watch->label, message, known);
  });
  return known;
}

// Beside the program in a build; under the package's private library folder when
// installed (usr/bin/.. /lib/<multiarch>/vontaro-desktop). A folder the engine loads
// holds the module alone.
std::optional<std::filesystem::path> web_extension_folder() {
  const std::filesystem::path program = platform::program_file();
  if (program.empty()) return std::nullopt;
  const std::filesystem::path beside = program.parent_path();
  for (const auto& folder : {beside / web_extension_build_folder,
                             beside.parent_path() / "lib" / KWB_LIBRARY_ARCHITECTURE / "vontaro-desktop"}) {
    if (g_file_test((folder / web_extension_file).c_str(), G_FILE_TEST_IS_REGULAR)) return folder;
  }
  return std::nullopt;
}

std::string framed_line(const ForeignFramed& framed) {
  return "页面 " + framed.page.origin + " 的上层框架 " + framed.ancestor.origin + " 不在访问策略允许的来源之内";
}

}  // namespace

void load_web_extension(WebKitWebContext* context, const PageAccess& access) {
  const auto folder = web_extension_folder();
  if (!folder) {
    platform::startup_trace("no web-process module beside the program: frames' uploads go by the idle rule");
    return;
  }
  std::vector<const char*> origins;
  const std::string local = local_origin();
  origins.push_back(local.c_str());
  for (const std::string& origin : access.trusted_origins) origins.push_back(origin.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new_strv(origins.data(), static_cast<gssize>(origins.size())));
  webkit_web_context_set_web_extensions_directory(context, folder->c_str());
  platform::startup_trace("web-process module: " + folder->string());
}

void watch_frames(const std::shared_ptr<AppState>& state, WebKitWebView* view, const std::string& label) {
  connect(view, "user-message-received", G_CALLBACK(on_user_message), ShellRef{state, label});
}

std::vector<CallerPage> ancestors_of(const WindowEntry& entry, std::optional<std::uint64_t> frame) {
  if (!frame) return {};
  const auto it = entry.framed_by_foreign.find(*frame);
  if (it == entry.framed_by_foreign.end()) return {};
  return {it->second.ancestor};
}

std::optional<std::string> framed_download_refusal(const WindowEntry& entry,
                                                   const std::optional<CallerPage>& initiator) {
  // The engine names the asking document by its address at most, often only by its
  // origin: any framed document of that origin could have asked.
  for (const auto& [frame, framed] : entry.framed_by_foreign) {
    if (!initiator) return "拒绝下载：无法判明由哪个页面请求，而本窗口的" + framed_line(framed);
    if (framed.page.local == initiator->local && framed.page.origin == initiator->origin)
      return "拒绝下载：请求下载的" + framed_line(framed);
  }
  return std::nullopt;
}

}  // namespace toolkit::gtk
