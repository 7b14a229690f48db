// The installer panel's bridge in the real web view: the page posts
// "moxelPelgar" messages, the bridge downloads from the maker's domain
// (here https://localhost, cross-origin to the panel on 127.0.0.1), hands
// the bytes to the shell in chunks and has the installer run through "cmd".
#include <poll.h>
#include <sys/inotify.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "e2e_support.h"

namespace e2e {
namespace {

constexpr std::size_t MiB = 1024 * 1024;
const std::string PAGE_PATH = "/app/pelgar-desktop";
const std::string PAGE_URL = "https://127.0.0.1" + PAGE_PATH;

// The installer panel: every bridge reply goes to the server as a "reply"
// report with its order of arrival and the page's clock; install(key, url,
// size) resolves with the install's last state reply.
const char* PANEL_JS = R"JS(
var seq = 0;
var waiters = [];
window.addEventListener('message', function (ev) {
  var d = ev.data;
  if (ev.source !== window || !d || d.moxelPelgarReply !== 1) return;
  report('reply', {seq: seq++, t: performance.now(), msg: d});
  waiters = waiters.filter(function (w) {
    if (!w.pred(d)) return true;
    w.resolve(d);
    return false;
  });
});
function next(pred) {
  return new Promise(function (resolve) { waiters.push({pred: pred, resolve: resolve}); });
}
function send(msg) {
  window.postMessage(Object.assign({moxelPelgar: 1}, msg), location.origin);
}
function install(key, url, size) {
  var done = next(function (d) {
    return d.op === 'state' && d.key === key && ['installed', 'failed', 'cancelled'].indexOf(d.state) >= 0;
  });
  send({op: 'install', key: key, url: url, size: size});
  return done;
}
var hello = next(function (d) { return d.op === 'hello'; });
)JS";

std::string panel_page(const std::string& script) {
  return std::string("<!doctype html><html><head><meta charset=utf-8><script>") + REPORT_JS + PANEL_JS + script +
         "</script></head><body><h1>installers</h1></body></html>";
}

// The stand-in code-signature check of the test build accepts a file whose
// last bytes are this mark.
const std::string SIGNATURE_MARK = "MOXEL-TEST-SIGNED";

// The bytes of a download: not all alike, so that a lost or moved piece shows.
std::string download_bytes(std::size_t size) {
  std::string s(size, '\0');
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x & 0xff);
  }
  return s;
}

// Serves `body` to the panel's origin with credentials, in pieces of
// `piece` bytes with `pause` between them.
void serve_download(PanelServer& server, const std::string& path, std::string body,
                    std::size_t piece = 64 * 1024, std::chrono::milliseconds pause = 0ms) {
  auto shared = std::make_shared<std::string>(std::move(body));
  server.handle(path, [shared, piece, pause](const httplib::Request&, httplib::Response& res) {
    res.set_header("Access-Control-Allow-Origin", "https://127.0.0.1");
    res.set_header("Access-Control-Allow-Credentials", "true");
    res.set_content_provider(shared->size(), "application/octet-stream",
                             [shared, piece, pause](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               if (offset > 0 && pause > 0ms) std::this_thread::sleep_for(pause);
                               return sink.write(shared->data() + offset, std::min(piece, length));
                             });
  });
}

// The sizes a file has each time a writer closes it, seen through inotify;
// -1 when it was gone by then.
class ClosedWrites {
 public:
  ClosedWrites(const std::string& dir, std::string name) : dir_(dir), name_(std::move(name)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE);
    thread_ = std::thread([this] { run(); });
  }
  ~ClosedWrites() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::vector<long long> sizes() const {
    std::lock_guard lock(m_);
    return sizes_;
  }

 private:
  void run() {
    alignas(inotify_event) char buf[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + at);
        if (ev->len && name_ == ev->name) {
          std::error_code ec;
          auto size = std::filesystem::file_size(dir_ + "/" + name_, ec);
          std::lock_guard lock(m_);
          sizes_.push_back(ec ? -1 : static_cast<long long>(size));
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

  std::string dir_, name_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex m_;
  std::vector<long long> sizes_;
};

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = PanelServer::exclusive(443, 120s);
    ASSERT_TRUE(server_->ok()) << "port 443 stayed taken";
    // The shell's own folder as it makes it: for the user alone.
    std::filesystem::create_directories(slot_dir());
    std::filesystem::permissions(slot_dir(), std::filesystem::perms::owner_all);
    std::filesystem::create_directories(bin_);
    // A stand-in for "cmd": records its arguments (NUL after each) and a
    // copy of the installer it was given, by the installer's name; an
    // installer whose name holds "Fail" ends with 3. While "cmd-hold"
    // exists it waits for "cmd-go" (at most a minute) before it reads the
    // installer.
    const std::string rec = tmp_.path();
    std::ofstream(bin_ + "/cmd") << "#!/bin/sh\n"
                                 << "name=$(basename \"$5\")\n"
                                 << "printf '%s\\0' \"$@\" > '" << rec << "/cmd-argv-'\"$name\"\n"
                                 << "i=0; while [ -e '" << rec << "/cmd-hold' ] && [ ! -e '" << rec
                                 << "/cmd-go' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                                 << "cp \"$5\" '" << rec << "/cmd-copy-'\"$name\"\n"
                                 << "case \"$5\" in *Fail*) exit 3;; esac\n"
                                 << "exit 0\n";
    std::filesystem::permissions(bin_ + "/cmd", std::filesystem::perms::owner_all);
    // A stand-in for "explorer.exe": records the program it was to start.
    std::ofstream(bin_ + "/explorer.exe") << "#!/bin/sh\n"
                                          << "printf '%s\\0' \"$@\" >> '" << rec << "/explorer-argv'\n";
    std::filesystem::permissions(bin_ + "/explorer.exe", std::filesystem::perms::owner_all);
  }

  PanelServer& server() { return *server_; }
  std::string slot_dir() const { return tmp_ / "moxel-pelgar"; }
  std::string slot_file(const std::string& name) const { return slot_dir() + "/" + name; }
  std::string recorded(const std::string& name) const { return read_file(tmp_ / name); }
  // The arguments "cmd" was given for an installer of that name.
  std::vector<std::string> cmd_argv(const std::string& name) const {
    std::vector<std::string> args;
    const std::string text = recorded("cmd-argv-" + name);
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\0', at);
      if (end == std::string::npos) end = text.size();
      args.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return args;
  }
  // The names in the slot's folder.
  std::vector<std::string> slot_entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(slot_dir(), ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    return names;
  }
  bool cmd_ran(const std::string& name) const { return std::filesystem::exists(tmp_ / ("cmd-argv-" + name)); }

  void start_panel(const std::string& script) {
    server().page(PAGE_PATH, panel_page(script));
    const char* path = std::getenv("PATH");
    shell_ = std::make_unique<Shell>(std::vector<std::string>{PAGE_URL},
                                     std::map<std::string, std::string>{
                                         {"LANG", "en_US.UTF-8"},
                                         {"TMPDIR", tmp_.path()},
                                         {"PATH", bin_ + ":" + (path ? path : "/usr/bin:/bin")}});
    ASSERT_TRUE(shell_->started());
  }

  // The bridge's replies for `key` (every key when empty), in the order the
  // page heard them.
  std::vector<Json> replies(const std::string& key = "") const {
    std::vector<Json> out;
    for (const Json& r : server_->reports()) {
      if (r.value("kind", "") != "reply") continue;
      if (!key.empty() && r["msg"].value("key", "") != key) continue;
      out.push_back(r);
    }
    std::sort(out.begin(), out.end(), [](const Json& a, const Json& b) { return a["seq"] < b["seq"]; });
    return out;
  }
  // The state names of `key` in order, with the reason or path of the last.
  std::vector<std::string> states(const std::string& key) const {
    std::vector<std::string> out;
    for (const Json& r : replies(key)) {
      if (r["msg"]["op"] == "state") out.push_back(r["msg"]["state"]);
    }
    return out;
  }
  // Waits for the last state reply of `key`.
  std::optional<Json> wait_final(const std::string& key, std::chrono::milliseconds timeout = 40s) {
    auto r = server_->wait_report(
        [&](const Json& r) {
          if (r.value("kind", "") != "reply") return false;
          const Json& m = r["msg"];
          if (m.value("op", "") != "state" || m.value("key", "") != key) return false;
          const std::string s = m.value("state", "");
          return s == "installed" || s == "failed" || s == "cancelled";
        },
        timeout);
    if (!r) return std::nullopt;
    // Each report is a request of its own, and they may overtake each
    // other: wait for the ones the page sent before this one.
    const long long last = (*r)["seq"];
    eventually([&] { return replies().size() > static_cast<std::size_t>(last) &&
                            replies()[last]["seq"] == last; }, 5s);
    return (*r)["msg"];
  }

  TempDir tmp_;
  std::string bin_ = tmp_ / "bin";
  std::unique_ptr<PanelServer> server_;
  std::unique_ptr<Shell> shell_;
};

TEST_F(Installer, AFiveMiBDownloadReachesTheShellInChunksWithSpacedProgressAndAnUnsignedFileIsRefused) {
  const std::size_t size = 5 * MiB;
  // About three seconds for the whole body.
  serve_download(server(), "/files/Big.exe", download_bytes(size), 64 * 1024, 35ms);
  ClosedWrites closes(slot_dir(), "Big.exe");
  start_panel("hello.then(function () { return install('big', 'https://localhost/files/Big.exe', " +
              std::to_string(size) + "); });");

  auto final = wait_final("big");
  ASSERT_TRUE(final) << "no last state; replies so far: " << Json(replies()).dump();
  EXPECT_EQ(states("big"), (std::vector<std::string>{"downloading", "verifying", "installing", "failed"}));
  EXPECT_EQ((*final)["reason"], "code signature not valid");
  EXPECT_FALSE(cmd_ran("Big.exe")) << "an unsigned installer was started";
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(slot_file("Big.exe")); }, 5s))
      << "the refused file stays on disk";

  // Chunks: the file as each call closed it (the first close is begin's
  // empty file); the last may be deleted already, but the shell's size check
  // before the signature let it through whole.
  auto sizes = closes.sizes();
  ASSERT_EQ(sizes.size(), 4u) << Json(sizes).dump();
  EXPECT_EQ(sizes[0], 0);
  const long long first = sizes[1], second = sizes[2] - sizes[1];
  for (long long chunk : {first, second}) {
    EXPECT_GE(chunk, static_cast<long long>(2 * MiB)) << Json(sizes).dump();
    EXPECT_LE(chunk, static_cast<long long>(2 * MiB + 512 * 1024)) << Json(sizes).dump();
  }
  EXPECT_GT(static_cast<long long>(size) - sizes[2], 0);
  EXPECT_TRUE(sizes[3] == -1 || sizes[3] == static_cast<long long>(size)) << sizes[3];

  // Progress: spaced at least 500 ms apart by the bridge's clock (the rate
  // is the bytes since the last reply over that time), then one with rate 0.
  std::vector<Json> progress;
  for (const Json& r : replies("big")) {
    if (r["msg"]["op"] == "progress") progress.push_back(r);
  }
  ASSERT_GE(progress.size(), 4u) << Json(progress).dump();
  const Json& last = progress.back()["msg"];
  EXPECT_EQ(last["received"], size);
  EXPECT_EQ(last["total"], size);
  EXPECT_EQ(last["rate"], 0);
  long long before = 0;
  double before_t = -1;
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
    const Json& m = progress[i]["msg"];
    EXPECT_EQ(m["total"], size);
    const long long received = m["received"];
    const double rate = m["rate"];
    ASSERT_GT(rate, 0) << m.dump();
    ASSERT_GT(received, before) << m.dump();
    EXPECT_GE((received - before) * 1000.0 / rate, 499.9) << m.dump();
    const double t = progress[i]["t"];
    // Heard by the page: a message event may wait behind the page's other
    // tasks on a loaded machine, but replies sent for every chunk or read
    // would come a few milliseconds apart.
    if (before_t >= 0) {
      EXPECT_GE(t - before_t, 250) << "progress replies heard too close together";
    }
    before = received;
    before_t = t;
  }
}

TEST_F(Installer, OnlyAddressesOnTheMakersDomainAreFetched) {
  serve_download(server(), "/files/Small.exe", download_bytes(10000));
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"http", "http://localhost/files/Small.exe"},
      {"sibling-host", "https://127.0.0.2/x.exe"},
      {"panel-host", "https://127.0.0.1/files/Small.exe"},
      {"suffix-only", "https://evillocalhost/files/Small.exe"},
      {"with-port", "https://localhost:8443/files/Small.exe"},
  };
  std::string script = "hello.then(function () {";
  for (const auto& [key, url] : refused) script += "send({op: 'install', key: '" + key + "', url: '" + url + "'});";
  // Resolved against the panel's address: https://localhost/...
  script += "return install('scheme-relative', '//localhost/files/Small.exe'); });";
  start_panel(script);

  auto relative = wait_final("scheme-relative");
  ASSERT_TRUE(relative) << Json(replies()).dump();
  EXPECT_EQ(states("scheme-relative"), (std::vector<std::string>{"downloading", "verifying", "installing", "failed"}));
  for (const auto& [key, url] : refused) {
    auto r = replies(key);
    ASSERT_EQ(r.size(), 1u) << url << ": " << Json(r).dump();
    EXPECT_EQ(r[0]["msg"], (Json{{"moxelPelgarReply", 1}, {"op", "state"}, {"key", key}, {"state", "failed"},
                                 {"reason", "not a Moxel address"}}))
        << url;
  }
  std::size_t fetched = 0;
  for (const Seen& s : server().seen()) fetched += s.path == "/files/Small.exe";
  EXPECT_EQ(fetched, 1u) << "a refused address was fetched";
}

TEST_F(Installer, ADownloadUpToFourKiBOffTheCatalogueSizeProceeds) {
  const std::size_t n = 10000;
  serve_download(server(), "/files/Small.exe", download_bytes(n));
  struct Case {
    std::string key;
    long long size;
    std::vector<std::string> states;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"larger-by-4096", n + 4096, {"downloading", "verifying", "installing", "failed"}, "code signature not valid"},
      {"smaller-by-4096", n - 4096, {"downloading", "verifying", "installing", "failed"}, "code signature not valid"},
      {"larger-by-4097", n + 4097, {"downloading", "verifying", "failed"}, "size differs from the catalogue"},
      {"smaller-by-4097", n - 4097, {"downloading", "verifying", "failed"}, "size differs from the catalogue"},
  };
  // One after another: the shell holds one download at a time.
  std::string script = "hello";
  for (const Case& c : cases) {
    script += ".then(function () { return install('" + c.key + "', 'https://localhost/files/Small.exe', " +
              std::to_string(c.size) + "); })";
  }
  start_panel(script + ";");

  for (const Case& c : cases) {
    auto final = wait_final(c.key);
    ASSERT_TRUE(final) << c.key << ": " << Json(replies()).dump();
    EXPECT_EQ(states(c.key), c.states) << c.key;
    EXPECT_EQ((*final)["reason"], c.reason) << c.key;
  }
  EXPECT_FALSE(std::filesystem::exists(slot_file("Small.exe")));
}

TEST_F(Installer, CancelDuringTheDownloadEndsCancelledAndEmptiesTheSlot) {
  serve_download(server(), "/files/Cancel.exe", download_bytes(5 * MiB), 64 * 1024, 35ms);
  start_panel(R"JS(
    next(function (d) { return d.op === 'progress' && d.key === 'c'; }).then(function () {
      send({op: 'cancel', key: 'nobody'});
      send({op: 'cancel', key: 'c'});
    });
    hello.then(function () { return install('c', 'https://localhost/files/Cancel.exe', 5242880); })
      .then(function () { return call('moxel_pelgar_chunk', {data: 'QUJD'}); })
      .then(function (r) { report('chunk-after', r); });
  )JS");

  auto final = wait_final("c");
  ASSERT_TRUE(final) << Json(replies()).dump();
  EXPECT_EQ(states("c"), (std::vector<std::string>{"downloading", "cancelled"}));
  EXPECT_EQ((*final)["reason"], "cancelled");
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(slot_file("Cancel.exe")); }, 5s))
      << "the partial download stays on disk";
  auto after = server().wait_report_kind("chunk-after", 10s);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["error"], "no download in progress") << after->dump();
  EXPECT_TRUE(replies("nobody").empty());
  EXPECT_FALSE(cmd_ran("Cancel.exe"));
}

TEST_F(Installer, ASignedInstallerRunsSilentlyThroughCmdAndIsDeletedAfterwards) {
  // More than one chunk, and an odd length, so that the joins show.
  const std::string body = download_bytes(2 * MiB + 300 * 1024 + 7) + SIGNATURE_MARK;
  serve_download(server(), "/files/Good.exe", body);
  serve_download(server(), "/files/Fail.exe", download_bytes(5000) + SIGNATURE_MARK);
  start_panel(R"JS(
    hello.then(function () { return install('good', 'https://localhost/files/Good.exe'); })
      .then(function () { return install('fail', 'https://localhost/files/Fail.exe'); });
  )JS");

  auto good = wait_final("good");
  ASSERT_TRUE(good) << Json(replies()).dump();
  EXPECT_EQ(states("good"), (std::vector<std::string>{"downloading", "verifying", "installing", "installed"}));
  EXPECT_EQ((*good)["path"], "");
  // The installer runs from a run folder of its own in the slot's folder.
  const std::vector<std::string> argv = cmd_argv("Good.exe");
  ASSERT_EQ(argv.size(), 6u) << recorded("cmd-argv-Good.exe");
  const std::filesystem::path installer = argv[4];
  EXPECT_EQ(installer.filename(), "Good.exe");
  EXPECT_EQ(installer.parent_path().parent_path(), slot_dir());
  EXPECT_EQ(argv, (std::vector<std::string>{"/C", "start", "", "/wait", installer.string(), "/S"}));
  EXPECT_TRUE(recorded("cmd-copy-Good.exe") == body) << "the installer's bytes differ from the download";
  EXPECT_FALSE(std::filesystem::exists(installer.parent_path())) << "the installer was not deleted";

  // The installer's exit code reaches the page; the file goes all the same.
  auto fail = wait_final("fail");
  ASSERT_TRUE(fail) << Json(replies()).dump();
  EXPECT_EQ(states("fail"), (std::vector<std::string>{"downloading", "verifying", "installing", "failed"}));
  EXPECT_EQ((*fail)["reason"], "installer exit 3");
  EXPECT_TRUE(cmd_ran("Fail.exe"));
  EXPECT_TRUE(eventually([&] { return slot_entries().empty(); }, 5s)) << Json(slot_entries()).dump();
}

// The page begins a download of the same name and sends its own bytes while
// the signed installer that passed its check has not yet been read: the
// installer still reads the checked bytes, and the clean-up after it leaves
// the new download alone.
TEST_F(Installer, TheInstallerThatWasCheckedIsTheOneThatRuns) {
  const std::string body = download_bytes(300 * 1024) + SIGNATURE_MARK;
  serve_download(server(), "/files/Good.exe", body);
  std::ofstream(tmp_ / "cmd-hold");
  server().handle("/cmd-started", [this](const httplib::Request&, httplib::Response& res) {
    res.status = cmd_ran("Good.exe") ? 200 : 404;
  });
  start_panel(R"JS(
    function whenStarted() {
      return fetch('/cmd-started', {cache: 'no-store'}).then(function (r) {
        return r.ok ? null : new Promise(function (ok) { setTimeout(ok, 50); }).then(whenStarted);
      });
    }
    hello.then(function () {
      var done = install('good', 'https://localhost/files/Good.exe');
      whenStarted().then(function () {
        return call('moxel_pelgar_begin', {filename: 'Good.exe'});
      }).then(function (r) {
        report('begin', r);
        return call('moxel_pelgar_chunk', {data: btoa("the page's own bytes")});
      }).then(function (r) { report('chunk', r); });
      return done;
    });
  )JS");

  auto chunk = server().wait_report_kind("chunk", 40s);
  ASSERT_TRUE(chunk) << Json(replies()).dump();
  EXPECT_EQ((*chunk)["ok"], true) << chunk->dump();
  std::ofstream(tmp_ / "cmd-go");
  auto final = wait_final("good");
  ASSERT_TRUE(final) << Json(replies()).dump();
  EXPECT_EQ(states("good"), (std::vector<std::string>{"downloading", "verifying", "installing", "installed"}));
  EXPECT_TRUE(recorded("cmd-copy-Good.exe") == body) << "the page's bytes ran instead of the checked installer";
  EXPECT_EQ(read_file(slot_file("Good.exe")), "the page's own bytes") << "the clean-up deleted the new download";
}

// Another local user made the shell's folders first in the shared temporary
// folder, open to all, each with a link to a file of the user's: begin
// refuses, and nothing reaches that file.
TEST_F(Installer, AFolderSomeoneElseMadeIsNotUsed) {
  const std::string victim = tmp_ / "victim.txt";
  std::ofstream(victim) << "the user's own";
  for (const std::string& dir : {slot_dir(), std::string(tmp_ / "moxel-update")}) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    std::filesystem::create_symlink(victim, dir + "/Setup.exe");
    ASSERT_EQ(::lchown((dir + "/Setup.exe").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0) << "the tests run as root";
    std::filesystem::permissions(dir, std::filesystem::perms::all);
  }
  start_panel(R"JS(
    hello.then(function () {
      return ['pelgar', 'update'].reduce(function (p, slot) {
        return p.then(function () {
          return call('moxel_' + slot + '_begin', {filename: 'Setup.exe'});
        }).then(function (r) {
          report('begin-' + slot, r);
          return call('moxel_' + slot + '_chunk', {data: btoa('page bytes')});
        }).then(function (r) { report('chunk-' + slot, r); });
      }, Promise.resolve());
    });
  )JS");

  for (const std::string slot : {"pelgar", "update"}) {
    auto begin = server().wait_report_kind("begin-" + slot, 30s);
    auto chunk = server().wait_report_kind("chunk-" + slot, 30s);
    ASSERT_TRUE(begin && chunk) << slot;
    EXPECT_EQ((*begin)["error"], "download folder not private") << begin->dump();
    EXPECT_EQ((*chunk)["error"], "no download in progress") << chunk->dump();
  }
  EXPECT_EQ(read_file(victim), "the user's own");
}

// The launcher starts installed programs only: an unsigned program the page
// downloaded itself is not started, nor is a path that climbs out of the
// download folder.
TEST_F(Installer, TheLauncherStartsNothingThePageDownloaded) {
  const std::string program = tmp_ / "Programs/Moxel Chat/Chat.exe";
  std::filesystem::create_directories(std::filesystem::path(program).parent_path());
  std::ofstream(program) << "installed";
  start_panel("var PROGRAM = " + Json(program).dump() + ";\n" + R"JS(
    function launch(kind, path) {
      return call('moxel_pelgar_launch', {path: path}).then(function (r) { report(kind, r); });
    }
    hello.then(function () {
      return call('moxel_pelgar_begin', {filename: 'Evil.exe'});
    }).then(function (begun) {
      return call('moxel_pelgar_chunk', {data: btoa('#!/bin/sh\necho unsigned\n')}).then(function () {
        return launch('download', begun.value);
      }).then(function () {
        // <temp>/moxel-pelgar/../../(...)/bin/sh: the system's shell.
        var up = '../'.repeat(begun.value.split('/').length - 2);
        return launch('climbing', begun.value.replace(/Evil\.exe$/, up + 'bin/sh'));
      });
    }).then(function () { return launch('installed', PROGRAM); });
  )JS");

  for (const char* kind : {"download", "climbing"}) {
    auto r = server().wait_report_kind(kind, 30s);
    ASSERT_TRUE(r) << kind;
    EXPECT_EQ((*r)["error"], "not a Moxel program") << r->dump();
  }
  auto installed = server().wait_report_kind("installed", 30s);
  ASSERT_TRUE(installed);
  EXPECT_EQ((*installed)["ok"], true) << installed->dump();
  ASSERT_TRUE(eventually([&] { return !recorded("explorer-argv").empty(); }, 10s));
  EXPECT_EQ(recorded("explorer-argv"), program + '\0') << "explorer.exe started more than the installed program";
}

}  // namespace
}  // namespace e2e
