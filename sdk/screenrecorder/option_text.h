// Reading the small XML-like option texts the library is configured with, such as
// `<AudioCap> <channel val="1" /> <samplerate  val="48000" /> </AudioCap>`.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace screenrecorder {

// The val attribute of the first element named `element`, or nothing.
inline std::optional<std::string> OptionValue(std::string_view text, std::string_view element) {
    size_t from = 0;
    while (true) {
        size_t open = text.find('<', from);
        if (open == std::string_view::npos) return std::nullopt;
        size_t nameStart = open + 1;
        size_t nameEnd = nameStart;
        while (nameEnd < text.size() && text[nameEnd] != ' ' && text[nameEnd] != '\t' &&
               text[nameEnd] != '/' && text[nameEnd] != '>')
            ++nameEnd;
        size_t close = text.find('>', nameEnd);
        if (close == std::string_view::npos) return std::nullopt;
        if (text.substr(nameStart, nameEnd - nameStart) == element) {
            std::string_view attrs = text.substr(nameEnd, close - nameEnd);
            size_t at = attrs.find("val");
            while (at != std::string_view::npos) {
                size_t eq = at + 3;
                while (eq < attrs.size() && attrs[eq] == ' ') ++eq;
                if (eq < attrs.size() && attrs[eq] == '=') {
                    size_t quote = attrs.find('"', eq);
                    if (quote == std::string_view::npos) return std::nullopt;
                    size_t endQuote = attrs.find('"', quote + 1);
                    if (endQuote == std::string_view::npos) return std::nullopt;
                    return std::string(attrs.substr(quote + 1, endQuote - quote - 1));
                }
                at = attrs.find("val", at + 3);
            }
            return std::nullopt;
        }
        from = close + 1;
    }
}

// The value as an integer ("0x" prefix allowed), or `fallback` when absent or not a number.
inline long long OptionNumber(std::string_view text, std::string_view element, long long fallback) {
    auto value = OptionValue(text, element);
    if (!value || value->empty()) return fallback;
    char* end = nullptr;
    long long n = std::strtoll(value->c_str(), &end, 0);
    if (end == value->c_str() || *end != '\0') return fallback;
    return n;
}

}  // namespace screenrecorder
