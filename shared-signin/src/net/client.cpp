#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "client_internal.h"
#include "json_text.h"
#include "moxel/settings.h"
#include "shared_signin/client.h"

namespace shared_signin {
namespace {

constexpr const char* kUserAgent = "MoxelDesktop-Signin/0.1.0";

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

CurlHandle new_handle() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return CurlHandle(curl_easy_init());
}

// The settings every request of the client carries. Fails when libcurl
// refuses one of them.
bool apply_settings(CURL* c, const HttpClient& client) {
  bool ok = curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(client.timeout.count())) == CURLE_OK;
  if (ok && !client.user_agent.empty()) {
    ok = curl_easy_setopt(c, CURLOPT_USERAGENT, client.user_agent.c_str()) == CURLE_OK;
  }
  if (ok && client.connect_timeout.count() > 0) {
    ok = curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.connect_timeout.count())) ==
         CURLE_OK;
  }
  return ok;
}

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// Adds the extra authorities to the connection's store, next to the
// system's, which libcurl has loaded already. Verification stays on.
CURLcode add_extra_authorities(CURL*, void* ssl_ctx, void* pem_text) {
  const auto* pem = static_cast<const std::string*>(pem_text);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (!store || !bio) {
    BIO_free(bio);
    return CURLE_SSL_CACERT_BADFILE;
  }
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // A certificate the store holds already is no failure.
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    else if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_CERT_ALREADY_IN_HASH_TABLE) ++added;
    X509_free(cert);
  }
  ERR_clear_error();
  BIO_free(bio);
  return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* call = static_cast<std::pair<CURL*, std::string*>*>(user);
  long status = 0;
  curl_easy_getinfo(call->first, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return 0;  // the body of an error status is not read
  call->second->append(data, size * count);
  return size * count;
}

bool fits_in_header(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

HttpClient fallback_http_client(std::string origin, std::string extra_ca_file) {
  return HttpClient{std::move(origin), std::move(extra_ca_file), "", std::chrono::milliseconds{0},
                    std::chrono::milliseconds{30000}};
}

HttpClient signin_http_client(std::string origin, std::string extra_ca_file) {
  HttpClient client{origin, extra_ca_file, kUserAgent, std::chrono::milliseconds{4000},
                    std::chrono::milliseconds{8000}};
  CurlHandle probe = new_handle();
  if (!probe || !apply_settings(probe.get(), client)) {
    return fallback_http_client(std::move(origin), std::move(extra_ca_file));
  }
  return client;
}

HttpClient signin_http_client() {
  return signin_http_client(std::string(settings::SIGNIN_ORIGIN), std::string(settings::TEST_CERT_FILE));
}

HttpReply post_json(const HttpClient& client, std::string_view path, const std::string& body,
                    std::optional<std::string_view> bearer) {
  HttpReply reply;
  if (bearer && !fits_in_header(*bearer)) return reply;

  std::optional<std::string> extra_pem;
  if (!client.extra_ca_file.empty()) {
    extra_pem = read_whole_file(client.extra_ca_file);
    if (!extra_pem) return reply;
  }

  CurlHandle c = new_handle();
  if (!c || !apply_settings(c.get(), client)) return reply;

  std::string url = client.origin + std::string(path);
  curl_slist* raw = curl_slist_append(nullptr, "Content-Type: application/json");
  HeaderList headers(raw);
  if (raw) raw = curl_slist_append(raw, "Expect:");
  std::string authorization;
  if (raw && bearer) {
    authorization = "Authorization: Bearer " + std::string(*bearer);
    raw = curl_slist_append(raw, authorization.c_str());
  }
  if (!raw) return reply;

  std::pair<CURL*, std::string*> sink{c.get(), &reply.body};
  bool ready = curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str()) == CURLE_OK &&
               curl_easy_setopt(c.get(), CURLOPT_POST, 1L) == CURLE_OK &&
               curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
               curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) ==
                   CURLE_OK &&
               curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
               curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, collect_body) == CURLE_OK &&
               curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &sink) == CURLE_OK;
  if (ready && extra_pem) {
    ready = curl_easy_setopt(c.get(), CURLOPT_SSL_CTX_FUNCTION, add_extra_authorities) == CURLE_OK &&
            curl_easy_setopt(c.get(), CURLOPT_SSL_CTX_DATA, &*extra_pem) == CURLE_OK;
  }
  if (!ready) return reply;

  CURLcode done = curl_easy_perform(c.get());
  long status = 0;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
  reply.status = status;
  reply.complete = done == CURLE_OK;
  if (status < 200 || status > 299) reply.body.clear();
  return reply;
}

std::string_view net_error_text(NetError error) {
  switch (error) {
    case NetError::Refused: return "refused";
    case NetError::Unavailable: return "unavailable";
    case NetError::BadReply: return "bad-reply";
  }
  return "unavailable";
}

NetResult<nlohmann::json> read_reply_json(const HttpReply& reply) {
  if (reply.status == 0) return NetError::Unavailable;
  if (reply.status == 401 || reply.status == 403) return NetError::Refused;
  if (reply.status < 200 || reply.status > 299) return NetError::Unavailable;
  if (!reply.complete) return NetError::BadReply;
  auto value = detail::parse_json(reply.body, /*refuse_repeated=*/false);
  if (!value) return NetError::BadReply;
  return std::move(*value);
}

}  // namespace shared_signin
