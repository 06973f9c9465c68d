/*
 * Reports one topic's health: the constructor reads the expected rate, tolerance and max age and
 * registers one diagnostic task under the topic. A one-second Worker then runs report, which
 * samples the counters, attaches the latest link view under the mutex and forces the updater to
 * publish. diagnose judges those stored figures during that publish.
 */
#include "source/relay_health.h"

namespace webcam {

RelayHealth::RelayHealth(ros::NodeHandle nh, ros::NodeHandle pnh, const std::string &topic)
    : topic_(topic), updater_(nh, pnh, pnh.getNamespace())
{
    pnh.param("expected_rate", expect_.rate, 0.0);
    pnh.param("rate_tolerance", expect_.tolerance, 0.1);
    pnh.param("max_age", expect_.maxAge, 0.0);
    latest_.topic = topic;
    updater_.setHardwareID("none");  // each status names its publisher's host
    updater_.add(topic, [this](diagnostic_updater::DiagnosticStatusWrapper &status) { diagnose(status); });
    worker_.reset(new Worker(std::chrono::milliseconds(1000), [this] { report(); }));
}

void RelayHealth::setLink(const LinkView &view)
{
    std::lock_guard<std::mutex> lock(mutex_);
    view_ = view;
}

Figures RelayHealth::figures() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
}

Figures RelayHealth::stop()
{
    // The worker is ended first, so this last read of the sampler is not made alongside report's.
    worker_.reset();
    Figures f = sampler_.read(counters, ros::SteadyTime::now().toSec());
    f.topic = topic_;
    return f;
}

void RelayHealth::report()
{
    Figures f = sampler_.read(counters, ros::SteadyTime::now().toSec());
    f.topic = topic_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        f.link = view_;
        latest_ = f;
    }
    updater_.force_update();
}

void RelayHealth::diagnose(diagnostic_updater::DiagnosticStatusWrapper &status)
{
    const Figures f = figures();
    const Verdict v = Judge(f, expect_);
    status.summary(v.level, v.message);
    // Uses the host of the publisher that sent last, or "none" until one is known.
    status.hardware_id = f.link.host.empty() ? "none" : f.link.host;
    for (const auto &[key, value] : Values(f))
        status.add(key, value);
}

}  // namespace webcam
