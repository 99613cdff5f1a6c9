/*
 * Wraps cJSON for parsing and printing, and turns arbitrary bytes into JSON string literals or
 * hexadecimal text. QuoteJsonBytes walks its input once: each well-formed UTF-8 sequence, as
 * judged by Utf8SequenceLength, is copied unchanged, and every other byte is escaped.
 * AddBytesString puts that text in as a raw item, so cJSON prints it without encoding it again.
 * The item readers return nullptr or false, never a default, when a key is missing or has the
 * wrong type.
 */
#include "json_util.h"

#include <cmath>
#include <cstdio>

namespace devserver {

JsonPtr ParseJson(std::string_view text) {
    return JsonPtr(cJSON_ParseWithLength(text.data(), text.size()));
}

std::string PrintJson(const cJSON* item) {
    std::string out;
    // When printing fails, the result stays an empty string.
    if (char* text = cJSON_PrintUnformatted(item)) {
        out = text;
        cJSON_free(text);
    }
    return out;
}

namespace {

// Length of the valid UTF-8 sequence starting at `s[i]`, or 0.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    size_t len;
    unsigned min;
    // Lead bytes C0, C1 and F5 to FF, and continuation bytes 80 to BF, fall through to the final
    // branch and are refused.
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    // The mask keeps the payload bits of the lead byte: 0x7F >> 2 is 0x1F for two bytes, 0x0F for
    // three and 0x07 for four.
    unsigned cp = lead & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // E0 80 80 decodes to 0, which is below 0x800, so the overlong form is refused. ED A0 80
    // decodes to 0xD800, a surrogate, and is refused too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::string QuoteJsonBytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    for (size_t i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80) {
            size_t len = Utf8SequenceLength(bytes, i);
            if (len > 0) {
                out.append(bytes.substr(i, len));
                i += len;
                continue;
            }
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string ToHex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void AddBytesString(cJSON* object, const char* key, std::string_view bytes) {
    // cJSON_CreateRaw stores the text verbatim, so the quoting done here is exactly what appears
    // in the printed output.
    cJSON_AddItemToObject(object, key, cJSON_CreateRaw(QuoteJsonBytes(bytes).c_str()));
}

const char* StringItem(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

bool IntegerItem(const cJSON* item, long long* value) {
    if (!cJSON_IsNumber(item)) return false;
    double v = item->valuedouble;
    // 9007199254740992 is 2^53. Above it, doubles no longer hold every integer. 1.5 fails the
    // floor test, and NaN or infinity fail isfinite.
    if (!std::isfinite(v) || std::floor(v) != v || std::fabs(v) > 9007199254740992.0) return false;
    *value = static_cast<long long>(v);
    return true;
}

JsonPtr ErrorAnswer(int code, const std::string& info) {
    JsonPtr answer(cJSON_CreateObject());
    cJSON_AddNumberToObject(answer.get(), "errorCode", code);
    cJSON_AddStringToObject(answer.get(), "errorInfo", info.c_str());
    return answer;
}

}  // namespace devserver
