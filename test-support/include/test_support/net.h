// Local network helpers for tests (this system only).
#pragma once

#include <string>

namespace test_support {

// A port on 127.0.0.1 where nothing listens (one the system just handed out
// and took back); -1 when none was handed out.
int closed_port();

// Makes a self-signed EC certificate for 127.0.0.1 and localhost with the
// openssl tool, valid for two days; false when the tool failed.
bool make_certificate(const std::string& cert_file, const std::string& key_file);

}  // namespace test_support
