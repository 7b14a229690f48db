// Starting one of the maker's installed programs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "frame/frame.h"
#include "os/result.h"

namespace shell {

inline constexpr const char* kNotAMoxelProgram = "not a Moxel program";
inline constexpr const char* kNotInstalled = "not installed";
inline constexpr const char* kNoProgramInFolder = "no program in this folder";

// The text without the double quotes at its start and end.
std::string_view strip_outer_quotes(std::string_view text);

// Whether the path, lower-cased, contains "moxel" or "موکسل".
bool names_the_maker(std::string_view path);

// Whether a path may be launched at all: it is absolute, holds no "." or
// ".." segment between either separator, and lies outside both download
// folders, as written and with its links resolved. Only what passed its
// checks runs, and a download has passed none.
bool may_launch(std::string_view path);

// The next entry of a folder listing that is a program: a name ending in
// ".exe" (any case) and not beginning with "unins". Entries that cannot be
// read are skipped. None at the end of the listing.
std::optional<std::filesystem::path> next_program_in_folder(std::filesystem::directory_iterator& it);

// The program to start for a path: a folder gives its first program by path
// in byte order (upper case before lower case), anything else stands as is.
os::Result<std::filesystem::path> program_to_launch(const std::filesystem::path& path);

// Page command (synchronous): path (text) -> null, once "explorer.exe" was
// started with the program.
frame::Result<frame::Json> moxel_pelgar_launch(frame::Invoke& invoke);

}  // namespace shell
