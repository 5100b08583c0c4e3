#pragma once
// The script the main window runs at the start of every top-level document: the
// boot URL, the bridge object with its capabilities, and the native context menu.

#include <string>
#include <string_view>

namespace shell {

// The text as a double-quoted script string literal that parses for any input.
std::string quote_script_string(std::string_view text);

std::string build_bridge_script(std::string_view boot_url_text);

}  // namespace shell
