#pragma once
// The URL opener component. With links-on-click it adds a page script that
// cancels clicks on new-window (target _blank, Ctrl or Shift) web, mail and
// telephone links and asks the opener's own command to open them; the access
// policy grants that command to no page, so such links open nothing, and pages
// open outside addresses through their own page command instead.

#include <string_view>

#include "toolkit/app.h"

namespace toolkit {

inline constexpr std::string_view url_opener_link_script = R"JS(window.addEventListener("click", function (event) {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
  var anchor = event.composedPath().find(function (el) {
    return el && typeof el.tagName === "string" && el.tagName.toUpperCase() === "A";
  });
  if (!anchor || !anchor.href) return;
  if (!(anchor.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
  var address;
  try { address = new URL(anchor.href); } catch (e) { return; }
  if (["http:", "https:", "mailto:", "tel:"].indexOf(address.protocol) < 0) return;
  event.preventDefault();
  window.__KWB_NATIVE__.core.invoke("kwb:opener.open_url", { url: address.href }).catch(function () {});
});)JS";

inline Component url_opener_component(bool open_links_on_click) {
  return Component{"url-opener", open_links_on_click ? std::string(url_opener_link_script) : std::string()};
}

}  // namespace toolkit
