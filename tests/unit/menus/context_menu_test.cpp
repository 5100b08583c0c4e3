/*
 * Checks which entries the web context menu offers for editable and for other targets, and in
 * which order. describe turns a menu into a list of strings, so one comparison covers the whole
 * menu and a failure prints both lists. The action behind an edit item is not part of that text
 * and has its own test.
 */
#include "menus/context_menu.h"

#include <gtest/gtest.h>

namespace {

// One line per entry: "edit:<label>", "---" or "item:<id>:<label>".
std::vector<std::string> describe(const toolkit::Menu& menu) {
  std::vector<std::string> out;
  for (const auto& entry : menu.entries) {
    if (const auto* edit = std::get_if<toolkit::EditItem>(&entry)) out.push_back("edit:" + edit->label);
    else if (std::holds_alternative<toolkit::Separator>(entry)) out.push_back("---");
    else {
      // What is neither an edit item nor a separator must be a custom item; std::get throws for
      // any further kind of entry.
      const auto& item = std::get<toolkit::CustomItem>(entry);
      // These two are not in the text, so they are checked here for each custom item.
      EXPECT_TRUE(item.enabled);
      EXPECT_FALSE(item.accelerator);
      out.push_back("item:" + item.id + ":" + item.label);
    }
  }
  return out;
}

TEST(WebContextMenu, EditableTargetGetsFourteenEntries) {
  EXPECT_EQ(describe(menus::web_context_menu(true)),
            (std::vector<std::string>{"edit:撤销", "edit:重做", "---", "edit:剪切", "edit:复制", "edit:粘贴",
                                      "edit:全选", "---", "item:menu.view.back:返回", "item:menu.view.forward:前进",
                                      "item:menu.view.reload:重新加载",
                                      "item:menu.view.clear-cache-reload:清理缓存并重新加载", "---",
                                      "item:menu.help.check-update:检查更新"}));
}

TEST(WebContextMenu, OtherTargetGetsNineEntries) {
  // Five fewer than for an editable target: undo, redo, the separator after them, cut and paste
  // are left out.
  EXPECT_EQ(describe(menus::web_context_menu(false)),
            (std::vector<std::string>{"edit:复制", "edit:全选", "---", "item:menu.view.back:返回",
                                      "item:menu.view.forward:前进", "item:menu.view.reload:重新加载",
                                      "item:menu.view.clear-cache-reload:清理缓存并重新加载", "---",
                                      "item:menu.help.check-update:检查更新"}));
}

TEST(WebContextMenu, EditItemsCarryTheirActions) {
  // Collected in menu order, so an action attached to the wrong label shows up as a difference.
  std::vector<toolkit::EditAction> actions;
  for (const auto& entry : menus::web_context_menu(true).entries)
    if (const auto* edit = std::get_if<toolkit::EditItem>(&entry)) actions.push_back(edit->action);
  using A = toolkit::EditAction;
  EXPECT_EQ(actions, (std::vector<A>{A::undo, A::redo, A::cut, A::copy, A::paste, A::select_all}));
}

}  // namespace
