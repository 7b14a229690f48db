// The sign-in folder on Windows: where it is with HOME unset, the marker,
// and the device lock in one process and across real processes.
#include <gtest/gtest.h>
#include <windows.h>
// <windows.h> makes CREATE_NO_WINDOW a macro; os::CREATE_NO_WINDOW has its value.
#undef CREATE_NO_WINDOW
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../../shared-signin/src/net/files.h"
#include "os/process.h"
#include "shared_signin/folder.h"
#include "test_support.h"

namespace shared_signin {
namespace {

using namespace std::chrono_literals;
using win_test::read_text;
using win_test::ScopedEnv;
using win_test::TempDir;
using win_test::write_text;

const std::string kOwnPid = std::to_string(GetCurrentProcessId()) + "\n";

// Sets the file's last-write time to `age` before now (negative: the future).
bool set_age(const std::string& path, std::chrono::seconds age) {
  HANDLE f = CreateFileW(win_test::wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart -= static_cast<ULONGLONG>(age.count() * 10'000'000LL);
  FILETIME when{t.LowPart, t.HighPart};
  bool ok = SetFileTime(f, nullptr, nullptr, &when);
  CloseHandle(f);
  return ok;
}

int run_helper(std::vector<std::string> args, std::string* err = nullptr) {
  os::Command c = os::new_command(win_test::helper("signin_lock_helper.exe"));
  c.args = std::move(args);
  c.err = os::Stdio::Capture;
  auto r = os::run_and_capture(c);
  if (!r) return -1000;
  if (err) *err = r->stderr_text;
  return r->exit_code;
}

TEST(WindowsSigninDir, WithHomeUnsetIsTheTempFolderAndTheEmptyHash) {
  ScopedEnv a("MOXEL_SIGNIN_DIR", std::nullopt), b("XDG_RUNTIME_DIR", std::nullopt), h("HOME", std::nullopt);
  EXPECT_EQ(signin_dir(), os::temp_dir() + "moxel-signin-84222325");
  TempDir tmp;
  ScopedEnv t("TMP", tmp.path());
  EXPECT_EQ(signin_dir(), tmp.path() + "\\moxel-signin-84222325");
}

TEST(WindowsSigninDir, FollowsTheVariables) {
  struct Case {
    const char* what;
    std::optional<std::string> signin_dir, runtime_dir, home;
    std::string expected;
  };
  const Case cases[] = {
      {"empty variables count as unset", "", "", "", os::temp_dir() + "moxel-signin-84222325"},
      {"a known HOME", std::nullopt, std::nullopt, "/home/tester", os::temp_dir() + "moxel-signin-fcbd0b8d"},
      {"a runtime folder", std::nullopt, "C:\\run", std::nullopt, "C:\\run\\moxel-signin-84222325"},
      {"the folder variable as it is", "D:\\Moxel\\signin\\", "C:\\run", "/home/tester", "D:\\Moxel\\signin\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv a("MOXEL_SIGNIN_DIR", c.signin_dir), b("XDG_RUNTIME_DIR", c.runtime_dir), h("HOME", c.home);
    EXPECT_EQ(signin_dir(), c.expected);
  }
  // A HOME that is not Unicode (a lone surrogate) hashes like none.
  ScopedEnv a("MOXEL_SIGNIN_DIR", std::nullopt), b("XDG_RUNTIME_DIR", std::nullopt), h("HOME", std::nullopt);
  const wchar_t lone[] = {L'C', L':', static_cast<wchar_t>(0xDC01), 0};
  ASSERT_TRUE(SetEnvironmentVariableW(L"HOME", lone));
  EXPECT_EQ(signin_dir(), os::temp_dir() + "moxel-signin-84222325");
}

TEST(WindowsSigninFolder, ReadsTheMarker) {
  TempDir dir;
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);
  write_text(dir / "signed-out-at", " 1700000000042 \r\n");
  EXPECT_EQ(read_signed_out_at(dir.path()), 1700000000042);
  write_text(dir / "signed-out-at", "12x");
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);
}

TEST(WindowsDeviceLock, AlreadyExistsMeansBusyForBothSystemCodes) {
  EXPECT_TRUE(detail::is_already_exists(ERROR_FILE_EXISTS));     // 80
  EXPECT_TRUE(detail::is_already_exists(ERROR_ALREADY_EXISTS));  // 183
  EXPECT_FALSE(detail::is_already_exists(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(detail::is_already_exists(ERROR_PATH_NOT_FOUND));
}

TEST(WindowsDeviceLock, TakesWritesPidAndReleases) {
  TempDir base;
  const std::string dir = base / "a\\b\\moxel-signin-test";
  auto lock = lock_device(dir, 0ms);
  ASSERT_TRUE(lock.ok()) << lock.error().message;
  EXPECT_TRUE(lock->held);
  EXPECT_EQ(lock->path, dir + "\\device.lock");
  EXPECT_EQ(read_text(lock->path), kOwnPid);

  auto second = lock_device(dir, 0ms);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, LockFailure::Kind::Busy);

  release_device_lock(*lock);
  EXPECT_FALSE(lock->held);
  EXPECT_FALSE(win_test::exists(dir + "\\device.lock"));
}

TEST(WindowsDeviceLock, TakesOverOnlyAStaleFile) {
  struct Case {
    std::chrono::seconds age;
    bool taken;
  };
  const Case cases[] = {{21s, true}, {5s, false}, {-60s, false} /* written in the future */};
  for (const auto& c : cases) {
    SCOPED_TRACE("lock file written " + std::to_string(c.age.count()) + " s ago");
    TempDir dir;
    write_text(dir / "device.lock", "4242\n");
    ASSERT_TRUE(set_age(dir / "device.lock", c.age));
    auto lock = lock_device(dir.path(), 0ms);
    ASSERT_EQ(lock.ok(), c.taken);
    EXPECT_EQ(read_text(dir / "device.lock"), c.taken ? kOwnPid : "4242\n");
  }
}

TEST(WindowsDeviceLock, KeepsRetryingUntilTheHolderLetsGo) {
  TempDir dir;
  write_text(dir / "device.lock", "4242\n");
  std::thread holder([&] {
    std::this_thread::sleep_for(300ms);
    DeleteFileW(win_test::wide(dir / "device.lock").c_str());
  });
  auto lock = lock_device(dir.path(), 3s);
  holder.join();
  ASSERT_TRUE(lock.ok());
  EXPECT_EQ(read_text(dir / "device.lock"), kOwnPid);
}

TEST(WindowsDeviceLock, ReportsTheSystemsTextWhenTheFolderCannotBeMade) {
  TempDir base;
  write_text(base / "file", "");
  auto lock = lock_device(base / "file\\sub", 0ms);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().kind, LockFailure::Kind::Io);
  EXPECT_EQ(lock.error().message, os::error_text(ERROR_DIRECTORY));
}

// The folder's access list in SDDL form.
std::optional<std::wstring> dacl_of(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(win_test::wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  LPWSTR sddl = nullptr;
  bool ok = ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl,
                                                                 nullptr);
  LocalFree(sd);
  if (!ok) return std::nullopt;
  std::wstring text = sddl;
  LocalFree(sddl);
  return text;
}

// Whether the file system keeps the access list a folder is made with
// (wine's does not).
bool keeps_access_lists(const TempDir& base) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;WD)", SDDL_REVISION_1, &sd, nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  bool made = CreateDirectoryW(win_test::wide(base / "probe").c_str(), &sa);
  LocalFree(sd);
  return made && dacl_of(base / "probe") == std::optional<std::wstring>(L"D:P(A;;FA;;;WD)");
}

TEST(WindowsDeviceLock, FoldersItMakesAreForTheUserOnly) {
  TempDir base;
  if (!keeps_access_lists(base)) GTEST_SKIP() << "this file system keeps no access lists";
  const std::string dir = base / "made\\signin";
  auto lock = lock_device(dir, 0ms);
  ASSERT_TRUE(lock.ok()) << lock.error().message;
  for (const std::string& folder : {base / "made", dir}) {
    SCOPED_TRACE(folder);
    auto dacl = dacl_of(folder);
    ASSERT_TRUE(dacl.has_value());
    const std::wstring& text = *dacl;
    // Protected (nothing inherited from the temporary folder), one entry.
    const std::string shown(text.begin(), text.end());  // SDDL is ASCII
    EXPECT_EQ(text.rfind(L"D:P(A;OICI;FA;;;", 0), 0u) << shown;
    EXPECT_EQ(std::count(text.begin(), text.end(), L'('), 1);
  }
}

TEST(WindowsDeviceLockAcrossProcesses, NoTwoHoldersAtOnce) {
  constexpr int kProcesses = 6;
  constexpr int kRounds = 12;
  TempDir work;
  const std::string dir = work / "signin";
  std::vector<int> codes(kProcesses, -1);
  std::vector<std::string> errors(kProcesses);
  std::vector<std::thread> starters;
  for (int i = 0; i < kProcesses; ++i) {
    starters.emplace_back([&, i] {
      codes[i] = run_helper({"rounds", dir, std::to_string(kRounds), work.path()}, &errors[i]);
    });
  }
  for (auto& t : starters) t.join();
  for (int i = 0; i < kProcesses; ++i) {
    EXPECT_EQ(codes[i], 0) << "2: not taken, 3: two holders at once, 4: lock file content; " << errors[i];
  }
  EXPECT_EQ(read_text(work / "count"), std::to_string(kProcesses * kRounds));
  EXPECT_FALSE(win_test::exists(dir + "\\device.lock"));
}

TEST(WindowsDeviceLockAcrossProcesses, AnotherProcessFindsItHeldThenFree) {
  TempDir dir;
  auto lock = lock_device(dir.path(), 0ms);
  ASSERT_TRUE(lock.ok());
  EXPECT_EQ(run_helper({"try", dir.path()}), 5) << "busy while we hold it";
  release_device_lock(*lock);
  EXPECT_EQ(run_helper({"try", dir.path()}), 0);
  EXPECT_FALSE(win_test::exists(dir / "device.lock"));
}

TEST(WindowsDeviceLockAcrossProcesses, TakesOverTheLockOfAProcessThatDied) {
  TempDir dir;
  ASSERT_EQ(run_helper({"abandon", dir.path()}), 0);
  auto left = read_text(dir / "device.lock");
  ASSERT_TRUE(left.has_value()) << "the dead process's lock file stays";
  EXPECT_NE(*left, kOwnPid);

  // Still fresh: busy. Once 21 s old: taken over at once.
  auto fresh = lock_device(dir.path(), 0ms);
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(fresh.error().kind, LockFailure::Kind::Busy);
  ASSERT_TRUE(set_age(dir / "device.lock", 21s));
  auto taken = lock_device(dir.path(), 0ms);
  ASSERT_TRUE(taken.ok()) << taken.error().message;
  EXPECT_EQ(read_text(dir / "device.lock"), kOwnPid);
}

}  // namespace
}  // namespace shared_signin
