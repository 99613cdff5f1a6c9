// The engine's parameter interface for the span of one operation, and the 512-byte formatting
// of parameter texts.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "agora_rtc_sdk.h"

class AgoraParameters {
public:
    // The result of a parameter operation when no parameter interface could be obtained.
    static constexpr int kNoInterface = -7;
    // Parameter texts are formatted into an area of this size (at most 511 characters).
    static constexpr size_t kTextArea = 512;

    explicit AgoraParameters(agora::rtc::IRtcEngine* engine) {
        void* inter = nullptr;
        if (engine &&
            engine->queryInterface(agora::rtc::AGORA_IID_RTC_ENGINE_PARAMETER, &inter) == 0) {
            m_Parameters = static_cast<agora::rtc::IRtcEngineParameter*>(inter);
        }
    }
    ~AgoraParameters() {
        if (m_Parameters) m_Parameters->release();
    }
    AgoraParameters(const AgoraParameters&) = delete;
    AgoraParameters& operator=(const AgoraParameters&) = delete;

    explicit operator bool() const { return m_Parameters != nullptr; }
    agora::rtc::IRtcEngineParameter* operator->() const { return m_Parameters; }

    // Formats into `area`; false when the text did not fit (the area then holds nothing).
    static bool Format(char (&area)[kTextArea], const char* format, ...)
        __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(area, kTextArea, format, args);
        va_end(args);
        if (n < 0 || static_cast<size_t>(n) >= kTextArea) {
            area[0] = '\0';
            return false;
        }
        return true;
    }

    // setParameters with a formatted JSON text: the engine's result, kNoInterface without an
    // interface, or -ERR_INVALID_ARGUMENT when the text does not fit its area.
    int SetParameters(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!m_Parameters) return kNoInterface;
        char area[kTextArea];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(area, kTextArea, format, args);
        va_end(args);
        if (n < 0 || static_cast<size_t>(n) >= kTextArea) {
            return -agora::rtc::ERR_INVALID_ARGUMENT;
        }
        return m_Parameters->setParameters(area);
    }

private:
    agora::rtc::IRtcEngineParameter* m_Parameters = nullptr;
};
