// A frame's document going. The engine's UI-process interface names no frame whose
// document goes; the shell's own module in the web process (web_extension/) does,
// and the uploads that document's page namespace opened go with it. Without the
// module the shell works as before: such uploads go by the idle rule.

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

// The web process may be a page's to command: anything but the one message, with
// exactly its one parameter, is ignored.
std::optional<std::uint64_t> gone_frame(WebKitUserMessage* message) {
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!name || std::string_view(name) != frame_document_gone_message || !parameters ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE_UINT64))
    return std::nullopt;
  return g_variant_get_uint64(parameters);
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  const auto* watch = static_cast<const ShellRef*>(data);
  bool known = false;
  guarded("a frame's document going", [&] {
    const auto frame = gone_frame(message);
    if (!frame) return;
    known = true;
    if (auto state = watch->state.lock()) state->uploads.forget_frame(watch->label, *frame);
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

}  // namespace

void load_web_extension(WebKitWebContext* context) {
  const auto folder = web_extension_folder();
  if (!folder) {
    platform::startup_trace("no web-process module beside the program: frames' uploads go by the idle rule");
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, folder->c_str());
  platform::startup_trace("web-process module: " + folder->string());
}

void watch_frames(const std::shared_ptr<AppState>& state, WebKitWebView* view, const std::string& label) {
  connect(view, "user-message-received", G_CALLBACK(on_user_message), ShellRef{state, label});
}

}  // namespace toolkit::gtk
