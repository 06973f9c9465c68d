// A relayed topic's health where ROS tools look: the relay's counters read
// once a second on this host's steady clock and published on /diagnostics
// through diagnostic_updater, one status per topic. Its own thread: the
// updater's timing follows ros::Time, which stops with a paused bag's
// /clock, so it is driven from here (force_update).
#pragma once

#include "graph/worker.h"
#include "relay/health.h"

#include <diagnostic_updater/diagnostic_updater.h>
#include <ros/ros.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace webcam {

class RelayHealth {
public:
    // Reads ~expected_rate, ~rate_tolerance and ~max_age from pnh.
    RelayHealth(ros::NodeHandle nh, ros::NodeHandle pnh, const std::string &topic);
    ~RelayHealth() { stop(); }

    // Bumped on the frame path.
    Counters counters;
    // A frame's decoding or conversion, timed.
    template <typename Relay> auto timed(Relay relay)
    {
        const auto start = std::chrono::steady_clock::now();
        auto result = relay();
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        counters.relayed.fetch_add(1, std::memory_order_relaxed);
        counters.relayNs.fetch_add(uint64_t(ns.count()), std::memory_order_relaxed);
        return result;
    }

    // What the relay's graph workers know of the link, a few times a second.
    void setLink(const LinkView &view);
    // The figures as of the last second.
    Figures figures() const;
    // Ends the publishing; returns the figures of now.
    Figures stop();

private:
    void report();
    void diagnose(diagnostic_updater::DiagnosticStatusWrapper &status);

    const std::string topic_;
    Expect expect_;
    mutable std::mutex mutex_;  // the view and the figures, never the frame path
    LinkView view_;
    Figures latest_;
    Sampler sampler_;  // the worker's
    diagnostic_updater::Updater updater_;
    std::unique_ptr<Worker> worker_;  // last: starts once the rest is set
};

}  // namespace webcam
