#include "main/panel.h"

#include <optional>

#include "url/url.h"

namespace shell {

const std::string& panel_host() {
  static const std::string host = [] {
    auto parsed = url::parse(PANEL_URL);
    return parsed ? parsed->host : std::string();
  }();
  return host;
}

bool is_panel_https_address(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed || parsed->scheme != "https") return false;
  const std::string& host = panel_host();
  return !host.empty() && parsed->host == host;
}

std::string start_address(const std::vector<std::string>& args) {
  // The address as the URL parser serializes it: every later step (the
  // "http" test of the setup step, the init script, the offline page's
  // retry) then sees the address the web view loads, not the text given.
  if (args.size() >= 2 && is_panel_https_address(args[1])) {
    if (auto parsed = url::parse(args[1])) return parsed->href();
  }
  return std::string(PANEL_URL);
}

bool is_own_page(const frame::WebView& webview) {
  if (webview.window_label() != "main") return false;
  auto current = webview.url();
  if (!current) return false;
  return is_panel_https_address(*current);
}

bool is_own_page(const frame::Invoke& invoke) {
  return is_panel_https_address(invoke.page_url()) && is_own_page(invoke.webview());
}

}  // namespace shell
