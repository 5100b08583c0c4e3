#include "toolkit/origin_gate.h"

#include "toolkit/json_text.h"

namespace toolkit {

std::string origin_gated_script(std::string_view script, const std::vector<std::string>& origins,
                                std::string_view user_agent) {
  std::string list;
  for (const std::string& origin : origins) list += (list.empty() ? "" : ",") + json_string(origin);
  // A scheme the URL Standard does not know has an opaque origin in script, so the
  // internal origin is recognised by scheme and host; `location` is unforgeable and
  // no page script has run yet at document start.
  return "(function () {\n"
         "  var l = window.location;\n"
         "  var o = l.origin === \"null\" ? l.protocol + \"//\" + l.host : l.origin;\n"
         "  if ([" + list + "].indexOf(o) < 0) return;\n" +
         (user_agent.empty() ? std::string() : "  if (navigator.userAgent !== " + json_string(user_agent) + ") return;\n") +
         std::string(script) + "\n})();";
}

}  // namespace toolkit
