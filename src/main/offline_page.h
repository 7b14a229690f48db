// The offline page: shown in the main web view instead of the engine's error
// page when a navigation fails, and going back to the start address every
// 10 seconds.
#pragma once

#include <string>
#include <string_view>

#include "frame/frame.h"

namespace shell {

// The page for one failure: the title (in the title element and the heading),
// the error status number and the address the page goes back to.
std::string render_offline_page(std::string_view title, int error_status, std::string_view retry_address);

// From now on every failed top-level navigation of the web view that was not
// cancelled, nor stopped by the web view's own policy (a download, a type it
// does not show), shows the offline page; `retry_address` is the start address.
void install_offline_page(const frame::WebView& webview, std::string title, std::string retry_address);

}  // namespace shell
