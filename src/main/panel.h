// The panel address, the start address and the own-page check.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "frame/frame.h"
#include "moxel/settings.h"

namespace shell {

// The compiled-in panel address: https on the application host, the panel
// path and query.
inline constexpr std::string_view PANEL_URL = settings::PANEL_URL;

// The host of PANEL_URL as the URL parser serializes it.
const std::string& panel_host();

// True when `address` parses as a URL with scheme exactly "https" whose host
// equals the panel's host. Port, path, query and fragment are not compared.
bool is_panel_https_address(std::string_view address);

// The start address: the first argument after the program's path, as the URL
// parser serializes it, when it is an https address on the panel host;
// otherwise PANEL_URL.
std::string start_address(const std::vector<std::string>& args);

// The app's own page: the web view's current address is https on the panel
// host and its window is "main". Every failure (web view gone) gives false.
// Off the event-loop thread this waits for the loop's answer.
bool is_own_page(const frame::WebView& webview);
// For a page call: the calling web view is the own page, and so is the
// document that sent the call (during a navigation the web view's URL is
// already the target's, while the old document may still be calling).
bool is_own_page(const frame::Invoke& invoke);

}  // namespace shell
