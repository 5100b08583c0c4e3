#pragma once
// Native menus built from an ordered list of entries.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace toolkit {

enum class EditAction { undo, redo, cut, copy, paste, select_all };

struct EditItem {  // performed by the webview on its focused element
  EditAction action;
  std::string label;
};
struct Separator {};
struct CustomItem {  // choosing it sends a menu event with the id
  std::string id;
  std::string label;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

using MenuEntry = std::variant<EditItem, Separator, CustomItem>;

struct Menu {
  std::vector<MenuEntry> entries;
};

}  // namespace toolkit
