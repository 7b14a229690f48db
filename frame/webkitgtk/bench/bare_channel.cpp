#include "bare_channel.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace frame::bench {

struct BareChannel::State {
  BareHandlers handlers;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
};

namespace {

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* s = static_cast<BareChannel::State*>(data);
  JSCContext* js = jsc_value_get_context(value);
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  JSCValue* answer = nullptr;
  if (message == "ping") {
    if (s->handlers.on_ping) s->handlers.on_ping(now_us());
    answer = jsc_value_new_from_json(js, "null");
  } else if (message.rfind("done:", 0) == 0) {
    answer = jsc_value_new_from_json(js, "null");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    if (s->handlers.on_done) s->handlers.on_done(message.substr(5));
    return TRUE;
  } else {
    answer = jsc_value_new_from_json(js, std::to_string(message.size()).c_str());
  }
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

std::int64_t now_us() { return g_get_monotonic_time(); }

BareChannel::BareChannel(void* view, BareHandlers handlers) : state_(new State{std::move(handlers)}) {
  state_->view = WEBKIT_WEB_VIEW(g_object_ref(view));
  state_->content = WEBKIT_USER_CONTENT_MANAGER(
      g_object_ref(webkit_web_view_get_user_content_manager(state_->view)));
  webkit_user_content_manager_register_script_message_handler_with_reply(state_->content, "bare", nullptr);
  g_signal_connect(state_->content, "script-message-with-reply-received::bare", G_CALLBACK(on_message),
                   state_);
}

BareChannel::~BareChannel() {
  g_signal_handlers_disconnect_by_data(state_->content, state_);
  webkit_user_content_manager_unregister_script_message_handler(state_->content, "bare");
  g_object_unref(state_->content);
  g_object_unref(state_->view);
  delete state_;
}

void BareChannel::run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(state_->view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace frame::bench
