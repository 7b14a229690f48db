#include "pages/pages.h"

#include "page_file.h"

namespace pages {

frame::LocalPageTable build_local_page_table() {
  frame::LocalPageTable table;
  table.pages = {
      {"/index.html", page_file_index_html},
      {"/icon.png", page_file_icon_png},
      {"/vazirmatn.woff2", page_file_vazirmatn_woff2},
      {"/splash.html", page_file_splash_html},
  };
  return table;
}

frame::Image default_window_icon() { return frame::Image{16, 16, page_file_icon16_rgba}; }

std::string_view bridge_script() { return page_file_bridge_script_js; }

}  // namespace pages
