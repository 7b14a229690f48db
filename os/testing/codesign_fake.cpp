// A stand-in for the code-signature check, for test programs only
// (library moxel_codesign_fake; the shell's executable links moxel_codesign).
//
// Like a real signature, the stand-in's mark travels inside the file: a file
// counts as validly signed when it is a regular file whose last bytes are
// kTestSignatureMark. A signed file keeps its mark when it is moved or
// copied; other bytes written in its place lose it.
//   "MZ...MOXEL-TEST-SIGNED"  -> success
//   "MZ...", a folder, no file -> "code signature not valid"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "os/codesign.h"

namespace os {

Status verify_code_signature(const std::string& path) {
  const Status refused = error("code signature not valid");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return refused;
  struct stat st{};
  std::string tail(kTestSignatureMark.size(), '\0');
  bool marked = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                st.st_size >= static_cast<off_t>(tail.size()) &&
                ::pread(fd, tail.data(), tail.size(), st.st_size - static_cast<off_t>(tail.size())) ==
                    static_cast<ssize_t>(tail.size()) &&
                tail == kTestSignatureMark;
  ::close(fd);
  return marked ? Status{} : refused;
}

}  // namespace os
