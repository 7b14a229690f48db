#include "os/wincred_layout.h"
#include "utf8_append.h"

namespace os {

std::string wincred_target_name(const VaultEntry& entry) { return entry.account + "." + entry.service; }

std::string wincred_user_name(const VaultEntry& entry) { return entry.account; }

Result<std::u16string> utf8_to_utf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    char32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      len = 4;
    } else {
      return error("the text is not valid UTF-8");
    }
    if (i + len > n) return error("the text is not valid UTF-8");
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return error("the text is not valid UTF-8");
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return error("the text is not valid UTF-8");
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

Result<std::string> utf16_to_utf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
        return error("the text is not valid UTF-16");
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return error("the text is not valid UTF-16");
    }
    detail::append_utf8(out, cp);
  }
  return out;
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
