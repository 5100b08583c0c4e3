/*
 * Builds the script text that gives a page its boot URL and the bridge object. build_bridge_script
 * fills a fixed template with literals made by quote_script_string and puts the start-URL line in
 * front. In the page, the script lays its values over an existing bridge object and keeps that
 * object's other members. The context-menu listener is attached from a timer after the load event,
 * so document listeners the page added earlier run first and can claim the event.
 */
#include "shell/bridge_script.h"

#include <cstdio>

#include "app/static_config.h"

namespace shell {
namespace {

#if defined(_WIN32)
constexpr std::string_view native_platform = "windows";
#else
constexpr std::string_view native_platform = "linux";
#endif

constexpr std::string_view app_build = "0";
constexpr std::string_view app_channel = "prod";

// Starts with a line break so that a blank line follows the start-URL line.
constexpr std::string_view script_template = R"JS(
(function () {
  // The script runs again when a page rewrites itself with document.open(), which
  // drops the document's listeners but keeps the window's globals: the listener
  // must then be attached anew.
  delete window.__KWB_NATIVE_CONTEXT_MENU_ATTACHED__;
  var previous = window.KWB_APP_SHELL_BRIDGE;
  if (previous === null || previous === undefined) previous = {};

  var TEXT_INPUT_TYPES = ["email", "number", "password", "search", "tel", "text", "url"];
  var EDITABLE_SELECTOR =
    'textarea, [role="textbox"], math-field, [contenteditable]:not([contenteditable="false"])';

  function isEditableTarget(target) {
    if (!(target instanceof Element)) return false;
    if (target.closest(EDITABLE_SELECTOR)) return true;
    var input = target.closest("input");
    return input instanceof HTMLInputElement && TEXT_INPUT_TYPES.indexOf(input.type) !== -1;
  }

  function attachContextMenu() {
    if (window.__KWB_NATIVE_CONTEXT_MENU_ATTACHED__) return;
    window.__KWB_NATIVE_CONTEXT_MENU_ATTACHED__ = true;
    document.addEventListener("contextmenu", async function (event) {
      // The page shows its own menu.
      if (event.defaultPrevented) return;
      var native = window.__KWB_NATIVE__;
      var core = native && native.core;
      var invoke = core && core.invoke;
      // Without the bridge the browser's own menu stays.
      if (typeof invoke !== "function") return;
      event.preventDefault();
      try {
        await invoke.call(core, "show_web_context_menu", { editable: isEditableTarget(event.target) });
      } catch (error) {
        console.error("[KWB shell] 打开原生右键菜单失败", error);
      }
    });
  }

  function scheduleAttach() {
    setTimeout(attachContextMenu, 0);
  }

  if (document.readyState === "complete") {
    scheduleAttach();
  } else {
    window.addEventListener("load", scheduleAttach, { once: true });
  }

  var capabilities = Object.assign({}, previous.capabilities, {
    openExternalUrl: true,
    downloadFile: true,
    deepLink: true,
    nativeUpdater: true,
    nativeContextMenu: true
  });
  window.KWB_APP_SHELL_BRIDGE = Object.assign({}, previous, {
    platform: "kwbkit",  // the word for the shell's own toolkit layer
    nativePlatform: "__KWB_NATIVE_PLATFORM__",
    appVersion: "__KWB_APP_VERSION__",
    appBuild: "__KWB_APP_BUILD__",
    appChannel: "__KWB_APP_CHANNEL__",
    isNativeShell: true,
    capabilities: capabilities
  });
})();
)JS";

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// expanded again and the loop ends. `from` must not be empty: an empty one matches at every
// position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string quote_script_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  const auto escape_code_point = [&](unsigned code_point) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", code_point);
    out += escape;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because with a signed char the bytes from 0x80 up would be negative and be taken
    // for control characters below 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      escape_code_point(c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls, are the UTF-8 sequences C2 80..C2 9F.
      escape_code_point(static_cast<unsigned char>(text[++i]));
    } else {
      out.push_back(static_cast<char>(c));  // every other byte, non-ASCII included, stays
    }
  }
  out.push_back('"');
  return out;
}

std::string build_bridge_script(std::string_view boot_url_text) {
  std::string body(script_template);
  // The searched text includes the placeholder's quotes, since the literal brings its own:
  // "__KWB_NATIVE_PLATFORM__" becomes "linux", not a doubly quoted text.
  replace_all(body, "\"__KWB_NATIVE_PLATFORM__\"", quote_script_string(native_platform));
  replace_all(body, "\"__KWB_APP_VERSION__\"", quote_script_string(app::app_version));
  replace_all(body, "\"__KWB_APP_BUILD__\"", quote_script_string(app_build));
  replace_all(body, "\"__KWB_APP_CHANNEL__\"", quote_script_string(app_channel));
  // The boot URL joins only after the replacements, so a URL that happens to contain a
  // placeholder's text is left as it is.
  return "window.KWB_APP_SHELL_START_URL = " + quote_script_string(boot_url_text) + ";\n" + body;
}

}  // namespace shell
