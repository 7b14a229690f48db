#include "os/wincred_layout.h"

#include <utility>

#include "text/utf8.h"

namespace os {

std::string wincred_target_name(const VaultEntry& entry) { return entry.account + "." + entry.service; }

std::string wincred_user_name(const VaultEntry& entry) { return entry.account; }

Result<std::u16string> utf8_to_utf16(const std::string& text) {
  auto wide = text::utf8_to_utf16(text);
  if (!wide) return error("the text is not valid UTF-8");
  return std::move(*wide);
}

Result<std::string> utf16_to_utf8(const std::u16string& text) {
  auto narrow = text::utf16_to_utf8(text);
  if (!narrow) return error("the text is not valid UTF-16");
  return std::move(*narrow);
}

Result<std::vector<std::uint8_t>> encode_wincred_blob(const std::string& secret) {
  auto wide = utf8_to_utf16(secret);
  if (!wide) return error("the secret is not valid UTF-8 text");
  size_t bytes = wide->size() * 2;
  if (bytes > WINCRED_MAX_BLOB_BYTES) {
    return error("the secret is too long for the credential vault (" + std::to_string(bytes) +
                 " bytes, at most " + std::to_string(WINCRED_MAX_BLOB_BYTES) + ")");
  }
  std::vector<std::uint8_t> blob;
  blob.reserve(bytes);
  for (char16_t u : *wide) {
    blob.push_back(static_cast<std::uint8_t>(u & 0xFF));
    blob.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return blob;
}

Result<std::string> decode_wincred_blob(const std::uint8_t* data, std::size_t size) {
  if (size % 2 != 0) return error("the stored secret has an odd number of bytes");
  std::u16string wide;
  wide.reserve(size / 2);
  for (size_t i = 0; i < size; i += 2) {
    wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  auto text = utf16_to_utf8(wide);
  if (!text) return error("the stored secret is not valid UTF-16 text");
  return text;
}

}  // namespace os
