// A relayed stream's health: the levels users read on /diagnostics for the
// streams they play, the rates read from the counters, and the line said
// at the end.
#include "relay/health.h"
#include "relay/relay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace webcam;

namespace {

// A camera's stream a moment after its last frame: 30 frames a second for
// a while, all handed on.
Figures Live()
{
    // The healthy baseline that each case of LevelsMeanWhatTheySay edits. recentReceived 90 at 30
    // frames a second covers the last 3 s, the span the all-dropped case's message names.
    Figures f;
    f.topic = "/camera/image_raw";
    f.received = f.handedOn = 900;
    f.rate = f.handedRate = 30;
    // sinceLast of 0.02 s is far under quietAfter, so the baseline shows no silence.
    f.sinceLast = 0.02;
    f.age = 0.01;
    f.recentReceived = 90;
    f.link.publisher = "/camera";
    f.link.host = "robot";
    f.link.link = Link::Linked;
    f.link.quietAfter = 1.0;
    return f;
}

}  // namespace

// Each case names a situation, edits the baseline figures or the expectations, and gives the level
// Judge must return and a fragment its message must contain.
TEST(Health, LevelsMeanWhatTheySay)
{
    const struct {
        const char *name;
        std::function<void(Figures &, Expect &)> make;
        Level level;
        const char *says;
    } cases[] = {
        {"a live camera", [](Figures &, Expect &) {}, kOk, "30.0 frames a second"},
        // Stamps are reported, not judged: a bag at -r 0.25 an hour old, a
        // driver that stamps once, a clock from a paused /clock.
        {"a bag at -r 0.25, recorded an hour ago",
         [](Figures &f, Expect &) { f.rate = 7.5, f.sinceLast = 0.13, f.age = 3600; }, kOk, "7.5 frames"},
        {"a driver that stamps once", [](Figures &f, Expect &) { f.age = 86400 * 365; }, kOk, nullptr},
        {"not stamped", [](Figures &f, Expect &) { f.age = std::nan(""); }, kOk, nullptr},
        {"a stamp from the future", [](Figures &f, Expect &) { f.age = -30; }, kOk, nullptr},
        {"a frame a second, 3 s after the last", [](Figures &f, Expect &) {
             // Three seconds without a frame stays under the raised quietAfter of 5, and the case
             // expects kOk. The paused bag below, at 3.04 s against the baseline's 1.0, expects a
             // warning.
             f.rate = 1, f.sinceLast = 3, f.link.quietAfter = 5;
         }, kOk, nullptr},
        {"a paused bag", [](Figures &f, Expect &) { f.sinceLast = 3.04, f.link.link = Link::Quiet; }, kWarn,
         "no frame for 3.0 s; the publisher is up and sends nothing"},
        {"a cut seen", [](Figures &f, Expect &) { f.sinceLast = 2, f.link.link = Link::CutSeen; }, kWarn,
         "its link was cut"},
        {"linked anew", [](Figures &f, Expect &) { f.sinceLast = 4, f.link.link = Link::Relinking; }, kWarn,
         "linked to it anew"},
        {"the camera's process gone",
         [](Figures &f, Expect &) {
             // The comma operators chain the assignments into one statement. why is quoted in
             // parentheses after the publisher's state, as the expected text shows.
             f.sinceLast = 4.2, f.link.link = Link::Gone, f.link.why = "its process has ended: Connection refused";
         },
         kError, "no frame for 4.2 s; the publisher is gone (its process has ended: Connection refused)"},
        {"a frame since it was found gone (a new publisher)",
         [](Figures &f, Expect &) { f.sinceLast = 0.1, f.link.link = Link::Gone; }, kOk, nullptr},
        {"gone, another publisher listed",
         [](Figures &f, Expect &) {
             // The link is Quiet rather than Gone, and its why names the publisher now listed. The
             // expected result is a warning that carries the why, not the error given for Gone.
             f.sinceLast = 2, f.link.link = Link::Quiet;
             f.link.why = "/play_1 is gone; /play_2 publishes the topic now";
         },
         kWarn, "no frame for 2.0 s; /play_1 is gone; /play_2 publishes"},
        {"its host cut off", [](Figures &f, Expect &) { f.sinceLast = 4.2, f.link.link = Link::NoAnswer; }, kError,
         "no frame for 4.2 s; the publisher's host does not answer"},
        {"a publisher that never sent and is gone",
         [](Figures &f, Expect &) { f.received = 0, f.sinceLast = -1, f.link.link = Link::Gone; }, kError,
         "no frame yet; the publisher is gone"},
        {"nothing yet", [](Figures &f, Expect &) { f = Figures(); }, kWarn, "no frame yet: no publisher"},
        {"every frame of the last seconds corrupt",
         [](Figures &f, Expect &) { f.recentDropped = 90, f.dropped[int(Drop::Decode)] = 90; }, kError,
         "every frame of the last 3 s was dropped (does not decode)"},
        {"some corrupt", [](Figures &f, Expect &) { f.recentDropped = 3, f.dropped[int(Drop::Decode)] = 3; }, kOk,
         nullptr},
        {"held after a cut, some shown", [](Figures &f, Expect &) { f.recentHeld = 12; }, kWarn, "holding frames"},
        {"held after a cut, none shown yet",
         [](Figures &f, Expect &) { f.recentHeld = 90, f.dropped[int(Drop::Held)] = 90; }, kWarn, "holding frames"},
        {"a thin link",
         [](Figures &f, Expect &) { f.link.thin = true, f.link.thinReceived = 11, f.link.thinSent = 30; }, kWarn,
         "a thin link: 11.0 of 30 frames a second arrive"},
        {"slower than expected", [](Figures &f, Expect &e) { e.rate = 30, f.rate = 20; }, kWarn,
         "20.0 frames a second, 30.0 expected"},
        {"within the tolerance", [](Figures &f, Expect &e) { e.rate = 30, e.tolerance = 0.05, f.rate = 28.6; }, kOk,
         nullptr},
        {"older than allowed", [](Figures &f, Expect &e) { e.maxAge = 0.5, f.age = 2; }, kWarn,
         "frames 2.00 s old, at most 0.50 s allowed"},
        {"two warnings", [](Figures &f, Expect &e) { e.maxAge = 0.5, f.age = 2, f.recentHeld = 1; }, kWarn,
         "holding frames that its link held through a cut; frames 2.00"},
    };
    // Each case starts from a fresh Live() and a default Expect, so no case's edits carry into the
    // next.
    for (const auto &c : cases) {
        Figures f = Live();
        Expect e;
        c.make(f, e);
        // Judge gets the figures and the expectations together; the expectations' rate, tolerance
        // and maxAge only matter in the cases that set them.
        const Verdict v = Judge(f, e);
        EXPECT_EQ(v.level, c.level) << c.name << ": " << v.message;
        // A nullptr in says checks only the level.
        if (c.says) {
            EXPECT_NE(v.message.find(c.says), std::string::npos) << c.name << ": " << v.message;
        }
    }
}

// Rates over the last few seconds, on the clock given: a stream of 30
// frames a second read once a second, then three seconds of corrupt frames.
TEST(Health, RatesAndTheLastSecondsFromTheCounters)
{
    // The test bumps Counters frame by frame, and Sampler turns them into Figures. The clock
    // passed to read is the test's own t, so the rates do not depend on real time.
    Counters c;
    Sampler s;
    Figures f;
    // t starts at 100 s, and each frame moves it on by 1/30 s.
    double t = 100;
    // run feeds 30 × seconds frames, each 1000 bytes and taking 2,000,000 ns to relay. It reads
    // the sampler after every 30th frame, 0.01 s after that frame's arrival.
    auto run = [&](int seconds, bool corrupt) {
        for (int n = 0; n < 30 * seconds; n++) {
            t += 1.0 / 30;
            c.received++, c.bytes += 1000, c.relayed++, c.relayNs += 2000000;
            // A corrupt frame is counted as a Decode drop instead of being handed on. void(...)
            // gives both branches of the conditional the same type.
            corrupt ? c.drop(Drop::Decode) : void(c.handedOn++);
            c.lastArrival = t;
            if (n % 30 == 29)
                f = s.read(c, t + 0.01);
        }
    };
    // Eight healthy seconds, so the sampler has had many reads to work from.
    run(8, false);
    EXPECT_NEAR(f.rate, 30, 0.1);
    EXPECT_NEAR(f.handedRate, 30, 0.1);
    // 30 frames × 1000 bytes × 8 bits = 240,000 bits a second, which is 0.24 Mbit/s.
    EXPECT_NEAR(f.mbits, 0.24, 0.001);
    // 2,000,000 ns per frame is 2.0 ms.
    EXPECT_NEAR(f.relayMs, 2.0, 1e-9);
    // The read came 0.01 s after the last arrival.
    EXPECT_NEAR(f.sinceLast, 0.01, 1e-9);
    EXPECT_EQ(f.recentDropped, 0u);
    EXPECT_EQ(Judge(f, {}).level, kOk);
    // Three seconds of corrupt frames fill the recent window, so every recent frame counts as
    // dropped and the verdict is kError.
    run(3, true);
    EXPECT_EQ(f.recentDropped, f.recentReceived);
    EXPECT_EQ(Judge(f, {}).level, kError) << Judge(f, {}).message;
    // One clean second brings the level back to kOk.
    run(1, false);
    EXPECT_EQ(Judge(f, {}).level, kOk);
    // Read a second later with nothing more: no frame for that long.
    f = s.read(c, t + 1.0);
    // No frame arrived since, so sinceLast is the full second.
    EXPECT_NEAR(f.sinceLast, 1.0, 1e-9);
    f.topic = "/camera/image_raw";
    // 8 + 3 + 1 = 12 s at 30 frames a second gives 360 received; the 90 corrupt frames leave 270
    // handed on.
    EXPECT_EQ(Summary(f), "/camera/image_raw: 360 received, 270 handed on, 90 dropped (does not decode), 0 lost "
                          "before the relay");
    // One TooLarge drop on top makes 91 dropped, and the summary then splits the total by reason.
    c.drop(Drop::TooLarge);
    f = s.read(c, t + 1.0);
    f.topic = "/t";
    EXPECT_EQ(Summary(f), "/t: 360 received, 270 handed on, 91 dropped (does not decode: 90, too large: 1), 0 lost "
                          "before the relay");
}

// What the relay says of a frame it drops is counted under its reason.
TEST(Health, DroppedFramesCountUnderTheirReason)
{
    // junk is 100 identical bytes. jpegStart holds only a JPEG's opening bytes, as the case name
    // says.
    const std::vector<uint8_t> junk(100, 0x42), jpegStart = {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10};
    std::vector<uint8_t> raw(16 * 16 * 3);
    // The sink gives the relay a plain Mat of the rows, columns and type it asks for.
    const auto sink = [](int r, int k, int t) { return cv::Mat(r, k, t); };
    // raw is 16 × 16 bgr8 with a step of 48, so 768 bytes. RelayRaw's arguments run rows, columns,
    // step, big-endian flag, data, size, options, sink. The case claiming 32 rows needs 1536 bytes
    // and must be Malformed.
    const struct {
        const char *name;
        Relayed out;
        Drop drop;
    } cases[] = {
        {"bytes that are no picture", RelayCompressed("jpeg", junk.data(), junk.size(), {}, sink), Drop::Decode},
        {"a JPEG cut after its start", RelayCompressed("jpeg", jpegStart.data(), jpegStart.size(), {}, sink),
         Drop::Decode},
        {"an encoding not taken", RelayRaw("xyz8", 16, 16, 48, false, raw.data(), raw.size(), {}, sink),
         Drop::Malformed},
        {"no pixels", RelayRaw("bgr8", 0, 16, 48, false, raw.data(), raw.size(), {}, sink), Drop::Malformed},
        {"shorter than its size", RelayRaw("bgr8", 32, 16, 48, false, raw.data(), raw.size(), {}, sink),
         Drop::Malformed},
        {"wider than the relay takes", RelayRaw("bgr8", 1, 1u << 30, 48, false, raw.data(), raw.size(), {}, sink),
         Drop::TooLarge},
        {"whole", RelayRaw("bgr8", 16, 16, 48, false, raw.data(), raw.size(), {}, sink), Drop::None},
    };
    // The relay's why is printed when the reason differs.
    for (const auto &c : cases)
        EXPECT_EQ(int(c.out.drop), int(c.drop)) << c.name << ": " << c.out.why;
}
