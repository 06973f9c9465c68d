#include "source/relay_node.h"

#include "graph/link_check.h"
#include "graph/relink.h"
#include "graph/topic_graph.h"
#include "graph/worker.h"
#include "relay/relay.h"
#include "relay/stream_watch.h"
#include "source/camera_frame.h"
#include "source/image_pool.h"
#include "source/relay_health.h"

#include <image_msgs/CvBridge.h>
#include <ros/network.h>
#include <image_msgs/Image.h>

#include <sensor_msgs/CompressedImage.h>
#include <sensor_msgs/Image.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace webcam {

// Whether a node of this process publishes topic (a camera driver in the
// same nodelet manager): its messages then come unserialized, and are best
// taken as they are.
static bool PublishedHere(const std::string &topic)
{
    const std::vector<std::string> nodes = ListedNodes(topic, Role::Publisher);
    return std::find(nodes.begin(), nodes.end(), ros::this_node::getName()) != nodes.end();
}

// Arrivals are judged on this clock: a bag's /clock (use_sim_time) may
// pause, slow down or jump, this does not.
static double Now()
{
    return ros::SteadyTime::now().toSec();
}

// The relays of this process, for RelayFigures().
static std::mutex gRelaysMutex;
static std::set<const RelayNode *> gRelays;

struct RelayNode::Impl {
    Impl(ros::NodeHandle nh, ros::NodeHandle pnh, ros::Publisher pub, ImageSource::Hooks hooks)
        : nh(nh), pnh(pnh), hooks(std::move(hooks)), pub(pub)
    {
    }

    // The relay: from the topic's type once a publisher has announced it.
    void start(const std::string &source)
    {
        pnh.param("keep_order", options.keepOrder, false);
        pnh.param("full_jpeg", options.fullJpeg, false);
        pnh.param("min", options.min, std::nan(""));
        pnh.param("max", options.max, std::nan(""));
        pnh.param<std::string>("topic", topic, source == "topic" ? "camera/image_raw" : "camera/image_raw/compressed");
        pnh.param("hold_late", holdLate, true);
        topic = nh.resolveName(topic);
        health.reset(new RelayHealth(nh, pnh, topic));  // before any frame can come
        if (source == "compressed")
            subscribe("sensor_msgs/CompressedImage");
        // The graph is looked at on threads of their own, never on the
        // queue that carries the frames: every call there may wait up to
        // its deadline. The master: the topic's type, links it promises
        // that do not come, a thin link.
        graph.reset(new Worker(std::chrono::milliseconds(200), [this] { lookAtGraph(); }));
        // The publishers' hosts while the stream is quiet, looked at often:
        // the link back within a fraction of a second matters to the one
        // watching.
        probes.reset(new Worker(std::chrono::milliseconds(250), [this] { lookAtStream(); }));
    }

    ros::Subscriber subscription()
    {
        std::lock_guard<std::mutex> lock(subMutex);
        return sub;
    }

    void lookAtGraph()
    {
        const ros::Subscriber s = subscription();
        if (!s) {
            lookUpType();
            return;
        }
        resolvePublishers();
        if (double received = 0, sent = 0; thin(received, sent))
            ROS_WARN("relay: only %.1f of the %.0f frames a second of %s reach this host (%.2f MB each: all of them "
                     "take %.0f Mbit/s), and each one shown waits behind the others on the camera's side. %s",
                     received, sent, topic.c_str(), frameBytes / 1e6, frameBytes * 8.0 * sent / 1e6,
                     instead().c_str());
        const double now = Now();
        if (now >= nextFate) {
            nextFate = now + 1.0;
            lookAtQuiet();
        }
        if (now < nextLinkCheck)
            return;
        nextLinkCheck = now + kLinkCheckPeriod;
        // Links the master promises that do not come, said on the console.
        if (s.getNumPublishers() == 0 || anyQuiet())
            links.publishers(topic);
        links.subscribers(pub.getTopic(), pub.getNumSubscribers());
    }

    // Subscribes once the topic's type is known.
    void lookUpType()
    {
        const std::string type = PublishedType(topic);
        if (!type.empty()) {
            subscribe(type);
        } else if (!saidWaiting) {
            saidWaiting = true;
            ROS_INFO("relay: waiting for a publisher on %s to learn its type", topic.c_str());
        }
    }

    void subscribe(const std::string &type)
    {
        const bool here = type == "sensor_msgs/Image" && PublishedHere(topic);
        std::lock_guard<std::mutex> lock(subMutex);
        if (here) {
            sub = nh.subscribe(topic, 2, &Impl::raw, this);
            relinking = false;  // in-process: no link to lose
        } else if (type == "sensor_msgs/Image") {
            // Each message is made knowing where its samples go.
            ros::SubscribeOptions ops;
            ops.initByFullCallbackType<const ros::MessageEvent<const CameraFrame> &>(
                topic, 2, [this](const ros::MessageEvent<const CameraFrame> &in) { frame(in); },
                [this] {
                    auto m = boost::make_shared<CameraFrame>();
                    m->admit = [this](const CameraFrame &f) {
                        return fresh(f.connection, f.header, size_t(f.height) * f.step);
                    };
                    m->relay = [this](CameraFrame &f, const uint8_t *data, size_t size) {
                        f.out = pool.take();
                        f.result = health->timed([&] {
                            return RelayRaw(f.encoding, f.height, f.width, f.step, f.isBigendian, data, size, options,
                                            Into(*f.out));
                        });
                    };
                    return m;
                });
            sub = nh.subscribe(ops);
        } else if (type == "sensor_msgs/CompressedImage") {
            sub = nh.subscribe(topic, 2, &Impl::compressed, this);
            compressedTopic = true;
        } else {
            ROS_FATAL("%s is a %s topic: the relay takes sensor_msgs/Image or sensor_msgs/CompressedImage",
                      topic.c_str(), type.c_str());
            hooks.failed(2);
            if (graph)
                graph->stop();  // from its own task: nothing more to look at
        }
    }

    void raw(const ros::MessageEvent<const sensor_msgs::Image> &event)
    {
        const sensor_msgs::Image &in = *event.getConstMessage();
        if (!fresh(event.getConnectionHeaderPtr(), in.header, in.data.size()))
            return;
        const image_msgs::ImagePtr out = pool.take();
        send(health->timed([&] {
                 return RelayRaw(in.encoding, in.height, in.width, in.step, in.is_bigendian, in.data.data(),
                                 in.data.size(), options, Into(*out));
             }),
             out, in.header);
    }

    void frame(const ros::MessageEvent<const CameraFrame> &event)
    {
        const CameraFrame &in = *event.getConstMessage();
        if (!in.held)  // judged as it was read
            send(in.result, in.out, in.header);
    }

    void compressed(const ros::MessageEvent<const sensor_msgs::CompressedImage> &event)
    {
        const sensor_msgs::CompressedImage &in = *event.getConstMessage();
        if (!fresh(event.getConnectionHeaderPtr(), in.header, in.data.size()))
            return;
        const image_msgs::ImagePtr out = pool.take();
        send(health->timed([&] {
                 return RelayCompressed(in.format, in.data.data(), in.data.size(), options, Into(*out));
             }),
             out, in.header);
    }

    // Whether a frame that came over the link whose header is connection
    // is to be shown, and not one stuck on the way for seconds. Each link
    // is numbered as it comes; a publisher's URI is looked up (lookAtGraph)
    // when it is new, and again when it comes over a new link (a driver
    // respawned), the one known kept meanwhile: a relinked camera's next
    // cut may come before the master answers.
    bool fresh(const boost::shared_ptr<std::map<std::string, std::string>> &connection,
               const std_msgs::Header &header, size_t bytes)
    {
        static const std::string kUnknown;
        std::string publisher;
        if (connection) {
            const auto callerid = connection->find("callerid");
            publisher = callerid == connection->end() ? kUnknown : callerid->second;
        }
        const double now = Now();
        Counters &counters = health->counters;
        counters.received.fetch_add(1, std::memory_order_relaxed);
        counters.bytes.fetch_add(bytes, std::memory_order_relaxed);
        counters.lastArrival.store(now, std::memory_order_relaxed);
        // The stamp against this host's wall clock: there is no other in
        // common. Reported, judged only against ~max_age.
        const double age = header.stamp.isZero() ? std::nan("") : ros::WallTime::now().toSec() - header.stamp.toSec();
        counters.lastAge.store(age, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(streamMutex);
        auto &entry = *publishers.try_emplace(publisher).first;
        Publisher &p = entry.second;
        if (connection && connection != p.connection) {
            p.connection = connection;  // held: its address is never another link's
            p.link++;
            p.lookUp = true;
        }
        // roscpp numbers every message a publisher sends: a gap is frames
        // lost before they reached the relay (a new count, lower, is a
        // publisher started anew or a bag played again).
        p.received++;
        if (p.seqKnown && header.seq > p.seq && header.seq - p.seq < kSeqGapMax) {
            counters.lost.fetch_add(header.seq - p.seq - 1, std::memory_order_relaxed);
            p.lost += header.seq - p.seq - 1;
        }
        p.seq = header.seq, p.seqKnown = true;
        p.state = Link::Linked;
        p.why.clear();
        lastPublisher = &entry;
        frameBytes = bytes;
        if (streams.arrived(publisher, now, header.stamp.toSec(), header.seq, p.link)) {
            if (p.held > 0)
                ROS_INFO("relay: frames of %s from %s on time again; %llu that its link held through the cut "
                         "were not shown (nor converted)", topic.c_str(), publisher.c_str(),
                         static_cast<unsigned long long>(p.held));
            p.held = 0;
            return true;
        }
        p.held++;
        counters.drop(Drop::Held);
        ROS_WARN_THROTTLE(5, "relay: not showing frames of %s from %s that its link held through a cut (over "
                             "%.1f s later than the stream's pace before it)",
                          topic.c_str(), publisher.c_str(), StreamWatch::kStale);
        return false;
    }

    bool anyQuiet()
    {
        std::lock_guard<std::mutex> lock(streamMutex);
        return streams.anyQuiet(Now());
    }

    bool thin(double &received, double &sent)
    {
        std::lock_guard<std::mutex> lock(streamMutex);
        return !streams.thin(received, sent).empty();
    }

    // The URIs of the publishers frames came from, from the master: what
    // the probes of a quiet one go to.
    void resolvePublishers()
    {
        std::vector<std::string> names;
        {
            std::lock_guard<std::mutex> lock(streamMutex);
            for (const auto &p : publishers)
                if (p.second.lookUp && !p.first.empty())
                    names.push_back(p.first);
        }
        for (const std::string &name : names) {
            const std::string uri = UriOf(name);
            std::lock_guard<std::mutex> lock(streamMutex);
            if (!uri.empty())
                publishers[name].uri = uri, publishers[name].lookUp = false;
        }
    }

    void lookAtStream()
    {
        if (!subscription())
            return;
        const double now = Now();
        std::set<std::string> quiet;
        LinkView v;
        {
            std::lock_guard<std::mutex> lock(streamMutex);
            for (const std::string &name : streams.quiet(now))
                if (!publishers[name].uri.empty())
                    quiet.insert(publishers[name].uri);
            v = linkView();
        }
        health->setLink(v);
        if (!relinking)
            return;
        const Relink::Outcome o = relink.check(topic, quiet, now);
        if (!o.cut.empty() || !o.relinked.empty()) {
            std::lock_guard<std::mutex> lock(streamMutex);
            for (auto &p : publishers) {
                const bool cut = std::count(o.cut.begin(), o.cut.end(), p.second.uri);
                if (cut && holdLate)
                    streams.cut(p.first, now);
                if (cut && p.second.state != Link::Gone && p.second.state != Link::NoAnswer)
                    p.second.state = Link::CutSeen;
                if (std::count(o.relinked.begin(), o.relinked.end(), p.second.uri))
                    p.second.state = Link::Relinking;
            }
        }
        for (const std::string &uri : o.relinked)
            ROS_INFO("relay: the publisher of %s at %s answers again: linked to it anew", topic.c_str(), uri.c_str());
        if (!o.failed.empty())
            ROS_WARN_THROTTLE(5, "relay: the publisher of %s answers again, but linking to it anew failed: %s",
                              topic.c_str(), o.failed.c_str());
    }

    // What the relay knows of the publisher that sent last (streamMutex
    // held).
    LinkView linkView()
    {
        LinkView v;
        for (const auto &[name, p] : publishers)
            v.publishers += (v.publishers.empty() ? "" : "; ") + (name.empty() ? "(unnamed)" : name) + ": " +
                            std::to_string(p.received) + " received, " + std::to_string(p.lost) + " lost";
        if (!lastPublisher)
            return v;
        const Publisher &last = lastPublisher->second;
        v.publisher = lastPublisher->first;
        std::string host;
        uint32_t port = 0;
        if (ros::network::splitURI(last.uri, host, port))
            v.host = host;
        v.link = last.state;
        v.why = last.why;
        // Gone, while the master lists others that may send yet (a bag
        // played again, paused at its start): the topic waits on them.
        if (v.link == Link::Gone) {
            std::string listed;
            for (const std::string &name : listedPublishers)
                if (name != v.publisher)
                    listed += (listed.empty() ? "" : ", ") + name;
            if (!listed.empty())
                v.link = Link::Quiet, v.why = v.publisher + " is gone; " + listed + " publishes the topic now";
        }
        if (const StreamWatch *w = streams.find(v.publisher)) {
            v.quietAfter = w->quietAfter();
            v.thin = w->thinNow(v.thinReceived, v.thinSent);
            if (v.link == Link::Linked && w->quiet(Now()))
                v.link = Link::Quiet;
        }
        return v;
    }

    // What became of quiet publishers: still up and sending nothing, gone
    // from the graph, their process ended, their host not answering. Asks
    // the master and probes their hosts: called from the graph worker.
    void lookAtQuiet()
    {
        std::map<std::string, std::string> quiet;  // name: URI
        {
            std::lock_guard<std::mutex> lock(streamMutex);
            for (const std::string &name : streams.quiet(Now()))
                quiet[name] = publishers[name].uri;
        }
        if (quiet.empty())
            return;
        bool answered = false;
        const std::vector<std::string> listed = ListedNodes(topic, Role::Publisher, &answered);
        if (answered) {
            std::lock_guard<std::mutex> lock(streamMutex);
            listedPublishers = listed;
        }
        for (auto &[name, uri] : quiet) {
            Link state = Link::Quiet;
            std::string why;
            if (answered && std::find(listed.begin(), listed.end(), name) == listed.end()) {
                state = Link::Gone, why = "the master no longer lists it";
            } else if (!uri.empty()) {
                why = Unreachable(uri, kProbeMs);
                if (why.find("refused") != std::string::npos)
                    state = Link::Gone, why = "its process has ended: " + why;
                else if (!why.empty())
                    state = Link::NoAnswer;
            }
            std::lock_guard<std::mutex> lock(streamMutex);
            const StreamWatch *w = streams.find(name);
            if (!w || !w->quiet(Now()))
                continue;  // a frame came meanwhile
            Publisher &p = publishers[name];
            if (state != Link::Quiet || (p.state != Link::CutSeen && p.state != Link::Relinking))
                p.state = state;
            p.why = why;
        }
    }

    // What to view over a link too thin for this topic.
    std::string instead() const
    {
        if (compressedTopic)
            return "Lower the camera's rate, size or JPEG quality.";
        const std::string compressed = topic + "/compressed";
        if (PublishedType(compressed) == "sensor_msgs/CompressedImage")
            return "View " + compressed + " instead: roslaunch webcam viewer.launch source:=topic topic:=" + compressed;
        return "A compressed topic (image_transport's republish makes " + compressed +
               ") takes about a tenth of that.";
    }

    static FrameSink Into(image_msgs::Image &msg)
    {
        return [&msg](int rows, int cols, int type) { return image_msgs::ImageFrame(msg, rows, cols, type); };
    }

    void send(const Relayed &r, const image_msgs::ImagePtr &out, const std_msgs::Header &header)
    {
        if (r.frame.empty()) {
            health->counters.drop(r.drop);
            ROS_WARN_THROTTLE(5, "relay: dropping %s", r.why.c_str());
            return;
        }
        health->counters.handedOn.fetch_add(1, std::memory_order_relaxed);
        out->encoding = r.encoding;
        out->header = header;
        pub.publish(out);
        ++frames;
    }

    ros::NodeHandle nh, pnh;
    ImageSource::Hooks hooks;
    ros::Publisher pub;
    std::atomic<int> frames{0};
    RelayOptions options;
    std::string topic;
    bool holdLate = true;  // frames a cut link held are not shown
    static constexpr double kLinkCheckPeriod = 3.0;  // s
    double nextLinkCheck = 0;
    static constexpr uint32_t kSeqGapMax = 1u << 20;  // larger: a count started anew, not frames lost
    static constexpr int kProbeMs = 300;  // the probe of a quiet publisher's host
    double nextFate = 0;
    bool saidWaiting = false;
    LinkCheck links;
    std::mutex streamMutex;  // the subscription's callbacks and the workers
    Streams streams;
    struct Publisher {
        boost::shared_ptr<std::map<std::string, std::string>> connection;  // of its last link
        uint64_t link = 0;  // numbers its links
        std::string uri;    // as the master has it ("": not known yet)
        bool lookUp = true; // to be asked of the master (again)
        uint64_t held = 0;  // frames held since the last one shown
        uint64_t received = 0, lost = 0;  // its frames, and the gaps in their numbers
        uint32_t seq = 0;   // of its last frame
        bool seqKnown = false;
        Link state = Link::Waiting;
        std::string why;    // what its host's probe said while it was quiet
    };
    std::map<std::string, Publisher> publishers;  // by name
    const std::pair<const std::string, Publisher> *lastPublisher = nullptr;  // that sent last
    std::vector<std::string> listedPublishers;    // by the master, when last asked
    std::unique_ptr<RelayHealth> health;  // made before the workers that feed it
    std::atomic<size_t> frameBytes{0};
    Relink relink;
    std::atomic<bool> relinking{true};
    std::atomic<bool> compressedTopic{false};
    std::mutex subMutex;
    ros::Subscriber sub;
    std::unique_ptr<Worker> graph, probes;
    ImagePool pool;
};

RelayNode::RelayNode(ros::NodeHandle nh, ros::NodeHandle pnh, const std::string &source, ros::Publisher pub,
                     ImageSource::Hooks hooks)
    : impl_(new Impl(nh, pnh, pub, std::move(hooks)))
{
    impl_->start(source);
    std::lock_guard<std::mutex> lock(gRelaysMutex);
    gRelays.insert(this);
}

RelayNode::~RelayNode()
{
    {
        std::lock_guard<std::mutex> lock(gRelaysMutex);
        gRelays.erase(this);
    }
    impl_->graph.reset();
    impl_->probes.reset();
    impl_->sub.shutdown();
    // roscpp's console may be shut down by now: said plainly.
    std::fprintf(stderr, "%s\n", Summary(impl_->health->stop()).c_str());
}

Figures RelayNode::figures() const
{
    return impl_->health->figures();
}

std::vector<Figures> RelayFigures()
{
    std::lock_guard<std::mutex> lock(gRelaysMutex);
    std::vector<Figures> all;
    for (const RelayNode *relay : gRelays)
        all.push_back(relay->figures());
    return all;
}

int RelayNode::sent() const
{
    return impl_->frames;
}

}  // namespace webcam
