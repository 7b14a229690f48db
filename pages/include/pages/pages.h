// The shell's local pages, its window icon and the page bridge script, all
// compiled into the program.
#pragma once

#include <string_view>

#include "frame/context.h"

namespace pages {

// "/index.html", "/icon.png", "/vazirmatn.woff2", "/splash.html". Bodies are
// stored uncompressed and borrowed from static storage.
frame::LocalPageTable build_local_page_table();

// The 16 x 16 window icon in 8-bit RGBA (1,024 bytes), made from the mark.
frame::Image default_window_icon();

// BRIDGE_SCRIPT: the speech bridge, the scope guard, the installer bridge and
// the splash-ready part, joined in that order, with the maker's domain filled in.
std::string_view bridge_script();

}  // namespace pages
