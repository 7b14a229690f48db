// Folders and whole files for tests. Paths are UTF-8 text on every system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// A fresh folder of the system's temporary folder (TMPDIR here), only the
// user's, removed with everything in it at the end of the scope. path() is
// empty when none could be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string file(const std::string& name) const;
  std::string operator/(const std::string& name) const { return file(name); }

 private:
  std::string path_;
};

// The path of UTF-8 text (on Windows not the code page's).
std::filesystem::path fs_path(std::string_view utf8);

// The bytes of a file; nothing when it cannot be opened.
std::optional<std::string> read_text(const std::filesystem::path& path);
// The bytes of a file; empty when it cannot be opened.
std::string read_file(const std::filesystem::path& path);
// Replaces the file's bytes (making the file).
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace test_support
