// The page channel of one web view: its user content manager with the relay,
// the page API bundle and the init scripts, and the native end of the
// message handler with reply.
//
// Why an isolated world: a message handler of the default world is reachable
// from every frame, cross-origin iframes included, and the signal says nothing
// about the sending frame. Registered in the relay's own world and reached
// only through the relay script, which runs in the top frame alone, the
// handler is out of reach for frames of another origin (they cannot touch the
// top document); same-origin frames reach it through the page's globals, as
// the top page itself does.
#include <cstdio>

#include "frame_webkitgtk_js.h"
#include "gtk_backend.h"

namespace frame::webkitgtk {

namespace {

// The page's promise for one call, held until the core answers it.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(c ? JSC_CONTEXT(g_object_ref(c)) : nullptr) {}
  ~PendingReply() { release(); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void release() {
    if (reply) webkit_script_message_reply_unref(reply);
    if (js) g_object_unref(js);
    reply = nullptr;
    js = nullptr;
  }
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* rec = static_cast<WindowRec*>(data);
  BackendHost* host = rec->backend ? rec->backend->host() : nullptr;
  if (!host) {
    webkit_script_message_reply_return_error_message(reply, "the app is shutting down");
    return TRUE;
  }

  // The relay sends the address of the sending document, its origin and the
  // message text, each but the last ended by a line feed.
  GBytes* bytes = jsc_value_is_string(value) ? jsc_value_to_string_as_bytes(value) : nullptr;
  gsize size = 0;
  const char* chars = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  std::string_view text(chars ? chars : "", chars ? size : 0);
  std::size_t url_end = text.find('\n');
  std::size_t origin_end =
      url_end == std::string_view::npos ? url_end : text.find('\n', url_end + 1);
  if (origin_end == std::string_view::npos) {
    if (bytes) g_bytes_unref(bytes);
    webkit_script_message_reply_return_error_message(
        reply, "invalid command message: the relay sent no text");
    return TRUE;
  }
  std::string url(text.substr(0, url_end));
  std::string origin(text.substr(url_end + 1, origin_end - url_end - 1));
  std::string_view message = text.substr(origin_end + 1);

  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  std::weak_ptr<int> alive = rec->alive;
  ReplyFn answer = [pending, alive](bool ok, const std::string& body) {
    if (!pending->reply) return;  // answered already
    if (alive.expired()) {
      // The web view is gone; nobody waits for the answer.
      pending->release();
      return;
    }
    if (ok) {
      JSCValue* v = pending->js ? jsc_value_new_from_json(pending->js, body.c_str()) : nullptr;
      if (!v && pending->js) v = jsc_value_new_string(pending->js, body.c_str());
      if (v) {
        webkit_script_message_reply_return_value(pending->reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(pending->reply, "the answer was lost");
      }
    } else {
      webkit_script_message_reply_return_error_message(pending->reply, body.c_str());
    }
    pending->release();
  };
  host->page_message(rec->label, url, origin, message, std::move(answer));
  g_bytes_unref(bytes);
  return TRUE;
}

void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

WebKitUserContentManager* make_content_manager(WindowRec* rec, bool global_api,
                                               const std::vector<std::string>& init_scripts) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, RELAY_HANDLER,
                                                                              RELAY_WORLD)) {
    std::fprintf(stderr, "frame: the page channel could not be registered\n");
  }
  std::string signal = std::string("script-message-with-reply-received::") + RELAY_HANDLER;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), rec);

  add_script(content, std::string(frame_webkitgtk_js_relay_js), RELAY_WORLD);
  add_script(content, page_api_bundle(global_api), nullptr);
  for (const auto& s : init_scripts) add_script(content, s, nullptr);
  return content;
}

}  // namespace frame::webkitgtk
