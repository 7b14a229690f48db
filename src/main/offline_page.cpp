#include "main/offline_page.h"

#include <nlohmann/json.hpp>

#include "page_file.h"

namespace shell {

namespace {

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A JavaScript string literal that can stand inside a script element: the
// HTML parser does not decode entities there, so the text is not escaped for
// HTML but written as JSON, with "<" and ">" as \u escapes so that nothing in
// it can close the element or open a comment.
std::string script_string(std::string_view text) {
  const std::string json =
      nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      // U+2028 and U+2029 end a line in older script engines.
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string render_offline_page(std::string_view title, int error_status, std::string_view retry_address) {
  const std::string_view page = page_file_offline_html;
  const std::string escaped_title = html_escape(title);
  const std::string status = html_escape(std::to_string(error_status));
  const std::string retry = script_string(retry_address);

  // One pass over the template, so that inserted texts are never scanned again.
  std::string out;
  out.reserve(page.size() + 2 * escaped_title.size() + retry.size());
  std::size_t pos = 0;
  while (pos < page.size()) {
    const std::size_t open = page.find("{{", pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = page.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view name = page.substr(open + 2, close - open - 2);
    out.append(page.substr(pos, open - pos));
    if (name == "title") {
      out += escaped_title;
    } else if (name == "status") {
      out += status;
    } else if (name == "retry") {
      out += retry;
    } else {
      out.append(page.substr(open, close + 2 - open));
    }
    pos = close + 2;
  }
  out.append(page.substr(pos));
  return out;
}

void install_offline_page(const frame::WebView& webview, std::string title, std::string retry_address) {
  frame::WebView view = webview;
  view.on_load_failed([title = std::move(title), retry = std::move(retry_address)](
                          const frame::LoadFailure& failure) -> std::optional<std::string> {
    // A cancelled load, or one the web view's own policy stopped (a download,
    // a type it does not show), is no failure of the server: the page stays.
    if (failure.cancelled || failure.interrupted) return std::nullopt;
    return render_offline_page(title, failure.code, retry);
  });
}

}  // namespace shell
