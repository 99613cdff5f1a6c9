// The pieces of the media path that need no media server: where a room goes, the mark that
// pictures carry, a server that cannot be reached, and what a command-line member measures.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <set>
#include <vector>

#include "camera.h"
#include "frame.h"
#include "janus_client.h"
#include "media_room.h"
#include "member_meter.h"
#include "stamp.h"

using namespace pelta::media;

TEST(MediaPathServers, RoomsSpreadOverServersAndEveryMemberMeetsOnTheSameOne) {
    // The spaces around the commas must be trimmed, because every chosen value is compared with
    // the bare addresses.
    const std::string servers = "http://a:1/janus, http://b:2/janus ,http://c:3/janus";
    std::set<std::string> used;
    for (int room = 1000; room < 1040; ++room) {
        const std::string chosen = chooseMediaServer(servers, "agora", std::to_string(room));
        // The same room always lands on the same server, whatever the order or spacing.
        EXPECT_EQ(chosen, chooseMediaServer("http://c:3/janus,http://a:1/janus,http://b:2/janus",
                                            "agora", std::to_string(room)));
        used.insert(chosen);
    }
    // Over 40 rooms, all three servers are used, so the choice spreads rooms out instead of always
    // picking one server.
    EXPECT_EQ(used,
              (std::set<std::string>{"http://a:1/janus", "http://b:2/janus", "http://c:3/janus"}));

    struct Case {
        const char* servers;
        const char* expected;
    } cases[] = {
        {"", ""},
        {" , ,", ""},
        {"http://only/janus", "http://only/janus"},
        {",http://only/janus,", "http://only/janus"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseMediaServer(c.servers, "ilive", "1013"), c.expected) << c.servers;
    }
}

TEST(MediaPathServers, VendorsNeverShareARoomAndNumbersStayExactInJson) {
    // The room numbers must differ per vendor, be nonzero, and stay below 2^52 so that a JSON
    // double holds them exactly; calling again must give the same number.
    for (const char* room : {"1013", "0", "010", "a-long-channel-name"}) {
        const uint64_t agora = mediaRoomNumber("agora", room);
        const uint64_t ilive = mediaRoomNumber("ilive", room);
        EXPECT_NE(agora, ilive) << room;
        for (uint64_t number : {agora, ilive}) {
            EXPECT_GT(number, 0u);
            EXPECT_LT(number, 1ull << 52) << "a JSON number keeps it exactly";
        }
        EXPECT_EQ(agora, mediaRoomNumber("agora", room));
    }
    // "10" and "010" give different numbers, so the room text is used as text and not as a numeric
    // value.
    EXPECT_NE(mediaRoomNumber("agora", "10"), mediaRoomNumber("agora", "010"));
}

TEST(MediaPathStamp, MarkSurvivesThePictureAndIsAbsentWithoutOne) {
    TestPattern pattern(640, 480, 7);
    I420Frame frame;
    pattern.render(frame, 3);
    uint32_t label = 0, time = 0;
    EXPECT_FALSE(readStamp(frame, &label, &time)) << "an unmarked picture reads as no mark";

    struct Case {
        uint32_t label, time;
    } cases[] = {{1, 0}, {2001, 123456789}, {0xFFFFFFFFu, 0x80000001u}, {0x55555555u, 0xAAAAAAAAu}};
    for (const Case& c : cases) {
        pattern.render(frame, 5);
        // The label is drawn before the stamp, and the stamp must still read back correctly on top
        // of it.
        drawLabel(frame, c.label);
        drawStamp(frame, c.label, c.time);
        ASSERT_TRUE(readStamp(frame, &label, &time)) << c.label;
        EXPECT_EQ(label, c.label);
        EXPECT_EQ(time, c.time);
    }

    // Blurring and noise of the kind a video codec leaves do not change the bits.
    pattern.render(frame, 9);
    drawStamp(frame, 4242, 987654);
    for (size_t i = 0; i < static_cast<size_t>(frame.width) * frame.height; ++i) {
        // The offset (i * 7919) % 41 - 20 is a repeatable noise in -20..+20; for example, i = 1
        // gives 7919 % 41 = 6, so the offset is -14.
        const int noisy = frame.y()[i] + static_cast<int>((i * 7919) % 41) - 20;
        // Clamping keeps the noisy value a valid byte near black and white.
        frame.y()[i] = static_cast<uint8_t>(std::clamp(noisy, 0, 255));
    }
    ASSERT_TRUE(readStamp(frame, &label, &time));
    EXPECT_EQ(label, 4242u);
    EXPECT_EQ(time, 987654u);

    I420Frame tiny;
    tiny.allocate(32, 24);
    drawStamp(tiny, 1, 1);  // too small for a mark: left alone, no crash
    EXPECT_FALSE(readStamp(tiny, &label, &time));
}

TEST(MediaPathStamp, LatencyWrapsAroundTheThirtyTwoBitClock) {
    const uint32_t now = wallClockMs();
    // The 50 ms tolerance absorbs scheduling delay between the two clock readings.
    EXPECT_NEAR(msSince(now - 120), 120, 50);
    EXPECT_LT(msSince(now + 10000), 0) << "a mark from the future is negative, not huge";
    // A numeric name gives its own number, while other names give values that are stable and, for
    // these two, distinct.
    EXPECT_EQ(labelOf("2001"), 2001u);
    EXPECT_EQ(labelOf("teacher"), labelOf("teacher"));
    EXPECT_NE(labelOf("teacher"), labelOf("student1"));
}

TEST(MediaPathJanus, UnreachableOrSilentServerFailsWithinItsTimeLimit) {
    // A port nobody listens on, and a port that accepts and never answers.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address has port 0, so the system picks a free port, and getsockname reads the chosen
    // port back.
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    socklen_t length = sizeof address;
    getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    const int silentPort = ntohs(address.sin_port);
    const int closed = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in free{};
    free.sin_family = AF_INET;
    free.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This socket is bound only to learn a free port and is then closed without listening, so
    // connecting to that port is refused.
    bind(closed, reinterpret_cast<sockaddr*>(&free), sizeof free);
    length = sizeof free;
    getsockname(closed, reinterpret_cast<sockaddr*>(&free), &length);
    const int closedPort = ntohs(free.sin_port);
    close(closed);

    for (int port : {closedPort, silentPort}) {
        JanusSession session;
        // The 3000 ms bound below equals the two 1500 ms limits together, so the test checks that
        // neither wait runs past its limit.
        session.setTimeouts(1500, 1500);
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(session.create("http://127.0.0.1:" + std::to_string(port) + "/janus", &error));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(error.empty());
        EXPECT_LT(took, std::chrono::milliseconds(3000)) << port << ": " << error;
    }
    close(silent);
}

namespace {
// Records the first join outcome under the mutex and wakes the waiting test; the member and
// room-lost callbacks are ignored.
struct JoinResult : MediaRoomListener {
    std::mutex mutex;
    std::condition_variable cv;
    int code = 0;
    std::string why;
    bool joined = false;
    void onRoomJoined(uint64_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        joined = true;
        cv.notify_all();
    }
    void onRoomJoinFailed(int c, const std::string& w) override {
        std::lock_guard<std::mutex> lock(mutex);
        code = c;
        why = w;
        cv.notify_all();
    }
    void onMemberJoined(const RoomMember&) override {}
    void onMemberVideo(const RoomMember&, bool) override {}
    void onMemberAudio(const RoomMember&, bool) override {}
    void onMemberFrame(const RoomMember&, I420Frame&) override {}
    void onMemberLeft(const RoomMember&) override {}
    void onRoomLost(const std::string&) override {}
};
}  // namespace

TEST(MediaPathRoom, JoinWithoutAReachableServerFailsAndLeavingIsImmediate) {
    struct Case {
        const char* servers;
        int code;
    } cases[] = {{"", kMediaNoServer}, {"http://127.0.0.1:9/janus", kMediaServerUnreachable}};
    for (const Case& c : cases) {
        JoinResult result;
        MediaRoom room(&result);
        MediaRoomConfig config;
        config.servers = c.servers;
        config.vendor = "agora";
        config.room = "1013";
        room.join(config);
        std::unique_lock<std::mutex> lock(result.mutex);
        // With a predicate, wait_for returns false only if six seconds pass with neither outcome
        // reported.
        ASSERT_TRUE(result.cv.wait_for(lock, std::chrono::seconds(6), [&] {
            return result.code != 0 || result.joined;
        })) << c.servers;
        EXPECT_EQ(result.code, c.code) << result.why;
        EXPECT_FALSE(result.joined);
        // The lock is released before leave so that any listener callback fired during leave can
        // take the mutex.
        lock.unlock();
        const auto start = std::chrono::steady_clock::now();
        room.leave();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
}

TEST(PeerMeter, DominantFrequencyOfTonesAndSilence) {
    const int rate = 48000;
    for (double hz : {220.0, 440.0, 880.0, 1000.0, 3000.0}) {
        std::vector<int16_t> samples(rate);
        for (size_t i = 0; i < samples.size(); ++i) {
            // A tone with a little noise and an offset, as a codec hands it back.
            samples[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * hz * i / rate) + 300 +
                                              static_cast<int>((i * 2654435761u) % 401) - 200);
        }
        EXPECT_NEAR(pelta::peer::dominantFrequency(samples.data(), samples.size(), rate), hz, 2.0)
            << hz;
    }
    std::vector<int16_t> quiet(rate, 0);
    // A tiny 20/0 alternation must report 0, so input this quiet counts as no tone.
    for (size_t i = 0; i < quiet.size(); i += 2) quiet[i] = 20;
    EXPECT_EQ(pelta::peer::dominantFrequency(quiet.data(), quiet.size(), rate), 0.0);
}

TEST(PeerMeter, ReportsCountFramesPerPeriodAndTheMedianLatency) {
    pelta::peer::MemberMeter meter;
    // Sorted, the five latencies are 10, 20, 30, 40, 50, giving a median of 30.
    for (int latency : {40, 10, 30, 20, 50}) meter.onFrame("2002", latency, 2002);
    meter.onFrame("2002", -1, -1);  // a picture without a readable mark still counts
    std::vector<int16_t> tone(4800);
    for (size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 500 * i / 48000.0));
    }
    meter.onSound("2002", tone.data(), tone.size(), 48000);
    // The six frames over 2.0 seconds give fps = 6 / 2.0 = 3.0; the frame with latency -1 raises
    // the count but not the median.
    auto reports = meter.take(2.0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(pelta::peer::formatReport(reports[0]),
              "uid=2002 frames=6 fps=3.0 latency_ms=30 level=124 tone_hz=500 picture_uid=2002");
    // After a take, the next period shows no new frames, reported as latency -1, level 0 and tone
    // 0, while the frame total and picture_uid carry over.
    reports = meter.take(1.0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(pelta::peer::formatReport(reports[0]),
              "uid=2002 frames=6 fps=0.0 latency_ms=-1 level=0 tone_hz=0 picture_uid=2002");
    meter.forget("2002");
    // After forget, the member is gone, so take returns no report for it.
    EXPECT_TRUE(meter.take(1.0).empty());
}
