#include "graph/relink.h"

#include "graph/topic_graph.h"

#include <algorithm>

namespace webcam {

Relink::Outcome Relink::check(const std::string &topic, const std::set<std::string> &quiet, double now)
{
    Outcome o;
    for (auto s = spells_.begin(); s != spells_.end();)  // sending again: the spell is over
        s = quiet.count(s->first) ? std::next(s) : spells_.erase(s);
    bool due = false;
    for (const std::string &uri : quiet) {
        const Spell &s = spells_.emplace(uri, Spell{now, now}).first->second;
        due |= now >= s.nextProbe;
    }
    if (!due)
        return o;
    // While a cut link is quiet, TCP still holds it: it is listed yet.
    const std::vector<std::string> linked = LinkedPublishers(topic);
    std::vector<std::string> back;
    for (auto &[uri, s] : spells_) {
        if (now < s.nextProbe)
            continue;
        const bool isLinked = std::find(linked.begin(), linked.end(), uri) != linked.end();
        s.linked |= isLinked;
        if (!s.linked)
            continue;  // never linked in this spell: nothing held, nothing to drop
        if (!Unreachable(uri, kProbeMs).empty()) {
            if (!s.lost)
                o.cut.push_back(uri);
            s.lost = true;
        } else if (s.lost || (!isLinked && now - relinked_[uri] > kRetry)) {
            // Back after failing a probe; or linked anew before, and
            // roscpp has dropped that link since.
            back.push_back(uri);
        }
        const bool slow = !s.lost && now - s.since > 5.0;
        s.nextProbe = now + (slow ? 1.0 : 0.25) - 0.01;
    }
    if (back.empty())
        return o;
    // Drop the links to those back (and whatever TCP still holds in them),
    // then give the whole list again: roscpp links anew to what is new in
    // it and keeps the rest, the other publishers' links among them.
    std::set<std::string> all(linked.begin(), linked.end());
    all.insert(back.begin(), back.end());
    std::vector<std::string> others;
    for (const std::string &uri : all)
        if (std::find(back.begin(), back.end(), uri) == back.end())
            others.push_back(uri);
    for (const std::string &uri : back) {
        relinked_[uri] = now;
        if (std::find(o.cut.begin(), o.cut.end(), uri) == o.cut.end())
            o.cut.push_back(uri);
    }
    o.failed = SetPublishers("", topic, others);
    if (o.failed.empty())
        o.failed = SetPublishers("", topic, std::vector<std::string>(all.begin(), all.end()));
    if (!o.failed.empty())
        return o;
    for (const std::string &uri : back)
        spells_[uri].lost = false;
    o.relinked = back;
    return o;
}

}  // namespace webcam
