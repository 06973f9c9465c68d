#include "relay/stream_watch.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace webcam {

namespace {

constexpr size_t kShownKept = 15;
constexpr size_t kGapsKept = 15;
constexpr size_t kArrivalsKept = 512;

template <typename Values> double Median(const Values &values)
{
    std::vector<double> v(values.begin(), values.end());
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

}  // namespace

double StreamWatch::usualInterval() const
{
    return gaps_.empty() ? 0.0 : Median(gaps_);
}

double StreamWatch::quietAfter() const
{
    return std::max(1.0, 5 * usualInterval());
}

bool StreamWatch::quiet(double now) const
{
    return !arrivals_.empty() && now - arrivals_.back().now > quietAfter();
}

void StreamWatch::learnPace()
{
    // Pair by pair: a pause among the frames kept is one pair, not the pace.
    std::vector<double> ratios;
    for (size_t i = 1; i < shown_.size(); i++)
        if (shown_[i].stamp > shown_[i - 1].stamp)
            ratios.push_back((shown_[i].now - shown_[i - 1].now) / (shown_[i].stamp - shown_[i - 1].stamp));
    paceKnown_ = !ratios.empty();
    pace_ = paceKnown_ ? std::min(100.0, std::max(0.01, Median(ratios))) : 1.0;
    // The usual lateness of the last few frames, which the pace may have
    // drifted from over the others.
    std::vector<double> offsets;
    for (size_t i = shown_.size() > 5 ? shown_.size() - 5 : 0; i < shown_.size(); i++)
        offsets.push_back(shown_[i].now - pace_ * shown_[i].stamp);
    offset_ = offsets.empty() ? 0.0 : Median(offsets);
}

void StreamWatch::cut(double now)
{
    if (judging_) {
        cutTo_ = std::max(cutTo_, now);
        return;
    }
    // A stream never stamped, or a cut seen before any frame, gives
    // nothing to judge by.
    if (shown_.empty())
        return;
    judging_ = true;
    cutLink_ = lastLink_;
    // The stream was quiet that long before a probe could fail.
    cutFrom_ = now - quietAfter();
    cutTo_ = now;
    holdUntil_ = 0;
    atPace_ = -1;
    learnPace();
}

bool StreamWatch::show(double now, double stamp, uint64_t link)
{
    shown_.push_back({now, stamp});
    while (shown_.size() > kShownKept)
        shown_.pop_front();
    lastLink_ = link;
    return true;
}

bool StreamWatch::arrived(double now, double stamp, uint32_t seq, uint64_t link)
{
    const double lastArrival = arrivals_.empty() ? now : arrivals_.back().now;
    if (!arrivals_.empty())
        gaps_.push_back(now - lastArrival);
    while (gaps_.size() > kGapsKept)
        gaps_.pop_front();
    arrivals_.push_back({now, seq});
    while (arrivals_.size() > kArrivalsKept || (arrivals_.size() > 1 && now - arrivals_.front().now > kWindow))
        arrivals_.pop_front();

    if (stamp == 0) {  // nothing to judge by
        judging_ = false;
        lastLink_ = link;
        return true;
    }
    if (stamp < lastStamp_) {  // a bag played again, a camera's clock set back: a new timeline
        shown_.clear();
        judging_ = false;
    }
    lastStamp_ = stamp;
    if (!judging_)
        return show(now, stamp, link);

    if (holdUntil_ == 0)  // the first frame since the cut
        holdUntil_ = now + (cutTo_ - cutFrom_);
    const double late = lateness(now, stamp);
    // A link made since the cut held nothing; past the limit, or on time,
    // the stream is itself again.
    if ((link != 0 && link != cutLink_) || now >= holdUntil_ || late <= kStale) {
        judging_ = false;
        return show(now, stamp, link);
    }
    const bool atPace = atPace_ >= 0 && stamp > prevStamp_ &&
                        std::abs(late - prevLate_) <= 0.5 * pace_ * (stamp - prevStamp_);
    atPace_ = atPace ? atPace_ + 1 : 0;
    prevLate_ = late;
    prevStamp_ = stamp;
    if (atPace_ >= 2) {  // going on at its pace, later than before: resumed
        judging_ = false;
        return show(now, stamp, link);
    }
    return false;
}

bool StreamWatch::thin(double &received, double &sent)
{
    if (saidThin_ || !thinNow(received, sent))
        return false;
    saidThin_ = true;
    return true;
}

bool StreamWatch::thinNow(double &received, double &sent) const
{
    if (arrivals_.size() < 3)
        return false;
    // Since the stream last went quiet: a gap is no measure of the link.
    size_t from = arrivals_.size() - 1;
    const double gap = quietAfter();
    while (from > 0 && arrivals_[from].now - arrivals_[from - 1].now <= gap)
        from--;
    const Arrival &first = arrivals_[from], &last = arrivals_.back();
    const double seconds = last.now - first.now;
    if (seconds < kWindow * 0.9 || last.seq <= first.seq)
        return false;
    // Every frame a bag plays slowly arrives: only frames numbered and
    // lost on the way count against the link.
    received = (arrivals_.size() - 1 - from) / seconds;
    sent = (last.seq - first.seq) / seconds;
    return received < 0.8 * sent;
}

void Streams::cut(const std::string &publisher, double now)
{
    const auto w = watches_.find(publisher);
    if (w != watches_.end())
        w->second.cut(now);
}

std::vector<std::string> Streams::quiet(double now) const
{
    std::vector<std::string> names;
    for (const auto &w : watches_)
        if (w.second.quiet(now))
            names.push_back(w.first);
    return names;
}

std::string Streams::thin(double &received, double &sent)
{
    for (auto &w : watches_)
        if (w.second.thin(received, sent))
            return w.first;
    return "";
}

}  // namespace webcam
