#include "main/download_slots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <vector>

#include "main/base64.h"
#include "main/installer_name.h"
#include "os/system.h"
#include "text/utf8.h"

namespace shell {

namespace fs = std::filesystem;

// ---- the slot's lock --------------------------------------------------------

SlotLock::SlotLock(DownloadSlot& slot)
    : slot_(&slot), lock_(slot.mutex), exceptions_(std::uncaught_exceptions()) {}

SlotLock::SlotLock(SlotLock&& other) noexcept
    : slot_(other.slot_), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}

SlotLock::~SlotLock() {
  // Unwinding with the lock held: the state may be half-changed.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) slot_->poisoned = true;
}

os::Result<SlotLock> lock_slot(DownloadSlot& slot) {
  SlotLock lock(slot);
  if (slot.poisoned) return os::Error{kStatePoisoned};
  return lock;
}

void poison_slot(DownloadSlot& slot) {
  std::lock_guard<std::mutex> hold(slot.mutex);
  slot.poisoned = true;
}

// ---- files --------------------------------------------------------------------

namespace {

os::Error os_error(int code) { return os::Error{os::error_text(code)}; }

// Makes a new file of that name for writing and closes it at once. An old
// entry of the name goes first, and the new file is made without following
// a link, so whatever stood there is never opened.
os::Status create_empty_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error(errno);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return os_error(errno);
  ::close(fd);
  return {};
}

// The most one write call hands over. A chunk is 2 MiB; written whole, the
// system may cache it in one 2 MiB block of memory, and on a virtual machine
// that gives free memory back to its host such a block is the costliest
// kind to get again (15 times the time of the same bytes in smaller calls,
// measured here). Eight calls a chunk cost nothing beside that.
constexpr std::size_t kWritePiece = 256 * 1024;

// Appends every byte to an existing file; never creates one, and never
// writes through a link.
os::Status append_to_file(const fs::path& path, const std::uint8_t* bytes, std::size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, bytes + done, std::min(size - done, kWritePiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      return os_error(saved);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

}  // namespace

fs::path download_folder(std::string_view folder_name) { return fs::path(os::temp_dir()) / folder_name; }

os::Result<fs::path> private_download_folder(std::string_view folder_name) {
  fs::path folder = download_folder(folder_name);
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (ec) return os::Error{ec.message()};
  if (::mkdir(folder.c_str(), 0700) == 0) return folder;
  if (errno != EEXIST) return os_error(errno);

  // The temporary folder is shared: a folder of that name made by someone
  // else, or one they may write to, or a link, is not used.
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return os_error(errno);
  if (S_ISLNK(st.st_mode)) return os::Error{kFolderNotPrivate};
  if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return os::Error{kFolderNotPrivate};
  return folder;
}

os::Result<fs::path> make_run_folder(const fs::path& folder) {
  std::string name = (folder / "run-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) return os_error(errno);
  return fs::path(name);
}

void remove_run_file(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
  fs::remove(file.parent_path(), ignored);
}

os::Result<fs::path> copy_into_run_folder(const fs::path& source) {
  int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return os_error(errno);
  auto folder = make_run_folder(source.parent_path());
  if (!folder) {
    ::close(in);
    return std::move(folder).take_error();
  }
  fs::path copy = *folder / source.filename();
  int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int failure = out < 0 ? errno : 0;
  std::vector<char> buffer(failure ? 0 : 1 << 20);
  while (!failure) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && !failure;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno != EINTR) failure = errno;
      if (w == 0) failure = EIO;
      if (w > 0) done += w;
    }
  }
  ::close(in);
  if (out >= 0 && ::close(out) != 0 && !failure) failure = errno;
  if (failure) {
    remove_run_file(copy);
    return os_error(failure);
  }
  return copy;
}

std::string path_text(const fs::path& path) {
  // POSIX paths are bytes that need not be UTF-8; Windows converts from UTF-16.
  std::u8string text = path.u8string();
  return text::utf8_lossy(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

// ---- begin, chunk, cancel --------------------------------------------------

os::Result<fs::path> begin_download(DownloadSlot& slot, std::string_view folder_name, std::string_view filename,
                                    std::optional<std::uint64_t> total) {
  auto name = check_installer_name(filename);
  if (!name) return std::move(name).take_error();

  auto folder = private_download_folder(folder_name);
  if (!folder) return std::move(folder).take_error();

  fs::path file = *folder / *name;
  if (auto made = create_empty_file(file); !made) return std::move(made).take_error();

  // The file exists before the lock is taken; only the record is swapped
  // under it. An earlier download's file stays where it is.
  auto lock = lock_slot(slot);
  if (!lock) return std::move(lock).take_error();
  (*lock)->path = file;
  (*lock)->total = total.value_or(0);
  (*lock)->received = 0;
  return file;
}

os::Result<DownloadState> append_chunk(DownloadSlot& slot, std::string_view data) {
  // Decoded before the lock: a large chunk holds nobody up.
  auto bytes = decode_base64(data);
  if (!bytes) return std::move(bytes).take_error();

  auto lock = lock_slot(slot);
  if (!lock) return std::move(lock).take_error();
  DownloadState& state = **lock;
  if (!state.path) return os::Error{kNoDownloadInProgress};
  if (auto wrote = append_to_file(*state.path, bytes->data(), bytes->size()); !wrote) {
    return std::move(wrote).take_error();
  }
  state.received += bytes->size();
  return state;
}

os::Status cancel_download(DownloadSlot& slot) {
  auto lock = lock_slot(slot);
  if (!lock) return std::move(lock).take_error();
  DownloadState& state = **lock;
  if (auto path = std::exchange(state.path, std::nullopt)) {
    std::error_code ignored;
    fs::remove(*path, ignored);
  }
  state.total = 0;
  state.received = 0;
  return {};
}

// ---- progress -----------------------------------------------------------------

std::int32_t update_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  if (percent > 100.0) percent = 100.0;
  return static_cast<std::int32_t>(percent);
}

frame::Json update_progress_json(const UpdateProgress& progress) {
  frame::Json payload = frame::Json::object();
  payload["received"] = progress.received;
  payload["total"] = progress.total;
  payload["percent"] = progress.percent;
  return payload;
}

os::Status emit_update_progress(frame::App app, const UpdateProgress& progress) {
  return app.emit(kUpdateProgressEvent, update_progress_json(progress));
}

// ---- page commands ------------------------------------------------------------

namespace {

template <class Slot>
frame::Result<frame::Json> begin_command(frame::Invoke& invoke, std::string_view folder_name) {
  auto filename = invoke.arg_string("filename");
  if (!filename) return frame::Error{filename.error()};
  auto total = invoke.arg_opt_u64("total");
  if (!total) return frame::Error{total.error()};
  auto slot = invoke.state<Slot>();
  if (!slot) return frame::Error{slot.error()};

  auto file = begin_download(**slot, folder_name, *filename, *total);
  if (!file) return frame::Error{file.error()};
  return frame::Json(path_text(*file));
}

template <class Slot>
frame::Result<frame::Json> chunk_command(frame::Invoke& invoke, bool emit_progress) {
  auto data = invoke.arg_string_view("data");
  if (!data) return frame::Error{data.error()};
  auto slot = invoke.state<Slot>();
  if (!slot) return frame::Error{slot.error()};

  auto after = append_chunk(**slot, *data);
  if (!after) return frame::Error{after.error()};
  if (emit_progress) {
    // After the lock is released; a failed emit changes nothing.
    UpdateProgress progress{after->received, after->total, update_percent(after->received, after->total)};
    (void)emit_update_progress(invoke.app(), progress);
  }
  return frame::Json(after->received);
}

}  // namespace

frame::Result<frame::Json> moxel_update_begin(frame::Invoke& invoke) {
  return begin_command<UpdateSlot>(invoke, kUpdateFolder);
}
frame::Result<frame::Json> moxel_pelgar_begin(frame::Invoke& invoke) {
  return begin_command<PelgarSlot>(invoke, kPelgarFolder);
}
frame::Result<frame::Json> moxel_update_chunk(frame::Invoke& invoke) {
  return chunk_command<UpdateSlot>(invoke, true);
}
frame::Result<frame::Json> moxel_pelgar_chunk(frame::Invoke& invoke) {
  return chunk_command<PelgarSlot>(invoke, false);
}

frame::Result<frame::Json> moxel_pelgar_cancel(frame::Invoke& invoke) {
  auto slot = invoke.state<PelgarSlot>();
  if (!slot) return frame::Error{slot.error()};
  auto cancelled = cancel_download(**slot);
  if (!cancelled) return frame::Error{cancelled.error()};
  return frame::Json(nullptr);
}

}  // namespace shell
