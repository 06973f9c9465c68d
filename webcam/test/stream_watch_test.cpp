// The relay's watch on a stream, fed the arrivals of simulated cameras,
// bags and links, with the relay's own part played here: while the stream
// is quiet it probes four times a second and sees a cut when the link is
// down.
#include "relay/stream_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using webcam::StreamWatch;

namespace {

struct Arrival {
    double at, stamp;
    uint32_t seq;
    bool held = false;  // by a cut link
};

// n frames; frame i arrives at at(i) stamped stamp(i).
std::vector<Arrival> Stream(int n, std::function<double(int)> at, std::function<double(int)> stamp)
{
    std::vector<Arrival> out;
    for (int i = 0; i < n; i++)
        out.push_back({at(i), stamp(i), uint32_t(i)});
    return out;
}

// A camera at rate for seconds, stamped by its own clock (offset from
// ours); frames sent while the link is down in [cutFrom, cutTo) arrive at
// cutTo + 0.05 s (what TCP held), the others after delay(sent).
std::vector<Arrival> Camera(double rate, double seconds, std::function<double(double)> delay, double cutFrom = -1,
                            double cutTo = -1, double offset = 0)
{
    std::vector<Arrival> out;
    for (uint32_t n = 0; n < rate * seconds; n++) {
        const double sent = n / rate;
        const bool held = sent >= cutFrom && sent < cutTo;
        double at = held ? cutTo + 0.05 : sent + delay(sent);
        if (!out.empty())
            at = std::max(at, out.back().at + 1e-4);
        out.push_back({at, sent + offset + 1000, n, held});
    }
    return out;
}

// The frames shown (their indices) to a relay whose probes fail in
// [cutFrom, cutTo); with relink, it links anew at the first probe that
// answers after one failed: frames from then on come over that link, and
// what the old one held is gone with it.
std::vector<int> Shown(const std::vector<Arrival> &arrivals, double cutFrom = -1, double cutTo = -1,
                       bool relink = false)
{
    StreamWatch watch;
    std::vector<int> shown;
    double probe = 0;
    bool failed = false;
    uint64_t link = 1;
    for (size_t i = 0; i < arrivals.size(); i++) {
        for (; probe < arrivals[i].at; probe += 0.25) {
            if (!watch.quiet(probe))
                continue;
            if (probe >= cutFrom && probe < cutTo) {
                watch.cut(probe);
                failed = true;
            } else if (failed && relink) {
                watch.cut(probe);
                failed = false;
                link++;
            }
        }
        if (link > 1 && arrivals[i].held)
            continue;
        if (watch.arrived(arrivals[i].at, arrivals[i].stamp, arrivals[i].seq, link))
            shown.push_back(int(i));
    }
    return shown;
}

double Steady(double) { return 0.02; }

}  // namespace

TEST(StreamWatch, ShowsEveryFrameOfAStreamNoCutWasSeenIn)
{
    // A bag of 10 frames a second played at rate: frame i arrives at i / (10 rate).
    const auto bag = [](double rate, double pauseAt = 1e9, double pause = 0) {
        return Stream(100, [=](int i) { return i / (10 * rate) + (i >= pauseAt ? pause : 0); },
                      [](int i) { return 1e6 + i / 10.0; });
    };
    const struct {
        const char *name;
        std::vector<Arrival> arrivals;
    } cases[] = {
        {"a live camera", Camera(30, 20, Steady)},
        {"a driver that stamps once", Stream(60, [](int i) { return i / 5.0; }, [](int) { return 1e6; })},
        {"zero stamps", Stream(60, [](int i) { return i / 5.0; }, [](int) { return 0.0; })},
        {"a bag at -r 0.1", bag(0.1)},
        {"a bag at -r 0.25", bag(0.25)},
        {"a bag at -r 0.5", bag(0.5)},
        {"a bag at -r 1", bag(1)},
        {"a bag at -r 2", bag(2)},
        {"a bag paused for 8 s", bag(1, 50, 8)},
        {"a bag at -r 3 paused for 8 s", bag(3, 50, 8)},
        {"a camera's clock an hour behind", Camera(30, 10, Steady, -1, -1, -3600)},
        {"a camera's clock an hour ahead", Camera(30, 10, Steady, -1, -1, 3600)},
        {"a camera that changes rate",
         Stream(200, [](int i) { return i < 100 ? i / 30.0 : 100 / 30.0 + (i - 100) / 5.0; },
                [](int i) { return 1e6 + (i < 100 ? i / 30.0 : 100 / 30.0 + (i - 100) / 5.0); })},
        {"a triggered camera", Stream(8, [](int i) { return i * 2.5; }, [](int i) { return 1e6 + i * 2.5; })},
        {"a link 3 s slower for good", Camera(30, 10, [](double t) { return t < 4 ? 0.02 : 3.02; })},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Shown(c.arrivals).size(), c.arrivals.size()) << c.name;
}

TEST(StreamWatch, AfterACutHoldsBackOnlyWhatTheLinkHeld)
{
    // Shown: the frames no more than kStale later than before the cut.
    for (double offset : {0.0, -3600.0, 37.5}) {
        const auto arrivals = Camera(30, 20, Steady, 5, 15, offset);
        std::vector<int> onTime;
        for (size_t i = 0; i < arrivals.size(); i++)
            if (arrivals[i].at - (arrivals[i].stamp - offset - 1000) <= 0.02 + StreamWatch::kStale)
                onTime.push_back(int(i));
        EXPECT_LT(onTime.size(), 320u);
        EXPECT_EQ(Shown(arrivals, 5, 15), onTime) << "the camera's clock " << offset << " s off";
    }
    // A backlog of 10 s draining at three frames for every one sent: none
    // of it is shown until the frames are on time again.
    const auto backlog = [](double t) { return t < 2 ? 0.02 : std::max(0.02, 10 - (t - 2) * 2 / 3); };
    const auto shown = Shown(Camera(30, 20, backlog), 2, 12);
    for (int i : shown)
        EXPECT_LT(backlog(i / 30.0), 0.02 + StreamWatch::kStale + 1e-9) << i;
    EXPECT_EQ(shown.back(), 599);
}

TEST(StreamWatch, HoldsBackForNoLongerThanTheCutLasted)
{
    // A driver that stamps once, its link cut for 10 s: every frame after
    // it seems late, and none comes at a pace. It is shown again once as
    // long has passed as the cut lasted (its probes failed from 11 s to
    // 19.75 s, the stream quiet from 10.8 s: 9.75 s after frame 50 at
    // 20 s), and from then on whole.
    const auto fixed = Stream(300, [](int i) { return i < 50 ? i / 5.0 : 10 + i / 5.0; }, [](int) { return 1e6; });
    const auto shown = Shown(fixed, 10, 20);
    std::vector<int> after(std::find(shown.begin(), shown.end(), 49) + 1, shown.end());
    ASSERT_FALSE(after.empty());
    EXPECT_GE(after.front(), 99);  // at 29.8 s
    EXPECT_LE(after.front(), 100);
    EXPECT_EQ(after.size(), 300u - after.front());
    // A bag whose player went away for 4 s, its stamps going on from where
    // they were, and a loop that starts again: each shown once it is on time.
    const auto looped = Stream(200, [](int i) { return i < 50 ? i / 10.0 : 9 + i / 10.0; },
                               [](int i) { return 1e6 + (i % 100) / 10.0; });
    const auto again = Shown(looped, 5, 9);
    EXPECT_TRUE(std::find(again.begin(), again.end(), 100) != again.end());
    EXPECT_EQ(again.back(), 199);
}

TEST(StreamWatch, QuietAfterFiveIntervalsAndASecond)
{
    const struct {
        double rate, quietAfter;
    } cases[] = {{30, 1.0}, {2, 2.5}, {0.5, 10.0}};
    for (const auto &c : cases) {
        StreamWatch watch;
        EXPECT_FALSE(watch.quiet(0));
        const auto arrivals = Camera(c.rate, 20, Steady);
        for (const Arrival &a : arrivals)
            watch.arrived(a.at, a.stamp, a.seq);
        EXPECT_FALSE(watch.quiet(arrivals.back().at + c.quietAfter - 0.01)) << c.rate;
        EXPECT_TRUE(watch.quiet(arrivals.back().at + c.quietAfter + 0.01)) << c.rate;
    }
}

TEST(StreamWatch, SaysOnceThatOnlyAFewOfTheFramesComeThrough)
{
    // Raw frames over a link that carries 2.26 a second: every 13th gets through.
    std::vector<Arrival> thin;
    for (const Arrival &a : Camera(30, 20, [](double) { return 1.0; }))
        if (a.seq % 13 == 0)
            thin.push_back(a);
    const struct {
        const char *name;
        std::vector<Arrival> arrivals;
        int said;
    } cases[] = {{"thin", thin, 1},
                 {"all through", Camera(30, 20, Steady), 0},
                 {"all through, a cut on the way", Camera(30, 20, Steady, 5, 15), 0},
                 {"a bag at -r 0.25: every frame numbered arrives",
                  Stream(100, [](int i) { return i / 2.5; }, [](int i) { return 1e6 + i / 10.0; }), 0}};
    for (const auto &c : cases) {
        StreamWatch watch;
        int said = 0;
        double received = 0, sent = 0;
        for (const Arrival &a : c.arrivals) {
            watch.arrived(a.at, a.stamp, a.seq);
            if (watch.thin(received, sent)) {
                said++;
                EXPECT_NEAR(received, 30 / 13.0, 0.1) << c.name;
                EXPECT_NEAR(sent, 30, 0.15) << c.name;
            }
        }
        EXPECT_EQ(said, c.said) << c.name;
    }
}

// A bag of 10 frames a second played at rate, paused for pause s once
// pauseAt s have played; each frame arrives 20 ms after the player sends
// it, except those sent while the link is down in [cutFrom, cutTo), which
// TCP holds until cutTo + 0.05 s. sent holds when each was sent.
std::vector<Arrival> Bag(double rate, double seconds, double pauseAt, double pause, double cutFrom, double cutTo,
                         std::vector<double> &sent)
{
    std::vector<Arrival> out;
    sent.clear();
    for (int i = 0; i < 10 * rate * seconds; i++) {
        const double played = i / (10 * rate);
        const double t = played + (played >= pauseAt ? pause : 0);
        const bool held = t >= cutFrom && t < cutTo;
        double at = held ? cutTo + 0.05 : t + 0.02;
        if (!out.empty())
            at = std::max(at, out.back().at + 1e-4);
        out.push_back({at, 1.7e9 + i / 10.0, uint32_t(i), held});
        sent.push_back(t);
    }
    return out;
}

TEST(StreamWatch, AfterACutShowsWhatIsSentNowAndNothingTheLinkHeld)
{
    // back: when the stream is back (the resume, or the link mended); first:
    // within how long of it a frame is shown again; lost: how many of the
    // frames sent on time since may be held before that.
    const struct {
        const char *name;
        double rate, pauseAt, pause, cutFrom, cutTo;
        bool relink;
        double back, first;
        int lost;
    } cases[] = {
        {"a bag paused 20 s, its link cut 3 s in the pause, linked anew", 1, 3, 20, 8, 11, true, 23, 0.1, 0},
        {"the same, the link kept", 1, 3, 20, 8, 11, false, 23, 0.5, 2},
        {"a bag paused 20 s, one probe failed in the pause", 1, 3, 20, 8, 8.2, false, 23, 0.5, 2},
        {"a bag at -r 0.5, its link cut 5 s", 0.5, 1e9, 0, 6, 11, false, 11, 2, 10},
        {"a bag at -r 0.5, its link cut 5 s, linked anew", 0.5, 1e9, 0, 6, 11, true, 11, 2, 10},
        {"a bag at -r 2, its link cut 5 s", 2, 1e9, 0, 3, 8, false, 8, 2, 40},
        {"a bag at -r 3 paused 8 s, a cut of 2 s in the pause", 3, 2, 8, 4, 6, false, 10, 0.5, 2},
    };
    for (const auto &c : cases) {
        std::vector<double> sent;
        const auto arrivals = Bag(c.rate, 25, c.pauseAt, c.pause, c.cutFrom, c.cutTo, sent);
        const auto shown = Shown(arrivals, c.cutFrom, c.cutTo, c.relink);
        int onTimeAfter = 0, shownAfter = 0;
        double firstAfter = 1e9;
        for (size_t i = 0; i < arrivals.size(); i++) {
            const bool isShown = std::find(shown.begin(), shown.end(), int(i)) != shown.end();
            const double age = arrivals[i].at - sent[i];
            if (isShown) {
                EXPECT_LE(age, 0.02 + StreamWatch::kStale) << c.name << ": frame " << i << " shown, held by the link";
            }
            if (arrivals[i].at >= c.back && age <= 0.03) {
                onTimeAfter++;
                shownAfter += isShown;
                if (isShown)
                    firstAfter = std::min(firstAfter, arrivals[i].at);
            }
        }
        EXPECT_LE(firstAfter - c.back, c.first) << c.name;
        EXPECT_GE(shownAfter, onTimeAfter - c.lost) << c.name;
    }
}

TEST(StreamWatch, ACameraWhoseClockStepsBackOnReconnectShowsAgain)
{
    // Reconnected after 10 s, the camera's clock 3 s behind: every frame is
    // 3 s late against the stream before, and comes at its pace.
    std::vector<Arrival> camera;
    for (int n = 0; n < 600; n++) {
        const double t = n / 30.0;
        if (t < 5 || t >= 15)
            camera.push_back({t + 0.02, 1000 + t - (t >= 15 ? 3 : 0), uint32_t(n)});
    }
    const auto shown = Shown(camera, 5, 15);
    ASSERT_GT(shown.size(), 5u);
    EXPECT_EQ(shown.size(), camera.size() - 2);  // two frames to see its pace
    EXPECT_EQ(shown.back(), int(camera.size()) - 1);
}

TEST(StreamWatch, OnePublisherCutWhileAnotherKeepsTheTopicBusy)
{
    // Cameras A and B on one topic at 30 fps; A's link is cut from 5 s to
    // 15 s and what A sent meanwhile comes at 15.05 s. Only A goes quiet,
    // and only A's probes fail.
    webcam::Streams streams;
    const auto a = Camera(30, 25, Steady, 5, 15), b = Camera(30, 25, [](double) { return 0.03; });
    size_t i = 0, j = 0;
    int shownB = 0, shownAStale = 0, shownA = 0, held = 0;
    double firstA = 1e9, probe = 0;
    while (i < a.size() || j < b.size()) {
        const bool takeA = j >= b.size() || (i < a.size() && a[i].at < b[j].at);
        const Arrival &f = takeA ? a[i++] : b[j++];
        for (; probe < f.at; probe += 0.25)
            for (const std::string &quiet : streams.quiet(probe))
                if (quiet == "A" && probe >= 5 && probe < 15)
                    streams.cut("A", probe);
        if (!streams.arrived(takeA ? "A" : "B", f.at, f.stamp, f.seq, 1)) {
            held++;
            continue;
        }
        if (!takeA) {
            shownB++;
        } else {
            shownA++;
            shownAStale += f.at - (f.stamp - 1000) > 0.02 + StreamWatch::kStale;
            if (f.at > 15)
                firstA = std::min(firstA, f.at);
        }
    }
    EXPECT_EQ(shownB, int(b.size()));
    EXPECT_EQ(shownAStale, 0);
    EXPECT_LT(firstA - 15, 2.0);
    EXPECT_GT(shownA, 15 * 30 - 20);
    EXPECT_GT(held, 250);
}
