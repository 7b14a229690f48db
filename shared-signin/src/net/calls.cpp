// The sign-in server's calls. Bodies are compact JSON with their members in
// sorted key order (nlohmann::json keeps object members sorted).
#include "shared_signin/client.h"

namespace shared_signin {
namespace {

// Texts that are not UTF-8 are written with replacement characters rather
// than failing the call.
std::string body_text(const nlohmann::json& body) {
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

NetResult<nlohmann::json> call(const HttpClient& client, std::string_view path, const nlohmann::json& body,
                               std::optional<std::string_view> bearer = std::nullopt) {
  return read_reply_json(post_json(client, path, body_text(body), bearer));
}

// The string member `name` of an object, or none.
const std::string* text_member(const nlohmann::json& j, const char* name) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

NetResult<RefreshedSession> refresh_session(const HttpClient& client, std::string_view refresh_token) {
  auto reply = call(client, "/api/auth/refresh", {{"refreshToken", refresh_token}});
  if (!reply) return reply.error();
  const std::string* token = text_member(*reply, "token");
  const std::string* refresh = text_member(*reply, "refreshToken");
  if (!token || !refresh) return NetError::BadReply;
  return RefreshedSession{*token, *refresh};
}

void logout_everywhere(const HttpClient& client, std::string_view refresh_token) {
  (void)post_json(client, "/api/auth/logout",
                  body_text({{"everywhere", true}, {"refreshToken", refresh_token}}));
}

NetResult<std::string> sso_ticket(const HttpClient& client, std::string_view access_token) {
  auto reply = call(client, "/api/sso/ticket", {{"panel", "tesk-desktop"}}, access_token);
  if (!reply) return reply.error();
  const std::string* ticket = text_member(*reply, "ticket");
  if (!ticket || ticket->size() < 16) return NetError::BadReply;
  return *ticket;
}

NetResult<ClientSession> client_session(const HttpClient& client, std::string_view ticket) {
  auto reply = call(client, "/api/sso/client-session", {{"ticket", ticket}});
  if (!reply) return reply.error();
  const std::string* user_id = nullptr;
  if (reply->is_object()) {
    if (auto user = reply->find("user"); user != reply->end()) user_id = text_member(*user, "id");
  }
  const std::string* token = text_member(*reply, "token");
  const std::string* refresh = text_member(*reply, "refreshToken");
  if (!user_id || user_id->empty() || !token || !refresh) return NetError::BadReply;
  return ClientSession{*user_id, *token, *refresh};
}

}  // namespace shared_signin
