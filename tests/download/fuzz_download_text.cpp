// Stamp parsing, name folding and the scheme strip over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "download/config_rules.h"
#include "base/file_stamps.h"
#include "base/support_formats.h"
#include "download/vietnamese_fold.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::wstring text;
    // Input bytes become little-endian UTF-16 characters, and an odd last byte is dropped.
    for (size_t i = 0; i + 1 < size; i += 2)
        text += static_cast<wchar_t>(data[i] | (data[i + 1] << 8));

    uint64_t t = 0;
    if (ParseFileStamp(text, t)) {
        uint64_t again = 0;
        // A stamp that parses must format and parse back to the same value. Within the signed
        // 64-bit range, it must also compare equal to its own text.
        if (!ParseFileStamp(FormatFileStamp(t), again) || again != t)
            std::abort();
        if (t <= 0x7FFFFFFFFFFFFFFFull && !CompareFileStamps(text, FormatFileStamp(t)))
            std::abort();
    }
    const size_t half = text.size() / 2;
    // This call only checks for crashes; its result is ignored.
    CompareFileStamps(text.substr(0, half), text.substr(half));

    if (StripVietnameseMarks(text).size() != text.size())
        std::abort();
    const std::wstring stripped = StripHttpScheme(text);
    if (stripped.size() != text.size() && stripped.size() + 7 != text.size())
        std::abort();
    uint32_t length = 0;
    // An accepted length must also parse from its own decimal form.
    if (ParseContentLength(text, length) && !ParseContentLength(std::to_wstring(length), length))
        std::abort();
    return 0;
}
