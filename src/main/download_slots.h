// The two download slots the page fills chunk by chunk: the app's own update
// (folder "moxel-update") and installers of the maker's other desktop apps
// (folder "moxel-pelgar"), both under the user's temporary folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "frame/frame.h"
#include "os/result.h"

namespace shell {

inline constexpr const char* kStatePoisoned = "state poisoned";
inline constexpr const char* kNoDownloadInProgress = "no download in progress";
inline constexpr const char* kUpdateFolder = "moxel-update";
inline constexpr const char* kPelgarFolder = "moxel-pelgar";
inline constexpr const char* kUpdateProgressEvent = "moxel://update-progress";
inline constexpr const char* kFolderNotPrivate = "download folder not private";

struct DownloadState {
  std::optional<std::filesystem::path> path;  // none: no download in progress
  std::uint64_t total = 0;                    // announced size, 0 when none
  std::uint64_t received = 0;                 // bytes appended since begin
};

// A mutex with a poison flag around the state. A failure (an exception) while
// the lock is held poisons the slot for the rest of the run.
struct DownloadSlot {
  std::mutex mutex;
  std::atomic<bool> poisoned{false};
  DownloadState state;  // guarded by mutex
};

// The two managed instances, told apart by type.
struct UpdateSlot : DownloadSlot {};
struct PelgarSlot : DownloadSlot {};

// The held lock of a slot. Released by an exception, it poisons the slot.
class SlotLock {
 public:
  explicit SlotLock(DownloadSlot& slot);
  SlotLock(SlotLock&& other) noexcept;
  SlotLock& operator=(SlotLock&&) = delete;
  SlotLock(const SlotLock&) = delete;
  ~SlotLock();

  DownloadState& operator*() { return slot_->state; }
  DownloadState* operator->() { return &slot_->state; }

 private:
  DownloadSlot* slot_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

// Takes the slot's lock; a poisoned slot gives "state poisoned".
os::Result<SlotLock> lock_slot(DownloadSlot& slot);
void poison_slot(DownloadSlot& slot);

// The folder of a slot under the temporary folder.
std::filesystem::path download_folder(std::string_view folder_name);

// That folder, ready for the slot's files: made with rights for the user
// alone when it is missing (its parents as needed). One that exists must be
// a real folder, not a link, owned by the user and not writable by group or
// others; otherwise "download folder not private".
os::Result<std::filesystem::path> private_download_folder(std::string_view folder_name);

// A run folder: a new folder of a unique name inside `folder`, for the user
// alone. A download is checked and run from there, where no begin, chunk or
// cancel reaches it.
os::Result<std::filesystem::path> make_run_folder(const std::filesystem::path& folder);
// A copy of the file under its own name in a new run folder beside it.
os::Result<std::filesystem::path> copy_into_run_folder(const std::filesystem::path& source);
// Deletes a file in a run folder and that folder; failures are ignored.
void remove_run_file(const std::filesystem::path& file);

// A path as UTF-8 text; bytes that do not convert become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Begin: checks the name, makes or checks the private folder, replaces any
// entry of that name by a new empty file (0600, no link followed), then
// points the slot at it. Gives the file's path.
os::Result<std::filesystem::path> begin_download(DownloadSlot& slot, std::string_view folder_name,
                                                 std::string_view filename, std::optional<std::uint64_t> total);

// Chunk: decodes the base64 text and appends its bytes to the slot's file
// (never through a link).
// Gives the slot's state after the chunk.
os::Result<DownloadState> append_chunk(DownloadSlot& slot, std::string_view data);

// Cancel: empties the slot and deletes its file (a failure to delete is ignored).
os::Status cancel_download(DownloadSlot& slot);

// ---- the update's progress event ------------------------------------------

struct UpdateProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::int32_t percent = 0;
};

// -1 when total is 0, else received/total as a percentage rounded half away
// from zero, at most 100.
std::int32_t update_percent(std::uint64_t received, std::uint64_t total);

// The event's payload, members in the order received, total, percent.
frame::Json update_progress_json(const UpdateProgress& progress);

// Emits "moxel://update-progress" to every page and native listener.
os::Status emit_update_progress(frame::App app, const UpdateProgress& progress);

// ---- page commands (synchronous, on the event-loop thread) -----------------

// filename (text), total (unsigned, optional) -> the created file's path.
frame::Result<frame::Json> moxel_update_begin(frame::Invoke& invoke);
frame::Result<frame::Json> moxel_pelgar_begin(frame::Invoke& invoke);
// data (base64 text) -> the number of bytes received so far.
frame::Result<frame::Json> moxel_update_chunk(frame::Invoke& invoke);
frame::Result<frame::Json> moxel_pelgar_chunk(frame::Invoke& invoke);
// -> null.
frame::Result<frame::Json> moxel_pelgar_cancel(frame::Invoke& invoke);

}  // namespace shell
