#include "main/download_slots.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <stdexcept>

#include "frame/script.h"
#include "main/tests/download_fixture.h"
#include "os/system.h"
#include "test_support/base64.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class DownloadSlots : public testing::DownloadFixture {
 protected:
  std::vector<testing::CommandUnderTest> commands() const override {
    return {{"moxel_update_begin", false, moxel_update_begin},
            {"moxel_update_chunk", false, moxel_update_chunk},
            {"moxel_pelgar_begin", false, moxel_pelgar_begin},
            {"moxel_pelgar_chunk", false, moxel_pelgar_chunk},
            {"moxel_pelgar_cancel", false, moxel_pelgar_cancel}};
  }

  DownloadState state_of(DownloadSlot& slot) {
    std::lock_guard<std::mutex> hold(slot.mutex);
    return slot.state;
  }

  void expect_error(const frame::testing::Answer& a, const std::string& text) {
    EXPECT_FALSE(a.ok) << a.value.dump();
    EXPECT_EQ(a.error, text);
  }
};

// ---- begin ----------------------------------------------------------------------

TEST_F(DownloadSlots, BeginMakesAnEmptyFileInTheSlotsFolder) {
  struct Case {
    std::string command;
    DownloadSlot* slot;
    fs::path folder;
  };
  for (const Case& c : {Case{"moxel_pelgar_begin", pelgar_slot_.get(), pelgar_dir()},
                        Case{"moxel_update_begin", update_slot_.get(), update_dir()}}) {
    SCOPED_TRACE(c.command);
    auto a = call(c.command, {{"filename", "../..\\Setup 2.EXE"}, {"total", 5}});
    ASSERT_TRUE(a.ok) << a.error;
    fs::path expected = c.folder / "Setup2.EXE";
    EXPECT_EQ(a.value, expected.string());
    EXPECT_TRUE(fs::is_regular_file(expected));
    EXPECT_EQ(fs::file_size(expected), 0u);
    DownloadState s = state_of(*c.slot);
    EXPECT_EQ(s.path, expected);
    EXPECT_EQ(s.total, 5u);
    EXPECT_EQ(s.received, 0u);
  }
}

TEST_F(DownloadSlots, BeginRefusalsLeaveTheSlotAsItWas) {
  ASSERT_TRUE(call("moxel_pelgar_begin", {{"filename", "first.exe"}, {"total", 3}}).ok);
  ASSERT_TRUE(call("moxel_pelgar_chunk", {{"data", "QUJD"}}).ok);

  expect_error(call("moxel_pelgar_begin", {{"filename", "folder/"}}), "bad installer name");
  expect_error(call("moxel_pelgar_begin", {{"filename", "..."}}), "bad installer name");
  expect_error(call("moxel_pelgar_begin", {{"filename", "notes.txt"}}), "unsupported installer kind");
  // A file of that name cannot be made: the system's own text.
  fs::create_directories(pelgar_dir() / "taken.exe");
  expect_error(call("moxel_pelgar_begin", {{"filename", "taken.exe"}}), os::error_text(EISDIR));

  DownloadState s = state_of(*pelgar_slot_);
  EXPECT_EQ(s.path, pelgar_dir() / "first.exe");
  EXPECT_EQ(s.total, 3u);
  EXPECT_EQ(s.received, 3u);
}

TEST_F(DownloadSlots, BeginAnswersTheSystemsTextWhenTheFolderCannotBeMade) {
  testing::write_file(update_dir(), "a file where the folder belongs");
  auto a = call("moxel_update_begin", {{"filename", "Setup.exe"}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.error == os::error_text(EEXIST) || a.error == os::error_text(ENOTDIR)) << a.error;
  EXPECT_FALSE(state_of(*update_slot_).path);
}

TEST_F(DownloadSlots, APathThatIsNotUtf8IsAnsweredWithReplacements) {
  fs::path odd = root_ / "t\xff";
  fs::create_directories(odd);
  os::set_env_var("TMPDIR", odd.string());
  auto a = call("moxel_pelgar_begin", {{"filename", "app.exe"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, (root_ / "t\xEF\xBF\xBD" / "moxel-pelgar" / "app.exe").string());
  EXPECT_TRUE(fs::exists(odd / "moxel-pelgar" / "app.exe"));
}

TEST_F(DownloadSlots, ASecondBeginLeavesTheFirstFileAndCountsFromZero) {
  ASSERT_TRUE(call("moxel_pelgar_begin", {{"filename", "one.exe"}}).ok);
  ASSERT_TRUE(call("moxel_pelgar_chunk", {{"data", "QUJD"}}).ok);
  ASSERT_TRUE(call("moxel_pelgar_begin", {{"filename", "two.msi"}}).ok);
  auto a = call("moxel_pelgar_chunk", {{"data", "QUI="}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, 2);
  EXPECT_EQ(read_file(pelgar_dir() / "one.exe"), "ABC");
  EXPECT_EQ(read_file(pelgar_dir() / "two.msi"), "AB");

  // The same name again empties that file.
  ASSERT_TRUE(call("moxel_pelgar_begin", {{"filename", "two.msi"}}).ok);
  EXPECT_EQ(fs::file_size(pelgar_dir() / "two.msi"), 0u);
}

// ---- the folders and files are private ------------------------------------------------

TEST_F(DownloadSlots, ANewFolderAndItsFilesAreTheUsersAlone) {
  for (const auto& [command, folder] : {std::pair{"moxel_pelgar_begin", pelgar_dir()},
                                        std::pair{"moxel_update_begin", update_dir()}}) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(call(command, {{"filename", "Setup.exe"}}).ok);
    EXPECT_EQ(fs::symlink_status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::symlink_status(folder / "Setup.exe").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

// Another local user made the folder first in the shared temporary folder,
// or made it a link: begin writes nothing, the victim's file stays whole.
TEST_F(DownloadSlots, AFolderThatIsNotTheUsersOwnIsRefused) {
  const fs::path victim = root_ / "victim.txt";
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> plant;
  };
  const std::vector<Case> cases = {
      {"writable by all", [](const fs::path& f) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms::all);
       }},
      {"writable by the group", [](const fs::path& f) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms::owner_all | fs::perms::group_all);
       }},
      {"owned by someone else", [](const fs::path& f) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms::owner_all);
         ASSERT_EQ(::lchown(f.c_str(), 65534, 65534), 0) << "the tests run as root";
       }},
      {"a link to a folder", [this](const fs::path& f) {
         fs::create_directory(root_ / "elsewhere");
         fs::permissions(root_ / "elsewhere", fs::perms::owner_all);
         fs::create_directory_symlink(root_ / "elsewhere", f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(pelgar_dir());
    fs::remove_all(root_ / "elsewhere");
    testing::write_file(victim, "the victim's own");
    c.plant(pelgar_dir());
    ::symlink(victim.c_str(), (pelgar_dir() / "Setup.exe").c_str());
    expect_error(call("moxel_pelgar_begin", {{"filename", "Setup.exe"}}), "download folder not private");
    EXPECT_EQ(read_file(victim), "the victim's own");
    EXPECT_TRUE(fs::is_symlink(pelgar_dir() / "Setup.exe"));
    EXPECT_FALSE(state_of(*pelgar_slot_).path);
  }

  // A folder of the user's own that only the user may write to is used.
  fs::remove_all(pelgar_dir());
  fs::create_directory(pelgar_dir());
  fs::permissions(pelgar_dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  EXPECT_TRUE(call("moxel_pelgar_begin", {{"filename", "Setup.exe"}}).ok);
}

// Links in the folder are replaced or refused, never written through.
TEST_F(DownloadSlots, NoLinkIsFollowed) {
  const fs::path victim = root_ / "victim.txt";
  testing::write_file(victim, "the victim's own");
  ASSERT_TRUE(call("moxel_pelgar_begin", {{"filename", "first.exe"}}).ok);
  const fs::path file = pelgar_dir() / "Setup.exe";

  // An entry of the name that is a link gives way to a new file.
  fs::create_symlink(victim, file);
  ASSERT_TRUE(call("moxel_pelgar_begin", {{"filename", "Setup.exe"}}).ok);
  EXPECT_FALSE(fs::is_symlink(file));
  ASSERT_TRUE(call("moxel_pelgar_chunk", {{"data", "QUJD"}}).ok);
  EXPECT_EQ(read_file(file), "ABC");
  EXPECT_EQ(read_file(victim), "the victim's own");

  // The download's file turned into a link meanwhile: the chunk is refused.
  fs::remove(file);
  fs::create_symlink(victim, file);
  expect_error(call("moxel_pelgar_chunk", {{"data", "QUJD"}}), os::error_text(ELOOP));
  EXPECT_EQ(read_file(victim), "the victim's own");
  EXPECT_EQ(state_of(*pelgar_slot_).received, 3u);
}

// ---- chunks ----------------------------------------------------------------------

TEST_F(DownloadSlots, ChunksAppendTheirDecodedBytes) {
  ASSERT_TRUE(call("moxel_pelgar_begin", {{"filename", "app.exe"}}).ok);
  struct Step {
    std::string data;
    std::optional<std::uint64_t> received;  // none: "bad base64"
  };
  const std::vector<Step> steps = {
      {"QUJD", 3}, {"QUI=", 5}, {"QU I\n", 7}, {"QUI=QUJD!", 9}, {"QU-I", std::nullopt}, {"Q", 9}, {"", 9},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.data);
    auto a = call("moxel_pelgar_chunk", {{"data", step.data}});
    if (step.received) {
      ASSERT_TRUE(a.ok) << a.error;
      EXPECT_EQ(a.value, *step.received);
    } else {
      expect_error(a, "bad base64");
    }
  }
  EXPECT_EQ(read_file(pelgar_dir() / "app.exe"), "ABCABABAB");
  EXPECT_EQ(state_of(*pelgar_slot_).received, 9u);

  // A chunk larger than one write call hands over lands whole and in order
  // after the ones before it.
  std::string big(3 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  auto a = call("moxel_pelgar_chunk", {{"data", test_support::base64_encode(big)}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, 9u + big.size());
  EXPECT_TRUE(read_file(pelgar_dir() / "app.exe") == "ABCABABAB" + big);
}

TEST_F(DownloadSlots, ChunkWithoutADownloadInProgress) {
  expect_error(call("moxel_update_chunk", {{"data", "QUJD"}}), "no download in progress");
  expect_error(call("moxel_pelgar_chunk", {{"data", "QUJD"}}), "no download in progress");
  ASSERT_TRUE(call("moxel_pelgar_begin", {{"filename", "app.exe"}}).ok);
  ASSERT_TRUE(call("moxel_pelgar_cancel").ok);
  expect_error(call("moxel_pelgar_chunk", {{"data", "QUJD"}}), "no download in progress");
  // A bad chunk is refused before the slot is looked at.
  expect_error(call("moxel_pelgar_chunk", {{"data", "QU-I"}}), "bad base64");
}

TEST_F(DownloadSlots, AFailedOpenOrWriteAnswersTheSystemsTextAndCountsNothing) {
  ASSERT_TRUE(call("moxel_update_begin", {{"filename", "Setup.exe"}, {"total", 6}}).ok);
  ASSERT_TRUE(call("moxel_update_chunk", {{"data", "QUJD"}}).ok);
  const fs::path file = update_dir() / "Setup.exe";

  // Removed meanwhile: the chunk does not make a new file.
  fs::remove(file);
  expect_error(call("moxel_update_chunk", {{"data", "QUJD"}}), os::error_text(ENOENT));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(state_of(*update_slot_).received, 3u);

  // A write the system refuses: beyond the process's file size limit.
  ASSERT_TRUE(call("moxel_update_begin", {{"filename", "Setup.exe"}, {"total", 6}}).ok);
  ASSERT_TRUE(call("moxel_update_chunk", {{"data", "QUJD"}}).ok);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto a = call("moxel_update_chunk", {{"data", "QUJD"}});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  expect_error(a, os::error_text(EFBIG));
  EXPECT_EQ(state_of(*update_slot_).received, 3u);
}

// ---- cancel ----------------------------------------------------------------------

TEST_F(DownloadSlots, CancelEmptiesTheSlotAndDeletesTheFile) {
  auto idle = call("moxel_pelgar_cancel");
  ASSERT_TRUE(idle.ok) << idle.error;
  EXPECT_EQ(idle.value, nullptr);

  ASSERT_TRUE(call("moxel_pelgar_begin", {{"filename", "app.exe"}, {"total", 6}}).ok);
  ASSERT_TRUE(call("moxel_pelgar_chunk", {{"data", "QUJD"}}).ok);
  auto a = call("moxel_pelgar_cancel");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, nullptr);
  EXPECT_FALSE(fs::exists(pelgar_dir() / "app.exe"));
  DownloadState s = state_of(*pelgar_slot_);
  EXPECT_FALSE(s.path);
  EXPECT_EQ(s.total, 0u);
  EXPECT_EQ(s.received, 0u);

  // A file already gone is no failure.
  ASSERT_TRUE(call("moxel_pelgar_begin", {{"filename", "app.exe"}}).ok);
  fs::remove(pelgar_dir() / "app.exe");
  EXPECT_TRUE(call("moxel_pelgar_cancel").ok);
}

// ---- poisoned slots ------------------------------------------------------------------

TEST_F(DownloadSlots, APoisonedSlotAnswersStatePoisoned) {
  ASSERT_TRUE(call("moxel_pelgar_begin", {{"filename", "app.exe"}}).ok);
  poison_slot(*pelgar_slot_);

  expect_error(call("moxel_pelgar_chunk", {{"data", "QUJD"}}), "state poisoned");
  expect_error(call("moxel_pelgar_cancel"), "state poisoned");
  expect_error(call("moxel_pelgar_begin", {{"filename", "next.exe"}}), "state poisoned");
  // Begin made its file before it found the lock poisoned; the slot still
  // names the first one.
  EXPECT_TRUE(fs::exists(pelgar_dir() / "next.exe"));
  EXPECT_EQ(state_of(*pelgar_slot_).path, pelgar_dir() / "app.exe");
  // A bad chunk is refused by the decoder first.
  expect_error(call("moxel_pelgar_chunk", {{"data", "-"}}), "bad base64");
  // The other slot is not affected.
  EXPECT_TRUE(call("moxel_update_begin", {{"filename", "Setup.exe"}}).ok);
}

TEST_F(DownloadSlots, AFailureWhileTheLockIsHeldPoisonsTheSlot) {
  try {
    auto lock = lock_slot(*update_slot_);
    ASSERT_TRUE(lock.ok());
    (*lock)->received = 42;
    throw std::runtime_error("write failed half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(update_slot_->poisoned);
  expect_error(call("moxel_update_begin", {{"filename", "Setup.exe"}}), "state poisoned");

  // Released normally, a lock leaves the slot sound.
  { ASSERT_TRUE(lock_slot(*pelgar_slot_).ok()); }
  EXPECT_FALSE(pelgar_slot_->poisoned);
}

// ---- the update's progress event ------------------------------------------------

TEST(UpdatePercent, Table) {
  struct Case {
    std::uint64_t received, total;
    std::int32_t percent;
  };
  for (const Case& c : {Case{0, 0, -1}, Case{5, 0, -1}, Case{1, 8, 13}, Case{0, 8, 0}, Case{1, 3, 33},
                        Case{2, 3, 67}, Case{8, 8, 100}, Case{9, 8, 100}, Case{UINT64_MAX, 1, 100},
                        Case{199, 200, 100}, Case{1, 200, 1}, Case{1, 201, 0}}) {
    EXPECT_EQ(update_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
  }
}

TEST_F(DownloadSlots, UpdateChunksEmitProgress) {
  auto listen = harness_->invoke("plugin:event|listen", {{"event", kUpdateProgressEvent}, {"handler", 1}});
  ASSERT_TRUE(listen.ok) << listen.error;

  ASSERT_TRUE(call("moxel_update_begin", {{"filename", "Setup.exe"}, {"total", 8}}).ok);
  ASSERT_TRUE(call("moxel_update_chunk", {{"data", "QQ=="}}).ok);          // 1 of 8
  ASSERT_TRUE(call("moxel_update_chunk", {{"data", "QUJDQUJDQUJD"}}).ok);  // 10 of 8
  ASSERT_TRUE(call("moxel_update_begin", {{"filename", "Setup.exe"}}).ok);
  ASSERT_TRUE(call("moxel_update_chunk", {{"data", "QUJD"}}).ok);  // no total
  // The sibling-app download sends no progress.
  ASSERT_TRUE(call("moxel_pelgar_begin", {{"filename", "app.exe"}, {"total", 3}}).ok);
  ASSERT_TRUE(call("moxel_pelgar_chunk", {{"data", "QUJD"}}).ok);
  ASSERT_TRUE(harness_->on_loop([] {}));  // events posted before this ran

  const std::vector<frame::Json> expected = {
      {{"received", 1}, {"total", 8}, {"percent", 13}},
      {{"received", 10}, {"total", 8}, {"percent", 100}},
      {{"received", 3}, {"total", 0}, {"percent", -1}},
  };
  std::vector<frame::Json> sent;
  for (const auto& e : harness_->events()) {
    EXPECT_EQ(e.event, kUpdateProgressEvent);
    sent.push_back(e.payload);
  }
  EXPECT_EQ(sent, expected);
}

// The payload travels as compact JSON text with its members in the order
// received, total, percent.
TEST_F(DownloadSlots, ProgressPayloadKeepsItsFieldOrder) {
  auto listen = harness_->invoke("plugin:event|listen", {{"event", kUpdateProgressEvent}, {"handler", 1}});
  ASSERT_TRUE(listen.ok) << listen.error;
  ASSERT_TRUE(call("moxel_update_begin", {{"filename", "Setup.exe"}, {"total", 4194304}}).ok);
  ASSERT_TRUE(call("moxel_update_chunk", {{"data", "QUJD"}}).ok);
  ASSERT_TRUE(harness_->on_loop([] {}));

  const std::string payload = R"({"received":3,"total":4194304,"percent":0})";
  std::vector<std::string> sent;
  for (const auto& s : harness_->backend().scripts()) {
    if (s.script.find(kUpdateProgressEvent) != std::string::npos) sent.push_back(s.script);
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(frame::quote_js_string(payload)), std::string::npos) << sent[0];
}

}  // namespace
}  // namespace shell
