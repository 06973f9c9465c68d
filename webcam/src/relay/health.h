// A relayed stream's health: the counters the relay bumps on every frame,
// the figures read from them once a second, and what those figures mean
// to the one watching (OK, WARN, ERROR, with the reason in words). No ROS
// here: the relay node publishes the verdict on /diagnostics, the web view
// reads the figures, the tests judge tables of them.
//
// Never judged by stamps alone: a bag played slowly or paused, a clock
// from /clock, a camera that stamps once or an hour off all show frames
// that arrive. A frame's age is judged only against a bound the user gave,
// the rate only against a rate the user expects.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace webcam {

// Why a frame was not handed on.
enum class Drop { None, Decode, TooLarge, Malformed, Held, NoMemory };
constexpr int kDrops = int(Drop::NoMemory) + 1;
const char *DropName(Drop why);  // "does not decode", ...

// Bumped on the frame path: atomics only, no lock, no allocation.
struct Counters {
    std::atomic<uint64_t> received{0}, handedOn{0}, lost{0}, bytes{0};
    std::atomic<uint64_t> dropped[kDrops] = {};
    std::atomic<uint64_t> relayed{0}, relayNs{0};  // frames decoded or converted, and the time it took
    std::atomic<double> lastArrival{-1};  // this host's steady clock, s (-1: none yet)
    std::atomic<double> lastAge{std::numeric_limits<double>::quiet_NaN()};  // s; NaN: not stamped

    void drop(Drop why) { dropped[int(why)].fetch_add(1, std::memory_order_relaxed); }
};

// The state of the link to the publisher that sent last.
enum class Link { Waiting, Linked, Quiet, CutSeen, Relinking, Gone, NoAnswer };
const char *LinkName(Link link);  // "linked", ...

// What the relay knows of its publisher, from its graph workers.
struct LinkView {
    std::string publisher, host;  // that sent last ("": none yet)
    std::string publishers;       // each publisher that sent, with its counts
    Link link = Link::Waiting;
    std::string why;              // what the probe of a quiet publisher said
    double quietAfter = 1.0;      // s: the stream's quiet rule
    bool thin = false;
    double thinReceived = 0, thinSent = 0;  // frames a second
};

// A stream's figures at one moment.
struct Figures {
    std::string topic;
    uint64_t received = 0, handedOn = 0, lost = 0, bytes = 0, dropped[kDrops] = {};
    double rate = 0, handedRate = 0, mbits = 0;  // over the last few seconds
    double relayMs = 0;    // mean time per frame decoded or converted, over the same
    double sinceLast = -1; // s since the last frame arrived (-1: none yet)
    double age = std::numeric_limits<double>::quiet_NaN();  // of the last frame, s
    // The last few seconds: frames received, and of them those not handed on.
    uint64_t recentReceived = 0, recentHeld = 0, recentDropped = 0;
    LinkView link;
    uint64_t droppedAll() const;
};

// Bounds the user gives (0: none).
struct Expect {
    double rate = 0, tolerance = 0.1;  // frames a second, and the share it may stray
    double maxAge = 0;                 // s
};

enum Level : uint8_t { kOk = 0, kWarn = 1, kError = 2 };
struct Verdict {
    Level level;
    std::string message;
};
Verdict Judge(const Figures &f, const Expect &e);

// Reads the counters into figures, with rates over the last kSpan seconds
// of the samples it keeps. Called from one thread, once a second or so.
class Sampler {
public:
    static constexpr double kSpan = 5.0;    // s: rates
    static constexpr double kRecent = 3.0;  // s: "every frame of the last few seconds"
    Figures read(const Counters &c, double now);

private:
    struct Sample {
        double now;
        uint64_t received, handedOn, bytes, held, dropped, relayed, relayNs;
    };
    const Sample *since(double now, double span) const;
    std::deque<Sample> samples_;
};

// One line for when the process ends: "/camera/image_raw: 1800 received,
// 1795 handed on, 5 dropped (does not decode), 0 lost before the relay".
std::string Summary(const Figures &f);

// The figures as key/value pairs, in the order shown.
std::vector<std::pair<std::string, std::string>> Values(const Figures &f);

}  // namespace webcam
