#include "menus/menu_events.h"

namespace menus {

void on_menu_event(toolkit::App&, std::string_view) {}

}  // namespace menus
