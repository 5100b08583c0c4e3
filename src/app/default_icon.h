#pragma once
// The icon of every window that sets none of its own: the first image of icons/icon.ico,
// decoded at build time.
#include <span>

namespace app {

// 16x16 pixels, row by row from the top, 4 bytes a pixel in R, G, B, A order.
std::span<const unsigned char, 1024> default_window_icon();

}  // namespace app
