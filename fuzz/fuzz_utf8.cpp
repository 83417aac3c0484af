// Fuzzes the wide program's text conversion: any bytes, decoded to UTF-16
// and encoded again, come back byte for byte, and the only lone surrogates
// the decoding makes are the escapes U+DC80..U+DCFF.

#include <cstdint>
#include <cstdlib>

#include "platform/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::u16string text = decodeUtf8(bytes);
  if (encodeUtf8(text) != bytes) std::abort();
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      bool paired = i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
      if (!paired) std::abort();
      ++i;
    } else if (low && (unit < 0xDC80 || unit > 0xDCFF)) {
      std::abort();
    }
  }
  return 0;
}
