/*
 * Joins the namespace source and the components' non-empty page scripts, in list order, into one
 * script.
 */
#include "toolkit/page_namespace.h"

namespace toolkit {

std::string page_namespace_script(const std::vector<Component>& components) {
  std::string script(page_namespace_source);
  for (const auto& component : components) {
    if (component.page_script.empty()) continue;
    // The newline ends a trailing line comment and the semicolon an open statement, so neither
    // swallows the next script.
    script += "\n;";
    script += component.page_script;
  }
  return script;
}

}  // namespace toolkit
