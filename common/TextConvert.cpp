// Conversions between the "ANSI" character set (the locale's), UTF-8 and UTF-16.

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cerrno>
#include <mutex>

#include "Utils.h"

namespace {

// Guards g_charsetOverride, which SetAnsiCharsetForTesting writes and AnsiCharset reads, possibly
// from different threads.
std::mutex g_charsetMutex;
// Empty means no override is set, so AnsiCharset falls back to the locale's set.
std::string g_charsetOverride;

// Both spellings match in any case, so names such as "utf-8" from the locale or the test hook skip
// iconv.
bool IsUtf8Name(const std::string& charset) {
    return ::strcasecmp(charset.c_str(), "UTF-8") == 0 ||
           ::strcasecmp(charset.c_str(), "UTF8") == 0;
}

// The locale's character set as the environment (LC_ALL, LC_CTYPE, LANG) chooses it, looked up
// without changing the process's locale. The plain C/POSIX locale counts as UTF-8.
std::string LocaleCharset() {
    // The lambda runs only on the first call, so environment changes made after that call are
    // never seen.
    static const std::string charset = [] {
        // If the locale the environment names cannot be loaded, the set falls back to UTF-8
        // instead of failing.
        locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
        if (locale == static_cast<locale_t>(nullptr)) return std::string("UTF-8");
        const char* name = ::nl_langinfo_l(CODESET, locale);
        // The name is copied before freelocale because the returned pointer belongs to the locale
        // object.
        std::string result = name ? name : "";
        ::freelocale(locale);
        // "ANSI_X3.4-1968" is the name glibc reports for ASCII, so it is treated like the other
        // ASCII spellings.
        if (result.empty() || result == "ANSI_X3.4-1968" ||
            ::strcasecmp(result.c_str(), "ASCII") == 0 ||
            ::strcasecmp(result.c_str(), "US-ASCII") == 0)
            return std::string("UTF-8");
        return result;
    }();
    return charset;
}

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when invalid (overlong forms,
// surrogates and values above U+10FFFF are invalid).
size_t DecodeUtf8(const std::string& text, size_t i, char32_t& out) {
    // Bytes are read as unsigned so the masks and the 0x80 comparison work for bytes at or above
    // 0x80 where char is signed.
    const auto byte = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    size_t length;
    char32_t value;
    char32_t minimum;
    // The lead byte's high bits give the length (110xxxxx two, 1110xxxx three, 11110xxx four). A
    // continuation byte or 0xF8 to 0xFF as lead is invalid. minimum is the smallest value that
    // needs this length; anything below it is an overlong form.
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        value = b0 & 0x1F;
        minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        value = b0 & 0x0F;
        minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        value = b0 & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, so nothing past the end is read.
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return 0;
        // Example: C3 A9 starts with 0x03, then (0x03 << 6) | 0x29 gives 0xE9; that is at least
        // 0x80, so it is accepted with length 2.
        value = (value << 6) | (b & 0x3F);
    }
    // Example: C0 80 decodes to 0, below 0x80, so it is overlong; ED A0 80 decodes to 0xD800, a
    // surrogate.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    out = value;
    return length;
}

// Empty text is valid. The scan stops at the first bad sequence.
bool ValidUtf8(const std::string& text) {
    char32_t ignored;
    for (size_t i = 0; i < text.size();) {
        size_t n = DecodeUtf8(text, i, ignored);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Encodes one value with the shortest form, e.g. 0xE9 becomes C3 A9. Callers pass only values that
// DecodeUtf8 produced, or U+FFFD.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Owns one iconv descriptor and closes it in the destructor. Copying is deleted so it is never
// closed twice. A failed iconv_open leaves (iconv_t)-1, which valid() detects.
class Iconv {
public:
    Iconv(const std::string& to, const std::string& from)
        : m_cd(::iconv_open(to.c_str(), from.c_str())) {}
    ~Iconv() {
        if (valid()) ::iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Strict conversion of the whole input: false on any invalid or unencodable character.
    bool convert(const std::string& in, std::string& out) {
        out.clear();
        if (!valid()) return false;
        ::iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        // The output area starts at four bytes per input byte plus slack. E2BIG doubles it and the
        // whole conversion is redone.
        std::string buffer(in.size() * 4 + 16, '\0');
        for (;;) {
            char* dst = buffer.data();
            size_t dstLeft = buffer.size();
            char* srcCursor = src;
            // Each attempt restarts from the input's beginning with fresh cursors, because a grown
            // buffer discards the partial output.
            size_t srcCursorLeft = srcLeft;
            ::iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
            // Any error other than E2BIG, such as an invalid or truncated input sequence, fails
            // the whole conversion.
            size_t rc = ::iconv(m_cd, &srcCursor, &srcCursorLeft, &dst, &dstLeft);
            if (rc == static_cast<size_t>(-1) && errno == E2BIG) {
                buffer.resize(buffer.size() * 2);
                continue;
            }
            if (rc == static_cast<size_t>(-1)) return false;
            // A conversion that substituted characters reports them as irreversible.
            if (rc != 0) return false;
            // This flush call writes any closing shift sequence that a stateful target needs, into
            // the space left.
            if (::iconv(m_cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1))
                return false;
            // buffer.size() - dstLeft is the number of bytes iconv wrote.
            out.assign(buffer.data(), buffer.size() - dstLeft);
            return true;
        }
    }

private:
    iconv_t m_cd;
};

}  // namespace

// The override is read under the lock. The locale lookup runs outside it, since LocaleCharset's
// static initialisation is already thread-safe.
std::string AnsiCharset() {
    {
        std::lock_guard<std::mutex> lock(g_charsetMutex);
        if (!g_charsetOverride.empty()) return g_charsetOverride;
    }
    return LocaleCharset();
}

void SetAnsiCharsetForTesting(const std::string& charset) {
    std::lock_guard<std::mutex> lock(g_charsetMutex);
    g_charsetOverride = charset;
}

std::string AnsiToUtf8(const std::string& text) {
    const std::string charset = AnsiCharset();
    // Empty input also gives empty text, the same result as a failure.
    if (IsUtf8Name(charset)) return ValidUtf8(text) ? text : std::string();
    std::string out;
    // Each call opens a new descriptor. An unknown charset name leaves it invalid, so the result
    // is empty.
    Iconv converter("UTF-8", charset);
    return converter.convert(text, out) ? out : std::string();
}

std::string Utf8ToAnsi(const std::string& text) {
    // The input is validated before the charset check, so UTF-8 and iconv targets reject the same
    // input.
    if (!ValidUtf8(text)) return {};
    const std::string charset = AnsiCharset();
    if (IsUtf8Name(charset)) return text;
    std::string out;
    Iconv converter(charset, "UTF-8");
    return converter.convert(text, out) ? out : std::string();
}

std::u16string AnsiToWide(const std::string& text) {
    // The loop relies on AnsiToUtf8 returning valid UTF-8, so DecodeUtf8 always advances i.
    const std::string utf8 = AnsiToUtf8(text);
    if (utf8.empty()) return {};
    std::u16string out;
    char32_t c;
    for (size_t i = 0; i < utf8.size();) {
        i += DecodeUtf8(utf8, i, c);
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            // Example: U+1F600 becomes 0xF600, so the high unit is 0xD800 | 0x3D = 0xD83D and the
            // low unit is 0xDC00 | 0x200 = 0xDE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
        }
    }
    return out;
}

std::string CommandUtf8ToAnsi(const std::string& text) {
    const std::string charset = AnsiCharset();
    const bool utf8 = IsUtf8Name(charset);
    // Converting one character at a time means an unencodable character costs only itself, unlike
    // Utf8ToAnsi, which drops the whole text.
    Iconv converter(utf8 ? "UTF-8" : charset, "UTF-8");
    std::string out;
    std::string one;
    std::string encoded;
    char32_t c;
    for (size_t i = 0; i < text.size();) {
        size_t n = DecodeUtf8(text, i, c);
        if (n == 0) {
            // Example: "a\xFFb" gives "a", U+FFFD, "b"; in a set without U+FFFD this becomes
            // "a?b".
            c = 0xFFFD;  // each invalid byte becomes one replacement character
            n = 1;
        }
        i += n;
        if (c == 0) break;  // the text ends at the first zero
        one.clear();
        AppendUtf8(one, c);
        if (utf8) {
            out += one;
        } else if (converter.convert(one, encoded)) {
            out += encoded;
        } else {
            out.push_back('?');
        }
    }
    return out;
}
