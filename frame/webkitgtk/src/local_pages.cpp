// The local page protocol: frame://localhost/<key> served from the app's
// in-memory page table.
#include <string_view>

#include "gtk_backend.h"

namespace frame::webkitgtk {

namespace {

struct Suffix {
  std::string_view suffix;
  const char* type;
};

constexpr Suffix kTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".wasm", "application/wasm"},
};

const char* content_type_for(std::string_view key) {
  for (const auto& t : kTypes) {
    if (key.size() >= t.suffix.size() &&
        g_ascii_strncasecmp(key.data() + key.size() - t.suffix.size(), t.suffix.data(),
                            t.suffix.size()) == 0) {
      return t.type;
    }
  }
  return "application/octet-stream";
}

// Content-Type goes into the HTTP headers as well: fetch() and the MIME
// checks of scripts and styles read those, not the response's own type.
void respond(WebKitURISchemeRequest* request, int status, const char* reason, const char* type,
             GInputStream* body, gint64 length) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type);
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* pages = static_cast<const LocalPageTable*>(data);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  std::string key = (path && *path) ? path : "/";
  if (auto body = pages->get(key)) {
    // The bytes live in static storage for the whole run: no copy.
    GInputStream* stream = g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(body->size()), nullptr);
    respond(request, 200, "OK", content_type_for(key), stream, static_cast<gint64>(body->size()));
    g_object_unref(stream);
    return;
  }
  static constexpr std::string_view kMissing = "not found";
  GInputStream* stream = g_memory_input_stream_new_from_data(kMissing.data(), static_cast<gssize>(kMissing.size()), nullptr);
  respond(request, 404, "Not Found", "text/plain; charset=utf-8", stream,
          static_cast<gint64>(kMissing.size()));
  g_object_unref(stream);
}

}  // namespace

void register_local_pages(WebKitWebContext* context, const LocalPageTable* pages) {
  const std::string scheme(LOCAL_SCHEME);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                         const_cast<LocalPageTable*>(pages), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Only pages of the local scheme may show local pages: a remote page cannot
  // embed or open them.
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
  // A secure context, so that local pages may call https services.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace frame::webkitgtk
