// The blocking HTTPS client for the sign-in server and the server calls.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shared_signin/outcome.h"

namespace shared_signin {

// How requests are made. A plain record: every request builds its own
// connection from it and blocks the calling thread until the answer or the
// time limit. The system proxy variables (https_proxy, no_proxy, ...) apply.
struct HttpClient {
  std::string origin;         // "https://host[:port]"; only https is ever spoken
  std::string extra_ca_file;  // PEM authorities trusted besides the system's; empty: none
  std::string user_agent;     // empty: no User-Agent header
  std::chrono::milliseconds connect_timeout{0};  // 0: no limit of its own
  std::chrono::milliseconds timeout{30000};      // the whole request, body included
};

// The sign-in client: user agent "MoxelDesktop-Signin/0.1.0", 4 s to connect,
// 8 s for the whole request. When that client cannot be built, the fallback
// (no user agent, no connect limit of its own, 30 s) is given instead.
// Without arguments it talks to settings::SIGNIN_ORIGIN and trusts
// settings::TEST_CERT_FILE (when set) besides the system's authorities.
HttpClient signin_http_client();
HttpClient signin_http_client(std::string origin, std::string extra_ca_file);

// What came back from one request.
struct HttpReply {
  long status = 0;        // 0: the request could not be sent or no reply head arrived
  bool complete = false;  // the whole body was read within the time limit
  std::string body;       // only read for a 2xx status
};

// POST origin + path with a JSON body (Content-Type application/json) and,
// when given, "Authorization: Bearer <token>". A bearer token holding a
// control character cannot go into a header; the request is then not sent.
HttpReply post_json(const HttpClient& client, std::string_view path, const std::string& body,
                    std::optional<std::string_view> bearer = std::nullopt);

enum class NetError {
  Refused,      // the server answered 401 or 403
  Unavailable,  // not sent, no reply head, or a status outside 200-299
  BadReply,     // a 2xx reply whose body did not arrive whole, is not JSON, or lacks a field
};
// "refused", "unavailable", "bad-reply".
std::string_view net_error_text(NetError error);

template <class T>
using NetResult = Outcome<T, NetError>;

// Classifies a reply: the JSON value of a 2xx body, or the NetError.
NetResult<nlohmann::json> read_reply_json(const HttpReply& reply);

struct RefreshedSession {
  std::string token;          // the new access token
  std::string refresh_token;  // the new refresh token
};

struct ClientSession {
  std::string user_id;  // user.id of the reply
  std::string token;    // the access token
  std::string refresh_token;
};

// POST /api/auth/refresh {"refreshToken":...}; needs "token" and
// "refreshToken" (strings) in the reply.
NetResult<RefreshedSession> refresh_session(const HttpClient& client, std::string_view refresh_token);

// POST /api/auth/logout {"everywhere":true,"refreshToken":...}; the reply and
// every failure are ignored.
void logout_everywhere(const HttpClient& client, std::string_view refresh_token);

// POST /api/sso/ticket {"panel":"tesk-desktop"} with the access token as
// bearer; needs "ticket", a string of at least 16 bytes.
NetResult<std::string> sso_ticket(const HttpClient& client, std::string_view access_token);

// POST /api/sso/client-session {"ticket":...}; needs user.id (a non-empty
// string), "token" and "refreshToken" (strings).
NetResult<ClientSession> client_session(const HttpClient& client, std::string_view ticket);

}  // namespace shared_signin
