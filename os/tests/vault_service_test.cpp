// The vault against a real Secret Service (gnome-keyring).
//
// The plain cases use the session's keyring, each under a service name of its
// own. The cases that break a service (no bus, no service, locked, hung) start
// a private bus and keyring of their own and run the vault in a child process
// (vault_probe), because libsecret keeps one connection per process.
//
// Without a session bus these tests skip, unless CI is set: then they fail.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "os/process.h"
#include "os/system.h"
#include "os/vault.h"
#include "test_support/files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool in_ci() { return os::env_var("CI").has_value(); }

#define REQUIRE(cond, reason)                              \
  do {                                                     \
    if (!(cond)) {                                         \
      if (in_ci()) FAIL() << (reason);                     \
      GTEST_SKIP() << (reason);                            \
    }                                                      \
  } while (0)

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string unique_service(const std::string& tag) {
  return "ir.moxel.test." + std::to_string(os::current_pid()) + "." + tag;
}

// Runs a program and gives its trimmed standard output ("error:..." when it
// could not start).
std::string run_out(const std::string& program, std::vector<std::string> args) {
  auto cmd = os::new_command(program);
  cmd.args = std::move(args);
  cmd.in = os::Stdio::Null;
  cmd.out = os::Stdio::Capture;
  cmd.err = os::Stdio::Capture;
  auto r = os::run_and_capture(cmd);
  if (!r) return "error:" + r.error();
  return trim(r->stdout_text);
}

// ---- the session's keyring, in this process -----------------------------

class SessionVault : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE(os::env_var("DBUS_SESSION_BUS_ADDRESS").has_value(),
            "no D-Bus session bus (run inside scripts/test-session)");
    entry_ = {unique_service(::testing::UnitTest::GetInstance()->current_test_info()->name()), "shared"};
  }
  void TearDown() override {
    if (!entry_.service.empty()) (void)os::vault_delete(entry_);
  }
  // How many items match the entry, as another client of the service sees it.
  int item_count() {
    auto out = run_out("secret-tool", {"search", "--all", "service", entry_.service, "username", entry_.account});
    int n = 0;
    size_t begin = 0;
    while (begin < out.size()) {
      size_t end = out.find('\n', begin);
      if (end == std::string::npos) end = out.size();
      if (out.compare(begin, 2, "[/") == 0) ++n;
      begin = end + 1;
    }
    return n;
  }
  os::VaultEntry entry_;
};

TEST_F(SessionVault, StoreLoadReplaceDelete) {
  auto missing = os::vault_load(entry_);
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing->kind, os::VaultLoad::Missing);

  const std::string first = "{\"v\":1,\"user_id\":\"u-1\",\"refresh_token\":\"abcdefghijklmnop\"}";
  ASSERT_TRUE(os::vault_store(entry_, first).ok());
  auto loaded = os::vault_load(entry_);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->kind, os::VaultLoad::Found);
  EXPECT_EQ(loaded->secret, first);

  // Replacing keeps one item, with the new text (non-ASCII and long included).
  std::string second = "\xD8\xAA\xD9\x88\xD9\x84\xD9\x88\xD8\xA7\xD9\x86 " + std::string(9000, 'x');
  ASSERT_TRUE(os::vault_store(entry_, second).ok());
  EXPECT_EQ(os::vault_load(entry_)->secret, second);
  EXPECT_EQ(item_count(), 1);

  // Another account under the same service is another entry.
  os::VaultEntry other{entry_.service, "other"};
  EXPECT_EQ(os::vault_load(other)->kind, os::VaultLoad::Missing);

  // An empty secret is a found, empty text.
  ASSERT_TRUE(os::vault_store(entry_, "").ok());
  auto empty = os::vault_load(entry_);
  EXPECT_EQ(empty->kind, os::VaultLoad::Found);
  EXPECT_EQ(empty->secret, "");

  ASSERT_TRUE(os::vault_delete(entry_).ok());
  EXPECT_EQ(os::vault_load(entry_)->kind, os::VaultLoad::Missing);
  auto again = os::vault_delete(entry_);
  EXPECT_TRUE(again.ok()) << again.error();
}

TEST_F(SessionVault, SharesItemsWithOtherClients) {
  // An item another program wrote with the same two attributes is ours too.
  run_out("sh", {"-c", "printf %s \"$0\" | secret-tool store --label=t service \"$1\" username \"$2\"",
                 "from-elsewhere", entry_.service, entry_.account});
  auto loaded = os::vault_load(entry_);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->secret, "from-elsewhere");

  ASSERT_TRUE(os::vault_store(entry_, "from-here").ok());
  EXPECT_EQ(run_out("secret-tool", {"lookup", "service", entry_.service, "username", entry_.account}),
            "from-here");
  EXPECT_EQ(item_count(), 1);

  // A delete removes every item of the entry, whoever wrote it.
  run_out("sh", {"-c", "printf %s \"$0\" | secret-tool store --label=t service \"$1\" username \"$2\"",
                 "again", entry_.service, entry_.account});
  ASSERT_TRUE(os::vault_delete(entry_).ok());
  EXPECT_EQ(item_count(), 0);
}

TEST_F(SessionVault, RefusesNamesThatAreNotText) {
  for (const os::VaultEntry& bad : {os::VaultEntry{entry_.service, std::string("a\0b", 3)},
                                    os::VaultEntry{"\xFF\xFE", "shared"}}) {
    EXPECT_FALSE(os::vault_store(bad, "x").ok());
    EXPECT_FALSE(os::vault_load(bad).ok());
    EXPECT_FALSE(os::vault_delete(bad).ok());
  }
}

// ---- private buses and keyrings, vault in child processes ----------------

class PrivateVault : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE(os::find_program("dbus-daemon") && os::find_program("gnome-keyring-daemon") &&
                os::find_program("dbus-send"),
            "dbus-daemon, dbus-send or gnome-keyring-daemon is not installed");
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path();
    for (const char* sub : {"runtime", "data", "config", "home"}) fs::create_directory(dir_ + "/" + sub);
    fs::permissions(dir_ + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
    address_ = "unix:path=" + dir_ + "/bus";
  }

  void TearDown() override {
    for (pid_t pid : {keyring_pid_, bus_pid_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGCONT);
      ::kill(pid, SIGKILL);
      // Not our child (the launchers exited): wait until it is gone.
      for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // "env" arguments that put a child into this private session. The display
  // stays, so an unlock prompt would really show and block. An empty address
  // leaves the child with no bus address and no display to start one from.
  std::vector<std::string> session_env(const std::string& address) const {
    std::vector<std::string> env = {"-u", "GNOME_KEYRING_CONTROL", "XDG_RUNTIME_DIR=" + dir_ + "/runtime",
                                    "XDG_DATA_HOME=" + dir_ + "/data", "XDG_CONFIG_HOME=" + dir_ + "/config",
                                    "HOME=" + dir_ + "/home"};
    if (address.empty()) {
      env.insert(env.begin(), {"-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"});
    } else {
      env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    }
    return env;
  }

  // A bus of our own. Without `activation` it can start no service at all;
  // with it, the system's services (the keyring's prompter among them).
  void start_bus(bool activation = true) {
    std::ofstream(dir_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>"
        << address_
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy>"
        << (activation ? "<standard_session_servicedirs/>" : "") << "</busconfig>\n";
    auto out = run_out("dbus-daemon", {"--config-file=" + dir_ + "/bus.conf", "--fork", "--print-pid=1"});
    bus_pid_ = std::atoi(out.c_str());
    ASSERT_GT(bus_pid_, 0) << out;
  }

  void start_keyring() {
    std::ofstream(dir_ + "/pw") << "private-test-password";
    auto args = session_env(address_);
    args.insert(args.end(), {"sh", "-c",
                             "gnome-keyring-daemon --foreground --unlock --components=secrets <\"$0/pw\" "
                             ">\"$0/keyring.log\" 2>&1 & echo $!",
                             dir_});
    keyring_pid_ = std::atoi(run_out("env", args).c_str());
    ASSERT_GT(keyring_pid_, 0);
    wait_for_service("the private keyring did not start", "keyring.log");
  }

  // The small Secret Service that adds attributes of its own to every item.
  void start_extra_attributes_service() {
    auto args = session_env(address_);
    args.insert(args.end(), {"sh", "-c", "/usr/bin/python3 \"$0\" >\"$1/service.log\" 2>&1 & echo $!",
                             EXTRA_ATTRIBUTES_SERVICE, dir_});
    keyring_pid_ = std::atoi(run_out("env", args).c_str());
    ASSERT_GT(keyring_pid_, 0);
    wait_for_service("the test Secret Service did not start", "service.log");
  }

  // Waits until the Secret Service's name has an owner on the private bus;
  // fails with `failure` and the service's log otherwise.
  void wait_for_service(const std::string& failure, const std::string& log_name) {
    for (int i = 0; i < 200; ++i) {
      if (bus_call({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                    "string:org.freedesktop.secrets"})
              .find("boolean true") != std::string::npos) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream log(dir_ + "/" + log_name);
    FAIL() << failure << ": " << std::string(std::istreambuf_iterator<char>(log), {});
  }

  // Runs a shell command line in this private session; its standard output.
  std::string in_session(const std::string& script, std::vector<std::string> args) {
    auto env = session_env(address_);
    env.insert(env.end(), {"sh", "-c", script});
    env.insert(env.end(), args.begin(), args.end());
    return run_out("env", env);
  }

  std::string bus_call(std::vector<std::string> args) {
    args.insert(args.begin(), {"--bus=" + address_, "--print-reply"});
    return run_out("dbus-send", args);
  }

  void lock_default_keyring() {
    auto alias = bus_call({"--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                           "org.freedesktop.Secret.Service.ReadAlias", "string:default"});
    auto begin = alias.find("\"/org/");
    ASSERT_NE(begin, std::string::npos) << alias;
    auto path = alias.substr(begin + 1, alias.find('"', begin + 1) - begin - 1);
    auto reply = bus_call({"--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                           "org.freedesktop.Secret.Service.Lock", "array:objpath:" + path});
    ASSERT_NE(reply.find(path), std::string::npos) << reply;
  }

  // One vault_probe run; its answer line.
  std::string probe(std::vector<std::string> args, const std::string& address) {
    auto env = session_env(address);
    env.push_back(OS_VAULT_PROBE);
    env.insert(env.end(), args.begin(), args.end());
    return run_out("env", env);
  }
  std::string probe(std::vector<std::string> args) { return probe(std::move(args), address_); }

  test_support::TempDir tmp_;  // removed after TearDown has ended the processes
  std::string dir_;
  std::string address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

TEST_F(PrivateVault, NoBusIsAnError) {
  // A bus address whose socket does not exist; and no address, no display to
  // start a bus from and an empty runtime folder, so no default bus either.
  const std::string svc = unique_service("nobus");
  for (const std::string& address : {"unix:path=" + dir_ + "/no-such-bus", std::string()}) {
    EXPECT_EQ(probe({"load", svc, "shared"}, address).rfind("error:", 0), 0u) << address;
    EXPECT_EQ(probe({"store", svc, "shared", "s"}, address).rfind("error:", 0), 0u) << address;
    EXPECT_EQ(probe({"delete", svc, "shared"}, address).rfind("error:", 0), 0u) << address;
  }
}

TEST_F(PrivateVault, BusWithoutServiceIsAnError) {
  start_bus(false);
  const std::string svc = unique_service("noservice");
  EXPECT_EQ(probe({"load", svc, "shared"}).rfind("error:", 0), 0u);
  EXPECT_EQ(probe({"store", svc, "shared", "s"}).rfind("error:", 0), 0u);
  EXPECT_EQ(probe({"delete", svc, "shared"}).rfind("error:", 0), 0u);
}

TEST_F(PrivateVault, LockedKeyringIsAnErrorNotMissing) {
  start_bus();
  start_keyring();
  const std::string svc = unique_service("locked");
  ASSERT_EQ(probe({"store", svc, "shared", "kept"}), "ok");
  ASSERT_EQ(probe({"load", svc, "shared"}), "found:kept");
  lock_default_keyring();

  // Each answers the locked error; none asks for an unlock (that would hang
  // until the deadline and answer the time-out instead).
  const std::string locked = "error:the keyring is locked";
  EXPECT_EQ(probe({"load", svc, "shared"}), locked);
  EXPECT_EQ(probe({"load", svc, "never-stored"}), locked);
  EXPECT_EQ(probe({"store", svc, "shared", "new"}), locked);
  EXPECT_EQ(probe({"delete", svc, "shared"}), locked);
}

TEST_F(PrivateVault, HungServiceAnswersWithinTheDeadline) {
  start_bus();
  start_keyring();
  const std::string svc = unique_service("hung");
  ASSERT_EQ(probe({"store", svc, "shared", "s"}), "ok");
  ASSERT_EQ(::kill(keyring_pid_, SIGSTOP), 0);

  auto started = Clock::now();
  auto out = probe({"load", svc, "shared"});
  auto took = Clock::now() - started;
  ::kill(keyring_pid_, SIGCONT);

  EXPECT_EQ(out, "error:the secret service did not answer within 5 seconds");
  // The bound, with room for a slow machine; unbounded calls wait 25 s or more.
  EXPECT_LT(took, os::VAULT_CALL_DEADLINE + std::chrono::seconds(5));
  EXPECT_EQ(probe({"load", svc, "shared"}), "found:s");  // the service recovered
}

// A Secret Service whose items carry attributes of its own besides ours (as
// password managers' services do): a store keeps the item it wrote, replaces
// its earlier one, and still removes the entry's other items.
TEST_F(PrivateVault, AServiceThatAddsAttributesKeepsWhatWasStored) {
  REQUIRE(std::filesystem::exists("/usr/bin/python3") &&
              run_out("/usr/bin/python3", {"-c", "import dbus, gi; print('yes')"}) == "yes",
          "python3-dbus or python3-gi is not installed");
  start_bus(false);
  start_extra_attributes_service();
  const std::string svc = unique_service("extra");
  ASSERT_EQ(probe({"store", svc, "shared", "first"}), "ok");
  EXPECT_EQ(probe({"load", svc, "shared"}), "found:first");
  ASSERT_EQ(probe({"store", svc, "shared", "second"}), "ok");
  EXPECT_EQ(probe({"load", svc, "shared"}), "found:second");

  // Another program's item of the same entry, with yet more attributes.
  in_session("printf %s elsewhere | secret-tool store --label=t service \"$0\" username shared origin other", {svc});
  auto count = [&] {
    auto out = in_session("secret-tool search --all service \"$0\" username shared 2>&1 | grep -c '^\\[/'", {svc});
    return std::atoi(out.c_str());
  };
  ASSERT_EQ(count(), 2);
  ASSERT_EQ(probe({"store", svc, "shared", "third"}), "ok");
  EXPECT_EQ(probe({"load", svc, "shared"}), "found:third");
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(probe({"cycle", svc, "shared", "again", "3"}), "ok");
}

TEST_F(PrivateVault, SeveralProcessesAtOnce) {
  start_bus();
  start_keyring();
  const std::string svc = unique_service("many");
  std::vector<std::string> answers(10);
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&, i] {
      // Six work on entries of their own, four write one shared entry.
      if (i < 6) {
        answers[i] = probe({"cycle", svc, "own-" + std::to_string(i), "secret-" + std::to_string(i), "5"});
      } else {
        answers[i] = probe({"shared", svc, "shared", "secret-" + std::to_string(i), "5"});
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(answers[i], "ok") << "process " << i;
  auto last = probe({"load", svc, "shared"});
  EXPECT_TRUE(last == "found:secret-6" || last == "found:secret-7" || last == "found:secret-8" ||
              last == "found:secret-9")
      << last;
}

}  // namespace
