// A plain reference base64 encoder (with padding) for tests of the decoders.
#pragma once

#include <string>

namespace test_support {

std::string base64_encode(const std::string& bytes);

}  // namespace test_support
