/*
 * Turns the relay's counters into figures and a verdict. Sampler::read copies the atomic counters
 * into a Figures and keeps a deque of timed samples, from which it derives rates over kSpan and
 * counts over kRecent. Judge grades a Figures against an Expect as ok, warning or error with one
 * sentence, while Summary and Values render the same figures as a line and as name-value rows.
 */
#include "relay/health.h"

#include <cmath>
#include <cstdio>

namespace webcam {

namespace {

// Formats one number; snprintf cuts text longer than 63 characters.
std::string Format(const char *format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// "11.0 of 30 frames a second arrive".
std::string Thin(const LinkView &l)
{
    return Format("%.1f", l.thinReceived) + Format(" of %.0f frames a second arrive", l.thinSent);
}

// "does not decode" or "does not decode: 3, too large: 2".
std::string Reasons(const Figures &f)
{
    std::string text;
    int reasons = 0;
    // Index 0 has no name and is skipped; with one reason alone its count is cut at the colon, so
    // dropped[1] = 3 by itself gives "does not decode".
    for (int d = 1; d < kDrops; d++)
        if (f.dropped[d]) {
            text += (reasons++ ? ", " : "") + std::string(DropName(Drop(d)));
            text += ": " + std::to_string(f.dropped[d]);
        }
    if (reasons == 1)
        text = text.substr(0, text.find(':'));
    return text;
}

}  // namespace

// Indexed by Drop's value; index 0 is the empty name that Reasons and Values skip.
const char *DropName(Drop why)
{
    static const char *const kNames[kDrops] = {"", "does not decode", "too large", "malformed", "held after a cut",
                                               "no memory"};
    return kNames[int(why)];
}

const char *LinkName(Link link)
{
    static const char *const kNames[] = {"waiting", "linked", "quiet", "cut seen", "relinking", "gone", "no answer"};
    return kNames[int(link)];
}

// Adds every drop index, held frames included.
uint64_t Figures::droppedAll() const
{
    uint64_t all = 0;
    for (uint64_t d : dropped)
        all += d;
    return all;
}

Verdict Judge(const Figures &f, const Expect &e)
{
    const LinkView &l = f.link;
    const std::string why = l.why.empty() ? "" : " (" + l.why + ")";
    // A frame since: what was found of the link is older than that.
    const bool quiet = !f.received || f.sinceLast > l.quietAfter;
    // The checks run from worst to least: a quiet link that is gone or unanswering, no frame at
    // all, any other quiet state, every recent frame dropped, then the soft warnings joined by
    // semicolons.
    if (quiet && l.link == Link::Gone)
        return {kError, (f.received ? Format("no frame for %.1f s; ", f.sinceLast) : "no frame yet; ") +
                            "the publisher is gone" + why};
    if (quiet && l.link == Link::NoAnswer)
        return {kError, (f.received ? Format("no frame for %.1f s; ", f.sinceLast) : "no frame yet; ") +
                            "the publisher's host does not answer" + why};
    if (!f.received)
        return {kWarn, l.publisher.empty() ? "no frame yet: no publisher" : "no frame yet"};
    if (quiet) {
        std::string text = Format("no frame for %.1f s; ", f.sinceLast);
        if (l.link == Link::CutSeen)
            text += "its link was cut";
        else if (l.link == Link::Relinking)
            text += "its publisher answers again: linked to it anew";
        else if (!l.why.empty())
            text += l.why;
        else
            text += "the publisher is up and sends nothing";
        return {kWarn, text};
    }
    // recentDropped leaves held frames out, so 30 received and 30 dropped for other reasons within
    // the recent window make an error.
    if (f.recentReceived && f.recentDropped == f.recentReceived)
        return {kError, Format("every frame of the last %.0f s was dropped", Sampler::kRecent) + " (" + Reasons(f) +
                            ")"};
    std::vector<std::string> warnings;
    if (f.recentHeld)
        warnings.push_back("holding frames that its link held through a cut");
    if (l.thin)
        warnings.push_back("a thin link: " + Thin(l));
    // The rate may stray by tolerance times the expected rate: expecting 30 with tolerance 0.1
    // warns below 27 or above 33; a rate or maxAge of zero turns its check off.
    if (e.rate > 0 && std::abs(f.rate - e.rate) > e.tolerance * e.rate)
        warnings.push_back(Format("%.1f frames a second", f.rate) + Format(", %.1f expected", e.rate));
    if (e.maxAge > 0 && f.age > e.maxAge)
        warnings.push_back(Format("frames %.2f s old", f.age) + Format(", at most %.2f s allowed", e.maxAge));
    if (warnings.empty())
        return {kOk, Format("%.1f frames a second", f.rate)};
    std::string text;
    for (const std::string &w : warnings)
        text += (text.empty() ? "" : "; ") + w;
    return {kWarn, text};
}

// samples_ is oldest first, so the first one within span plus 0.5 s is the oldest: at now 100 with
// span 10, a sample taken at 89.6 is chosen.
const Sampler::Sample *Sampler::since(double now, double span) const
{
    for (const Sample &s : samples_)  // the oldest within the span, a sampling period's slack allowed
        if (now - s.now <= span + 0.5)
            return &s;
    return nullptr;
}

Figures Sampler::read(const Counters &c, double now)
{
    Figures f;
    auto load = [](const std::atomic<uint64_t> &v) { return v.load(std::memory_order_relaxed); };
    f.received = load(c.received);
    f.handedOn = load(c.handedOn);
    f.lost = load(c.lost);
    f.bytes = load(c.bytes);
    for (int d = 0; d < kDrops; d++)
        f.dropped[d] = load(c.dropped[d]);
    const uint64_t held = f.dropped[int(Drop::Held)];
    const Sample s{now, f.received, f.handedOn, f.bytes, held, f.droppedAll() - held, load(c.relayed), load(c.relayNs)};
    samples_.push_back(s);
    // Drops samples older than kSpan plus a second, but always keeps the newest.
    while (samples_.size() > 1 && now - samples_.front().now > kSpan + 1.0)
        samples_.pop_front();
    // The sample just pushed always lies within the span, so b is never null here; the 0.5 s
    // minimum keeps the first reads, where b may be s itself, from dividing by zero or by a tiny
    // dt.
    if (const Sample *b = since(now, kSpan); b && now - b->now >= 0.5) {
        const double dt = now - b->now;
        f.rate = (s.received - b->received) / dt;
        f.handedRate = (s.handedOn - b->handedOn) / dt;
        f.mbits = (s.bytes - b->bytes) * 8.0 / dt / 1e6;
        // The mean relay time of the frames relayed in the window, left unset when none were.
        if (s.relayed > b->relayed)
            f.relayMs = (s.relayNs - b->relayNs) / 1e6 / double(s.relayed - b->relayed);
    }
    if (const Sample *b = since(now, kRecent)) {
        f.recentReceived = s.received - b->received;
        f.recentHeld = s.held - b->held;
        f.recentDropped = s.dropped - b->dropped;
    }
    const double last = c.lastArrival.load(std::memory_order_relaxed);
    // A negative last arrival means no frame yet, kept as -1.
    f.sinceLast = last < 0 ? -1 : now - last;
    f.age = c.lastAge.load(std::memory_order_relaxed);
    return f;
}

std::string Summary(const Figures &f)
{
    const uint64_t dropped = f.droppedAll();
    return f.topic + ": " + std::to_string(f.received) + " received, " + std::to_string(f.handedOn) + " handed on, " +
           std::to_string(dropped) + " dropped" + (dropped ? " (" + Reasons(f) + ")" : "") + ", " +
           std::to_string(f.lost) + " lost before the relay";
}

std::vector<std::pair<std::string, std::string>> Values(const Figures &f)
{
    const LinkView &l = f.link;
    std::vector<std::pair<std::string, std::string>> v = {
        {"topic", f.topic},
        {"publisher", l.publisher},
        {"publisher host", l.host},
        {"link", LinkName(l.link)},
        {"frames received", std::to_string(f.received)},
        {"frames handed on", std::to_string(f.handedOn)},
        {"frames lost before the relay", std::to_string(f.lost)},
    };
    // A row for every drop reason, even at zero, so these rows are there whatever the counts.
    for (int d = 1; d < kDrops; d++)
        v.push_back({std::string("frames dropped: ") + DropName(Drop(d)), std::to_string(f.dropped[d])});
    v.push_back({"frames a second received", Format("%.2f", f.rate)});
    v.push_back({"frames a second handed on", Format("%.2f", f.handedRate)});
    v.push_back({"Mbit/s received", Format("%.2f", f.mbits)});
    v.push_back({"relay ms per frame", Format("%.3f", f.relayMs)});
    // Unknown times show as empty values rather than -1 or nan.
    v.push_back({"s since the last frame", f.sinceLast < 0 ? "" : Format("%.3f", f.sinceLast)});
    v.push_back({"age of the last frame (s)", std::isnan(f.age) ? "" : Format("%.3f", f.age)});
    v.push_back({"quiet after (s)", Format("%.2f", l.quietAfter)});
    v.push_back({"thin link", l.thin ? Thin(l) : "no"});
    v.push_back({"publishers", l.publishers});
    if (!l.why.empty())
        v.push_back({"probe", l.why});
    return v;
}

}  // namespace webcam
