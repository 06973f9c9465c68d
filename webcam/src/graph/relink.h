// Links anew to quiet publishers once their hosts answer again.
// Its calls have deadlines (xmlrpc.h): call it from a thread of its own.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace webcam {

// A publisher gone quiet while it is still linked: TCP retries a cut link
// with a backoff that doubles up to two minutes, and then first delivers
// what it held. Relink probes each quiet publisher's host (another
// publisher of the topic may keep it busy meanwhile), and once a host that
// stopped answering answers again, drops that link and makes a new one at
// once; links to the other publishers stay, whether they answer or not.
// Its probes go only to the addresses the publishers announced, four times
// a second at first and once a second once a quiet publisher has answered
// for a while (a camera idle on purpose).
class Relink {
public:
    static constexpr int kProbeMs = 200;
    static constexpr double kRetry = 3.0;  // s between tries while no link comes

    struct Outcome {
        std::vector<std::string> cut;       // publishers whose probe failed, or linked anew
        std::vector<std::string> relinked;  // the publishers linked anew
        std::string failed;                 // why linking anew failed
    };

    // Called a few times a second with the URIs of the publishers whose
    // streams are quiet (now: this host's monotonic clock, s).
    Outcome check(const std::string &topic, const std::set<std::string> &quiet, double now);

private:
    struct Spell {  // a publisher's quiet spell
        double since, nextProbe;
        bool linked = false;  // linked in it
        bool lost = false;    // failed a probe in it
    };
    std::map<std::string, Spell> spells_;
    std::map<std::string, double> relinked_;  // when each was last linked anew
};

}  // namespace webcam
