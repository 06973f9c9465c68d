/*
 * Makes test frames and publishes them, either colour bars with a moving square, one solid colour,
 * or frames read from a camera or a video file. The Generator constructor builds Impl and calls
 * start. start reads the ~parameters, checks them with Refused, opens any capture and then starts
 * a thread that runs generate. Settings that are refused or an unknown source call
 * hooks.failed(2). A source that will not open, or that ends, calls hooks.failed(1). generate
 * paces frames with a WallRate, converts each one with Encode, stamps it, publishes it and counts
 * it. The destructor sets stop and joins the thread.
 */
#include "source/generators.h"

#include <image_msgs/CvBridge.h>
#include <image_msgs/Image.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

namespace webcam {

namespace {

// Filled by start from the ~parameters. A count of 0 means no limit. color is set only by
// ParseColor, once Refused has passed every other check.
struct Settings {
    int width, height, count;
    double rate;
    std::string encoding, depth;
    cv::Scalar color;
};

// Colour bars in B,G,R order (swapped for rgb), with a square moving across.
cv::Mat Pattern(const Settings &s, int frameNo)
{
    // Eight bars. The index x * 8 / width splits the columns into eight equal bands: at a width of
    // 640, columns 0 to 79 take bar 0 and columns 560 to 639 take bar 7.
    static const cv::Vec3b bars[] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                     {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
    cv::Mat bgr(s.height, s.width, CV_8UC3);
    for (int x = 0; x < s.width; x++)
        bgr.col(x).setTo(cv::Scalar(bars[x * 8 / s.width]));
    const int side = std::max(1, s.height / 4);
    // The square moves 4 px a frame and wraps at width minus side. At 640x480, side is 120 and
    // frame 200 sits at 800 % 520 = 280. The max(1, ...) keeps the modulus above zero when side is
    // not less than width.
    const int x = (frameNo * 4) % std::max(1, s.width - side);
    cv::rectangle(bgr, cv::Rect(x, s.height / 2 - side / 2, side, side), cv::Scalar(40, 40, 40), cv::FILLED);
    return bgr;
}

// "B,G,R" in channel order, or one grey value, each 0 to 255; false for
// anything else.
bool ParseColor(const std::string &text, cv::Scalar &color)
{
    std::vector<double> values;
    std::stringstream in(text);
    // Each item must be a number and nothing else. An empty item, as in "1,,2", or trailing
    // characters refuse the whole text. The range test is written as !(v >= 0 && v <= 255) so that
    // it also refuses NaN.
    for (std::string item; std::getline(in, item, ',');) {
        char *end = nullptr;
        const double v = std::strtod(item.c_str(), &end);
        if (item.empty() || *end != '\0' || !(v >= 0 && v <= 255))
            return false;
        values.push_back(v);
    }
    // One value such as "128" becomes 128,128,128. Two values, or four or more, are refused.
    if (values.size() == 1)
        values.assign(3, values[0]);
    if (values.size() != 3)
        return false;
    color = cv::Scalar(values[0], values[1], values[2]);
    return true;
}

cv::Mat Solid(const Settings &s)
{
    return cv::Mat(s.height, s.width, CV_8UC3, s.color);
}

// Why settings cannot make frames, or "" with the colour read into s.
std::string Refused(Settings &s, const std::string &color)
{
    // The checks run in order and only the first failure is reported. The colour is parsed last,
    // so s.color stays unset whenever an earlier check fails.
    if (s.width < 1 || s.width > 16384 || s.height < 1 || s.height > 16384)
        return "~width and ~height are 1 to 16384, not " + std::to_string(s.width) + "x" + std::to_string(s.height);
    if (!(s.rate > 0 && s.rate <= 1000))
        return "~rate is above 0 and at most 1000 frames a second, not " + std::to_string(s.rate);
    if (s.encoding != "bgr" && s.encoding != "rgb" && s.encoding != "mono")
        return "~encoding is bgr, rgb or mono, not '" + s.encoding + "'";
    if (s.depth != "uint8" && s.depth != "uint16")
        return "~depth is uint8 or uint16, not '" + s.depth + "'";
    if (!ParseColor(color, s.color))
        return "~color is B,G,R or one grey value, each 0 to 255, not '" + color + "'";
    return "";
}

// A BGR 8-bit frame in the encoding and depth asked for.
image_msgs::ImagePtr Encode(cv::Mat bgr, const Settings &s, bool keepOrder)
{
    // Input is always 8-bit BGR. mono goes to grey, rgb is swapped unless keepOrder is set, and
    // bgr is left as it is.
    if (s.encoding == "mono")
        cv::cvtColor(bgr, bgr, cv::COLOR_BGR2GRAY);
    else if (s.encoding == "rgb" && !keepOrder)
        cv::cvtColor(bgr, bgr, cv::COLOR_BGR2RGB);
    // 255 * 257 = 65535, so the full 8-bit range fills the 16-bit range.
    if (s.depth == "uint16")
        bgr.convertTo(bgr, CV_16U, 257.0);  // 0xAB becomes 0xABAB
    return boost::make_shared<image_msgs::Image>(image_msgs::ToImage(bgr, s.encoding));
}

}  // namespace

struct Generator::Impl {
    Impl(ros::NodeHandle pnh, ros::Publisher pub, ImageSource::Hooks hooks)
        : pnh(pnh), pub(pub), hooks(std::move(hooks))
    {
    }

    // Generated frames, on a thread of their own: a camera's read blocks.
    void start(const std::string &source)
    {
        pnh.param("width", s.width, 640);
        pnh.param("height", s.height, 480);
        pnh.param("rate", s.rate, 10.0);
        pnh.param("count", s.count, 0);
        pnh.param<std::string>("encoding", s.encoding, "bgr");
        pnh.param<std::string>("depth", s.depth, "uint8");
        std::string color;
        pnh.param<std::string>("color", color, "128");
        // Bad settings fail before any capture is opened.
        if (const std::string why = Refused(s, color); !why.empty()) {
            ROS_FATAL("image_source: %s", why.c_str());
            hooks.failed(2);
            return;
        }
        // file is kept so that generate can open it again when it ends.
        if (source == "camera") {
            int device;
            pnh.param("device", device, 0);
            capture.open(device);
        } else if (source == "file") {
            pnh.param<std::string>("file", file, "");
            capture.open(file);
        } else if (source != "pattern" && source != "solid") {
            ROS_FATAL("unknown ~source '%s' (pattern, solid, camera, file, topic, compressed)", source.c_str());
            hooks.failed(2);
            return;
        }
        if ((source == "camera" || source == "file") && !capture.isOpened()) {
            ROS_FATAL("cannot open the %s source", source.c_str());
            hooks.failed(1);
            return;
        }
        // Started last, once every field of s is set. The thread reads s without a lock, so
        // nothing may change s after this.
        thread = std::thread(&Impl::generate, this, source);
    }

    void generate(const std::string source)
    {
        // A counted run is for someone listening: wait for them.
        while (s.count > 0 && running() && pub.getNumSubscribers() == 0)
            ros::WallDuration(0.01).sleep();
        ros::WallRate rate(s.rate);
        // n is both the pattern's frame number and the header's seq. A count of 0 runs until stop
        // is set.
        for (int n = 0; running() && (s.count == 0 || n < s.count); n++) {
            cv::Mat bgr;
            if (source == "pattern") {
                bgr = Pattern(s, n);
            } else if (source == "solid") {
                bgr = Solid(s);
            } else if (!capture.read(bgr)) {
                // A file that reaches its end is reopened and played from the start. A camera
                // whose read fails ends the run.
                if (source == "file" && capture.open(file) && capture.read(bgr)) {
                    // played again from the start
                } else {
                    ROS_ERROR("the %s source ended", source.c_str());
                    hooks.failed(1);
                    return;
                }
            }
            // The solid colour is already given in the output's channel order, so rgb is not
            // swapped for it.
            image_msgs::ImagePtr out = Encode(bgr, s, source == "solid");
            out->header.stamp = ros::Time::now();
            out->header.seq = uint32_t(n);
            pub.publish(out);
            ++frames;
            rate.sleep();
        }
        // done is called only when the count ran out, not when the run was stopped.
        if (running())
            hooks.done();
    }

    bool running() const { return !stop && ros::ok(); }

    ros::NodeHandle pnh;
    ros::Publisher pub;
    ImageSource::Hooks hooks;
    std::atomic<int> frames{0};
    std::atomic<bool> stop{false};
    Settings s{};
    cv::VideoCapture capture;
    std::string file;
    std::thread thread;
};

Generator::Generator(ros::NodeHandle pnh, const std::string &source, ros::Publisher pub, ImageSource::Hooks hooks)
    : impl_(new Impl(pnh, pub, std::move(hooks)))
{
    impl_->start(source);
}

Generator::~Generator()
{
    // Ends both the subscriber wait and the frame loop. If start failed, no thread was made and
    // joinable is false.
    impl_->stop = true;
    if (impl_->thread.joinable())
        impl_->thread.join();
}

int Generator::sent() const
{
    return impl_->frames;
}

}  // namespace webcam
