// An HTTPS server in the test process: answers each path as the test says
// and keeps what it received. Its certificate is made when the suite starts.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "test_support.h"
#include "test_support/net.h"

namespace signin_test {

// A self-signed EC certificate for 127.0.0.1 and localhost, made with the
// openssl tool. Empty paths when the tool failed.
struct TestCert {
  std::string cert, key;
};

inline TestCert make_test_cert(const TempDir& dir, const std::string& name) {
  TestCert c{dir / (name + ".pem"), dir / (name + ".key")};
  if (!test_support::make_certificate(c.cert, c.key)) return {};
  return c;
}

// A port on 127.0.0.1 where nothing listens.
using test_support::closed_port;

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  enum class Delay { None, Head, Body } delay = Delay::None;  // Head/Body: wait until teardown
};

struct Received {
  std::string path, body;
  std::map<std::string, std::string> headers;  // names in lower case

  bool has(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

template <class Server>
class TestServer {
 public:
  template <class... Args>
  explicit TestServer(Args&&... args) : server_(std::forward<Args>(args)...) {
    server_.set_tcp_nodelay(true);
    server_.Post(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestServer() {
    {
      std::lock_guard lock(m_);
      released_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string origin(const char* scheme = "https") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }

  void answer(const std::string& path, Answer a) {
    std::lock_guard lock(m_);
    answers_[path] = std::move(a);
  }

  std::vector<Received> received() const {
    std::lock_guard lock(m_);
    return received_;
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    Answer a;
    {
      std::lock_guard lock(m_);
      Received r{req.path, req.body, {}};
      for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        r.headers[lower] = value;
      }
      received_.push_back(std::move(r));
      auto it = answers_.find(req.path);
      a = it != answers_.end() ? it->second : Answer{404, "", "text/plain"};
    }
    if (a.delay == Answer::Delay::Head) wait_for_teardown();
    res.status = a.status;
    if (a.delay == Answer::Delay::Body) {
      res.set_chunked_content_provider(a.content_type, [this, body = a.body](size_t, httplib::DataSink& sink) {
        sink.write(body.data(), body.size());
        wait_for_teardown();
        return false;
      });
    } else {
      res.set_content(a.body, a.content_type.c_str());
    }
  }

  void wait_for_teardown() {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
  }

  Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
  std::map<std::string, Answer> answers_;
  std::vector<Received> received_;
};

using TlsServer = TestServer<httplib::SSLServer>;
using PlainServer = TestServer<httplib::Server>;

}  // namespace signin_test
