// Percent-decoding and the small text forms that page commands use.

#include <cstdint>
#include <cstring>
#include <limits>

#include "Utils.h"

namespace {

// Returns the digit's value 0 to 15, or -1 for any other character, so callers can test validity
// with one sign check.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ParseRect adds x + w in 64 bits and clamps the sum here, so it cannot wrap.
int32_t Saturate(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Leading blanks, an optional sign and decimal digits, like atoi, but saturating at the int32
// range instead of overflowing. Anything else ends the number; no digits give 0.
int32_t ParseInt(const std::string& text, size_t begin, size_t end) {
    // end may be npos when no separator follows; it is clamped so the number runs to the end of
    // the text.
    if (end > text.size()) end = text.size();
    size_t i = begin;
    while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at 2^32 keeps value * 10 inside int64 for any number of digits. Example:
        // "-99999999999" is capped, negated and saturates to -2147483648.
        if (value > int64_t{1} << 32) value = int64_t{1} << 32;  // far beyond int32 already
    }
    return Saturate(negative ? -value : value);
}

}  // namespace

bool UrlDecode(const char* text, char* area, size_t areaSize) {
    // A null or zero-sized area fails without writing anything; null text leaves the area empty.
    if (area == nullptr || areaSize == 0) return false;
    area[0] = '\0';
    if (text == nullptr) return false;
    const size_t length = std::strlen(text);
    size_t out = 0;
    for (size_t i = 0; i < length;) {
        int byte = -1;
        // i + 2 < length ensures both digit positions exist. The low digit is looked at only when
        // the high one is valid.
        if (text[i] == '%' && i + 2 < length) {
            int high = HexValue(text[i + 1]);
            int low = high < 0 ? -1 : HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) byte = high * 16 + low;
        }
        // Checked before every output byte, so one slot always remains for the terminator.
        // Example: with areaSize 4, three decoded bytes fit and a fourth clears the area and
        // fails.
        if (out + 1 >= areaSize) {  // no room for this byte and the terminator
            area[0] = '\0';
            return false;
        }
        if (byte >= 0) {
            area[out++] = static_cast<char>(byte);
            i += 3;
        } else {
            area[out++] = text[i++];  // also a "%" without two hex digits: kept as it is
        }
    }
    area[out] = '\0';
    return true;
}

// Example: "%41%4" gives "A%4", because the last "%" has fewer than two characters after it.
std::string UrlDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = HexValue(text[i + 1]);
            int low = high < 0 ? -1 : HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i++]);
    }
    return out;
}

Rect ParseRect(const std::string& text) {
    Rect rect;
    // "Rect(" may appear anywhere; the text before it is ignored. Text that is just "Rect(" gives
    // zeros.
    size_t at = text.find("Rect(");
    if (at == std::string::npos || text.size() <= 5) return rect;
    int32_t values[4] = {0, 0, 0, 0};
    size_t pos = at + 5;
    // A ")" or the end of the text stops early, and later numbers stay zero. Example:
    // "Rect(10,20,30)" gives 10, 20, 30, 0, so the result is {10, 20, 40, 20}. Numbers after the
    // fourth are ignored.
    for (int field = 0; field < 4 && pos <= text.size(); ++field) {
        size_t end = text.find_first_of(",)", pos);
        values[field] = ParseInt(text, pos, end);
        if (end == std::string::npos || text[end] == ')') break;
        pos = end + 1;
    }
    rect.left = values[0];
    rect.top = values[1];
    // Sums are taken in 64 bits: x = 2147483647 with w = 1 saturates right to 2147483647.
    rect.right = Saturate(int64_t{values[0]} + values[2]);
    rect.bottom = Saturate(int64_t{values[1]} + values[3]);
    return rect;
}

Size ParseSize(const std::string& text) {
    Size size;
    size_t at = text.find("Size(");
    if (at == std::string::npos) return size;
    size_t begin = at + 5;
    // Example: "Size(640,480)" gives {640, 480}, and "Size(640" gives zeros. If there is no ")"
    // after the comma, the height runs to the end of the text.
    size_t comma = text.find(',', begin);
    if (comma == std::string::npos) return size;
    size_t close = text.find(')', comma + 1);
    size.width = ParseInt(text, begin, comma);
    size.height = ParseInt(text, comma + 1, close);
    return size;
}

std::string ExtractUrl(const std::string& text) {
    size_t at = text.find("http://");
    if (at == std::string::npos) at = text.find("https://");
    return at == std::string::npos ? std::string() : text.substr(at);
}

// find returns npos when "Size(" is absent, and substr then keeps the whole text.
std::string TextBeforeSize(const std::string& text) {
    return text.substr(0, text.find("Size("));
}

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    // The search resumes after each match, so matches never overlap. Example: "aaa" with "aa"
    // replaced by "b" gives "ba".
    for (size_t at; (at = text.find(from, pos)) != std::string::npos; pos = at + from.size()) {
        out.append(text, pos, at - pos);
        out.append(to);
    }
    out.append(text, pos, std::string::npos);
    return out;
}
