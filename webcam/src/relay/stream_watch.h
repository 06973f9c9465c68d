// What the relay learns of a camera's stream from the frames that reach it,
// with no clock shared with the camera. Arrivals are on this host's
// monotonic clock (no /clock topic stops it), stamps on the camera's.
//
// - Frames stuck on the way: after a cut link, TCP delivers what it still
//   held, seconds old. Only once the relay has seen a cut itself (cut())
//   are frames judged, and only those on the link that was up across it (a
//   link made since holds nothing). A frame's lateness is its arrival
//   against the stream's own pace before the cut (the ratio of arrival
//   spacing to stamp spacing: 1 for a camera, 2 for a bag played at
//   -r 0.5), so it is the frame's age since its sender sent it, whatever
//   the hosts' clocks. A frame no later than kStale is on time, and ends
//   the judging. A late one is what the link held, or a stream that went
//   on later than before (a bag resumed after a pause, a camera whose
//   clock stepped): the cadence tells them apart. What a link releases
//   comes faster than its stamps advance (catching up) or slower (a thin
//   link draining); a resumed stream comes at its pace, its lateness the
//   same frame after frame. Three frames in a row at the pace show the
//   stream from then on. Frames are held at most as long as the cut
//   lasted.
// - Gone quiet: no frame for five of the stream's usual intervals, and at
//   least a second.
// - A thin link: over kWindow, fewer than 80% of the frames the publisher
//   numbered (roscpp numbers every publish) arrive.
//
// One watch per publisher: Streams keeps them by the publisher's name.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace webcam {

class StreamWatch {
public:
    static constexpr double kStale = 0.5;   // s
    static constexpr double kWindow = 5.0;  // s

    // A frame arrived at now (this host's clock, s), stamped stamp (the
    // camera's clock, s; 0: not stamped) with the publisher's sequence
    // number seq, over the link numbered link (0: not known). Returns
    // whether to show it.
    bool arrived(double now, double stamp, uint32_t seq, uint64_t link = 0);

    // At now, a probe of the publisher's host failed while the stream was
    // quiet, or the link was made anew: what comes next on the link that
    // was up may be what it held.
    void cut(double now);

    bool quiet(double now) const;
    // No frame for that long is quiet: five usual intervals, at least 1 s.
    double quietAfter() const;

    // Once in the watch's life: true when the stream is thin, with the
    // frames a second that arrive and that the publisher sends.
    bool thin(double &received, double &sent);
    // Whether it is thin now, said as often as asked.
    bool thinNow(double &received, double &sent) const;

private:
    struct Arrival {
        double now;
        uint32_t seq;
    };
    struct Shown {
        double now, stamp;
    };
    double usualInterval() const;
    // Arrival per second of stamp before the cut, and the frames' usual
    // lateness against it.
    void learnPace();
    double lateness(double now, double stamp) const { return now - pace_ * stamp - offset_; }
    bool show(double now, double stamp, uint64_t link);

    std::deque<Shown> shown_;       // the last frames shown
    std::deque<Arrival> arrivals_;  // over the last kWindow
    std::deque<double> gaps_;       // between the last arrivals
    double lastStamp_ = 0;
    uint64_t lastLink_ = 0;

    // After a cut.
    bool judging_ = false;
    uint64_t cutLink_ = 0;      // the link that was up across it
    double cutFrom_ = 0, cutTo_ = 0;  // the failed probes or the link made anew
    double holdUntil_ = 0;      // 0 until the first frame after it
    double pace_ = 1, offset_ = 0;
    bool paceKnown_ = false;    // stamps that advance before the cut
    double prevLate_ = 0, prevStamp_ = 0;
    int atPace_ = -1;           // late frames in a row at the pace (-1: none yet)

    bool saidThin_ = false;
};

// The watches of a topic's publishers, by name: one camera's cut is judged
// on its own frames, whatever the others on the topic send.
class Streams {
public:
    bool arrived(const std::string &publisher, double now, double stamp, uint32_t seq, uint64_t link = 0)
    {
        return watches_[publisher].arrived(now, stamp, seq, link);
    }
    void cut(const std::string &publisher, double now);
    // The publishers whose streams are quiet.
    std::vector<std::string> quiet(double now) const;
    bool anyQuiet(double now) const { return !quiet(now).empty(); }
    // The first publisher found thin, or "".
    std::string thin(double &received, double &sent);
    // A publisher's watch, or null.
    const StreamWatch *find(const std::string &publisher) const
    {
        const auto w = watches_.find(publisher);
        return w == watches_.end() ? nullptr : &w->second;
    }

private:
    std::map<std::string, StreamWatch> watches_;
};

}  // namespace webcam
