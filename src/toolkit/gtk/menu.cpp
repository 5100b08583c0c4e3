// Native menus: built per call from an ordered list of entries, popped up at the
// pointer over a window.

#include "toolkit/gtk/app_state.h"

namespace toolkit::gtk {

Result<void> popup_menu(const std::shared_ptr<AppState>&, WindowEntry&, const Menu&) {
  return std::unexpected(std::string("native menus are not available in this build"));
}

}  // namespace toolkit::gtk
