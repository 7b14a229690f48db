// moxel_make_certificate CERT KEY: a certificate for the test servers, made
// once before the tests that share it run.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "test_support/net.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: moxel_make_certificate CERT KEY\n");
    return 2;
  }
  for (const char* file : {argv[1], argv[2]}) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  }
  if (!test_support::make_certificate(argv[1], argv[2])) {
    std::fprintf(stderr, "moxel_make_certificate: the openssl tool failed\n");
    return 1;
  }
  return 0;
}
