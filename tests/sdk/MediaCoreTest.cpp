// The shared internals of the two engines: WAV files, levels, fitting pictures, scenario
// files and device lists.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "SdkTestSupport.h"
#include "audio.h"
#include "devices.h"
#include "frame.h"
#include "scenario.h"
#include "wav.h"

using namespace pelta::media;

// Writes one second of a 440 Hz tone at 16000 Hz mono, then checks the file both with the sox
// command-line tool and with WavReader, so the header must be readable outside this library too.
TEST(MediaCoreWav, WrittenFileIsReadBackAndBySox) {
    sdktest::TempDir dir;
    const std::string path = dir.file("tone.wav");
    std::vector<int16_t> samples(16000);
    for (size_t i = 0; i < samples.size(); ++i) {
        // An amplitude of 10000 keeps every sample well inside the int16 range, and the tone
        // starts at 0 for i = 0.
        samples[i] = static_cast<int16_t>(10000 * std::sin(2 * 3.14159265 * 440 * i / 16000.0));
    }
    WavWriter writer;
    ASSERT_TRUE(writer.open(path, 16000, 1));
    ASSERT_TRUE(writer.write(samples.data(), samples.size()));
    ASSERT_TRUE(writer.close());

    // These compare whole output strings, so any error text merged in by 2>&1 makes the test fail
    // instead of going unnoticed; for mono, soxi -s reports 16000 samples, matching the 16000
    // frames.
    EXPECT_EQ(sdktest::run("soxi -r " + path + " 2>&1"), "16000");
    EXPECT_EQ(sdktest::run("soxi -c " + path + " 2>&1"), "1");
    EXPECT_EQ(sdktest::run("soxi -s " + path + " 2>&1"), "16000");

    WavReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path, &error)) << error;
    EXPECT_EQ(reader.sampleRate(), 16000);
    EXPECT_EQ(reader.totalFrames(), 16000u);
    std::vector<int16_t> back(samples.size());
    // read returns how many samples it delivered, and asking for exactly as many as were written
    // must return all of them unchanged.
    ASSERT_EQ(reader.read(back.data(), back.size()), samples.size());
    EXPECT_EQ(back, samples);
}

TEST(MediaCoreWav, ReaderRefusesWhatIsNotPcmWave) {
    sdktest::TempDir dir;
    // The third case is built with an explicit length of 12 because its embedded zero bytes would
    // otherwise end the literal early; it is a RIFF/WAVE header with nothing after it.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "hello, this is not a sound file at all"},
        {"riff without data", std::string("RIFF\x04\0\0\0WAVE", 12)},
    };
    for (const Case& c : cases) {
        // The same path is reused, and the ofstream truncates it each round, so every case sees
        // only its own bytes.
        const std::string path = dir.file("bad.wav");
        std::ofstream(path, std::ios::binary) << c.bytes;
        WavReader reader;
        std::string error;
        EXPECT_FALSE(reader.open(path, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    WavReader reader;
    // A missing file is refused even when no error string is passed, so open must cope with a null
    // error pointer.
    EXPECT_FALSE(reader.open(dir.file("missing.wav"), nullptr));
}

TEST(MediaCoreAudio, LevelFollowsThePeak) {
    struct Case {
        std::vector<int16_t> samples;
        int expected;
    } cases[] = {
        {{0, 0, 0, 0}, 0}, {{0, 1, 0, -1}, 1}, {{0, 16384, -100}, 128},
        {{32767, 0}, 255}, {{-32768, 0}, 255},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(audioLevel(c.samples.data(), c.samples.size()), c.expected);
    }
}

TEST(MediaCoreFrame, FitModesPlaceThePicture) {
    // A white 8x4 picture into a 8x8 target.
    I420Frame white;
    white.allocate(8, 4);
    std::fill(white.y(), white.y() + 32, 235);
    // The Y plane holds the first 32 bytes (8x4), and filling from u() to the end sets both chroma
    // planes to neutral 128, so 235 in Y must come out as pure white.
    std::fill(white.u(), white.data.data() + white.byteSize(), 128);
    // Pixels start at 0x123456 so that any pixel drawFrame leaves untouched stays distinguishable
    // from black bars and white picture.
    std::vector<uint32_t> pixels(64, 0x123456);
    PixelTarget target{pixels.data(), 8, 8, 8, 16, 8, 0};

    // Fit keeps the 2:1 shape, so the picture is 8 wide and 4 high, centred with (8 - 4) / 2 = 2
    // rows of bar above it.
    drawFrame(white, target, 0, 0, 8, 8, FitMode::Fit, false);
    // Fit: black bars above and below, white band in the middle rows 2..5.
    for (int row = 0; row < 8; ++row) {
        const bool inside = row >= 2 && row < 6;
        EXPECT_EQ(pixels[static_cast<size_t>(row) * 8 + 3], inside ? 0xFFFFFFu : 0u)
            << "row " << row;
    }
    // Fill covers the whole target, cropping as needed, so every pixel is overwritten, including
    // the earlier bars.
    drawFrame(white, target, 0, 0, 8, 8, FitMode::Fill, false);
    for (uint32_t p : pixels) EXPECT_EQ(p, 0xFFFFFFu);
    // A rectangle partly outside the target is clipped, not written out of bounds.
    drawFrame(white, target, 6, 6, 8, 8, FitMode::Stretch, false);
    // The rectangle spans 6..13 both ways, so only its 2x2 corner falls inside, and pixel 63 is
    // that corner's bottom-right pixel (7,7).
    EXPECT_EQ(pixels[63], 0xFFFFFFu);
}

TEST(MediaCoreScenario, MalformedFileIsReportedAndIgnored) {
    sdktest::TempDir dir;
    // Scenario is a process-wide instance; a good scenario is loaded first so that each bad file
    // can be shown to leave it in place.
    Scenario& scenario = Scenario::instance();
    ASSERT_TRUE(scenario.loadText(R"({"version":"good one","members":[{"id":"a"}]})", "test"));

    const struct {
        const char* name;
        const char* text;
        const char* stderrHas;
    } cases[] = {
        {"not json", "{ this is not json", "malformed scenario"},
        {"wrong type", R"({"members": 3})", "members: expected an array"},
        {"slash in id", R"({"devices":{"cameras":[{"id":"/dev/video0"}]}})",
         "must not contain '/'"},
        {"bad camera", R"({"camera":{"width":0}})", "camera:"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("scenario.json");
        std::ofstream(path) << c.text;
        setenv("PELTA_SDK_SCENARIO", path.c_str(), 1);
        testing::internal::CaptureStderr();
        scenario.loadFromEnvironment();
        const std::string err = testing::internal::GetCapturedStderr();
        // The message must name both the file and the specific problem in it.
        EXPECT_NE(err.find(path), std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find(c.stderrHas), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(scenario.snapshot().version, "good one") << c.name;
    }
    // Removing the variable and clearing the scenario keeps this state from leaking into later
    // tests.
    unsetenv("PELTA_SDK_SCENARIO");
    scenario.clear();
}

TEST(MediaCoreScenario, AnswersAreUsedOnceInOrder) {
    Scenario& scenario = Scenario::instance();
    ASSERT_TRUE(scenario.loadText(
        R"({"answers":{"login":[{"code":6014,"text":"expired"},0],"logout":8008}})", "test"));
    EXPECT_EQ(scenario.nextAnswer("login").code, 6014);
    EXPECT_EQ(scenario.nextAnswer("login").code, 0);
    EXPECT_EQ(scenario.nextAnswer("login").code, 0);  // beyond the script: success
    EXPECT_EQ(scenario.nextAnswer("logout").code, 8008);
    // A name with no script at all also answers success.
    EXPECT_EQ(scenario.nextAnswer("join_room").code, 0);
    scenario.clear();
}

TEST(MediaCoreDevices, VirtualDevicesAlwaysListedWithoutSlashes) {
    // Clearing first makes the lists fall back to their built-in virtual devices.
    Scenario::instance().clear();
    for (DeviceKind kind : {DeviceKind::Camera, DeviceKind::Microphone, DeviceKind::Speaker}) {
        const std::vector<DeviceInfo> list = listDevices(kind);
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list.front().backend, DeviceBackend::Virtual);
        for (const DeviceInfo& d : list) {
            EXPECT_FALSE(d.id.empty());
            EXPECT_FALSE(d.name.empty());
            EXPECT_EQ(d.id.find('/'), std::string::npos) << d.id;
        }
    }
    // The virtual camera id uses a backslash, which the slash check above allows.
    EXPECT_NE(std::string(kVirtualCameraId).find('\\'), std::string::npos);
    ASSERT_TRUE(Scenario::instance().loadText(
        R"({"devices":{"cameras":[],"mics":[{"id":"m1","name":"Desk mic"}]}})", "test"));
    // Once a scenario names devices, its lists replace the defaults: an empty camera list yields
    // no cameras, and the virtual microphone disappears.
    EXPECT_TRUE(listDevices(DeviceKind::Camera).empty());
    ASSERT_EQ(listDevices(DeviceKind::Microphone).size(), 1u);
    // The optional is dereferenced directly because the list was just shown to hold exactly one
    // entry.
    EXPECT_EQ(findDevice(DeviceKind::Microphone, "m1")->name, "Desk mic");
    EXPECT_FALSE(findDevice(DeviceKind::Microphone, kVirtualMicId).has_value());
    Scenario::instance().clear();
}
