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
#include <string>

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

  // The relay sends one text: the address of the sending document, its
  // origin and the message, each but the last ended by a line feed. For a
  // long message it sends two: the address, the origin and the offset of the
  // message in the second text, split at line feeds; and the text that holds
  // the message from that offset on (what comes before it is ASCII, so the
  // offset counts bytes as well).
  auto text_of = [](JSCValue* v) { return v && jsc_value_is_string(v) ? jsc_value_to_string_as_bytes(v) : nullptr; };
  auto text_at = [&](guint index) -> GBytes* {
    JSCValue* item = jsc_value_object_get_property_at_index(value, index);
    GBytes* b = text_of(item);
    if (item) g_object_unref(item);
    return b;
  };
  auto view_of = [](GBytes* b) {
    gsize size = 0;
    const char* chars = b ? static_cast<const char*>(g_bytes_get_data(b, &size)) : nullptr;
    return std::string_view(chars ? chars : "", chars ? size : 0);
  };
  const bool pair = jsc_value_is_array(value);
  GBytes* head_bytes = pair ? text_at(0) : text_of(value);
  GBytes* bytes = pair && head_bytes ? text_at(1) : nullptr;
  std::string_view head = view_of(head_bytes);
  std::size_t url_end = head.find('\n');
  std::size_t origin_end = url_end == std::string_view::npos ? url_end : head.find('\n', url_end + 1);
  std::string_view message;
  bool ok = head_bytes && origin_end != std::string_view::npos;
  if (ok && pair) {
    const std::string_view digits = head.substr(origin_end + 1), text = view_of(bytes);
    ok = bytes && !digits.empty() && digits.size() <= 9 &&
         digits.find_first_not_of("0123456789") == std::string_view::npos;
    const std::size_t at = ok ? std::stoul(std::string(digits)) : 0;
    ok = ok && at <= text.size();
    if (ok) message = text.substr(at);
  } else if (ok) {
    message = head.substr(origin_end + 1);
  }
  if (!ok) {
    if (head_bytes) g_bytes_unref(head_bytes);
    if (bytes) g_bytes_unref(bytes);
    webkit_script_message_reply_return_error_message(
        reply, "invalid command message: the relay sent no text");
    return TRUE;
  }
  std::string url(head.substr(0, url_end));
  std::string origin(head.substr(url_end + 1, origin_end - url_end - 1));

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
  g_bytes_unref(head_bytes);
  if (bytes) g_bytes_unref(bytes);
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
