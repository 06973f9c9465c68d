#include "relay/relay.h"
#include "relay/decode.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sensor_msgs/image_encodings.h>

#include <algorithm>
#include <climits>
#include <cstring>


namespace webcam {

namespace {

// sensor_msgs encodings the relay understands: name, ours, depth, channels,
// and how it is made displayable: as it comes (kAsIs), scaled to 8 bits
// (kScaled: depth and other one-channel 16-bit or float frames), or by an
// OpenCV colour conversion (Bayer mosaics, UYVY).
constexpr int kAsIs = -1, kScaled = -2;
struct Encoding {
    std::string name;
    const char *encoding;
    int depth, channels, conversion;
};

// A row from the encoding's name: its depth and channels as sensor_msgs
// defines them (of the encodings below, only 32FC1 has 32 bits, a float).
Encoding Row(const std::string &name, const char *ours, int conversion)
{
    namespace enc = sensor_msgs::image_encodings;
    const int bits = enc::bitDepth(name);
    return {name, ours, bits == 8 ? CV_8U : bits == 16 ? CV_16U : CV_32F, enc::numChannels(name), conversion};
}

// Made once, on first use.
const std::vector<Encoding> &Encodings()
{
    namespace enc = sensor_msgs::image_encodings;
    static const std::vector<Encoding> table = {
        Row(enc::BGR8, "bgr", kAsIs),    Row(enc::RGB8, "rgb", kAsIs),     Row(enc::BGRA8, "bgra", kAsIs),
        Row(enc::RGBA8, "rgba", kAsIs),  Row(enc::MONO8, "mono", kAsIs),   Row(enc::BGR16, "bgr", kAsIs),
        Row(enc::RGB16, "rgb", kAsIs),   Row(enc::BGRA16, "bgra", kAsIs),  Row(enc::RGBA16, "rgba", kAsIs),
        Row(enc::MONO16, "mono", kAsIs), Row(enc::TYPE_8UC3, "bgr", kAsIs), Row(enc::TYPE_8UC1, "mono", kAsIs),
        Row(enc::TYPE_16UC1, "mono", kScaled), Row(enc::TYPE_32FC1, "mono", kScaled),
        Row(enc::YUV422, "bgr", cv::COLOR_YUV2BGR_UYVY),
        // OpenCV names a mosaic by the second row's second and third samples.
        Row(enc::BAYER_RGGB8, "bgr", cv::COLOR_BayerBG2BGR),  Row(enc::BAYER_BGGR8, "bgr", cv::COLOR_BayerRG2BGR),
        Row(enc::BAYER_GBRG8, "bgr", cv::COLOR_BayerGR2BGR),  Row(enc::BAYER_GRBG8, "bgr", cv::COLOR_BayerGB2BGR),
        Row(enc::BAYER_RGGB16, "bgr", cv::COLOR_BayerBG2BGR), Row(enc::BAYER_BGGR16, "bgr", cv::COLOR_BayerRG2BGR),
        Row(enc::BAYER_GBRG16, "bgr", cv::COLOR_BayerGR2BGR), Row(enc::BAYER_GRBG16, "bgr", cv::COLOR_BayerGB2BGR),
    };
    return table;
}

// A one-channel frame scaled to 8 bits from lo to hi into out; where a
// bound is NaN, the frame's own minimum or maximum is taken. 0 and NaN mark
// missing samples (as depth cameras do): they are left out and drawn black.
void Scaled(const cv::Mat &in, double lo, double hi, cv::Mat &out)
{
    cv::Mat f;
    in.convertTo(f, CV_32F);
    const cv::Mat valid = (f == f) & (f != 0);  // NaN is not equal to itself
    double mn = 0, mx = 0;
    cv::minMaxLoc(f, &mn, &mx, nullptr, nullptr, valid);
    if (!std::isnan(lo))
        mn = lo;
    if (!std::isnan(hi))
        mx = hi;
    const double scale = mx > mn ? 255.0 / (mx - mn) : 0.0;
    f.convertTo(out, CV_8U, scale, mx > mn ? -mn * scale : 128.0);
    out.setTo(0, ~valid);
}

const Encoding *Find(const std::string &name)
{
    for (const Encoding &e : Encodings())
        if (name == e.name)
            return &e;
    return nullptr;
}

Relayed Dropped(Drop drop, std::string why)
{
    return {cv::Mat(), "", std::move(why), drop};
}

// Made displayable into the sink, written once: scaled, converted, put
// blue first (the viewer draws samples in the order they come and its
// window wants blue first, so red-first frames are reordered unless asked
// to keep their order), or copied as they are.
Relayed Displayable(const cv::Mat &frame, const Encoding &e, const RelayOptions &options, const FrameSink &sink)
{
    std::string encoding = e.encoding;
    int code = e.conversion;
    if (code == kAsIs && !options.keepOrder && encoding == "rgb")
        code = cv::COLOR_RGB2BGR, encoding = "bgr";
    else if (code == kAsIs && !options.keepOrder && encoding == "rgba")
        code = cv::COLOR_RGBA2BGRA, encoding = "bgra";
    try {
        if (code == kScaled) {
            cv::Mat out = sink(frame.rows, frame.cols, CV_8UC1);
            Scaled(frame, options.min, options.max, out);
            return {out, encoding, ""};
        }
        const int channels = code == kAsIs || code == cv::COLOR_RGBA2BGRA ? frame.channels() : 3;
        cv::Mat out = sink(frame.rows, frame.cols, CV_MAKETYPE(frame.depth(), channels));
        if (code == kAsIs)
            frame.copyTo(out);
        else
            cv::cvtColor(frame, out, code);
        return {out, encoding, ""};
    } catch (const cv::Exception &err) {
        return Dropped(Drop::Decode, std::string("a ") + e.name + " frame OpenCV cannot convert: " + err.what());
    }
}

// A JPEG at the scale chosen for it, decoded by libjpeg directly (twice as
// fast as through imdecode here).
Relayed DecodeJpegFrame(const std::string &format, const uint8_t *data, size_t size, const CompressedHeader &h,
                        const RelayOptions &options, const FrameSink &sink)
{
    std::string why;
    const cv::Mat out = DecodeJpeg(data, size, JpegScale(h.width, h.height, options), sink, why);
    if (out.empty())
        return Dropped(Drop::Decode, "a '" + format + "' frame that does not decode: " + why);
    return {out, out.channels() == 1 ? "mono" : "bgr", ""};
}

}  // namespace

std::vector<std::string> RelayedEncodings()
{
    std::vector<std::string> names;
    for (const Encoding &e : Encodings())
        names.push_back(e.name);
    return names;
}

int JpegScale(uint64_t width, uint64_t height, const RelayOptions &options)
{
    if (!options.fullJpeg)
        for (uint64_t scale : {8, 4, 2})
            if ((width + scale - 1) / scale >= uint64_t(std::max(options.fillWidth, 0)) &&
                (height + scale - 1) / scale >= uint64_t(std::max(options.fillHeight, 0)))
                return int(scale);
    return 1;
}

namespace {

Relayed Raw(const std::string &encoding, uint32_t height, uint32_t width, uint32_t step, bool bigEndian,
            const uint8_t *data, size_t size, const RelayOptions &options, const FrameSink &sink)
{
    const Encoding *e = Find(encoding);
    if (!e)
        return Dropped(Drop::Malformed, "a frame of encoding '" + encoding + "', which the relay does not take");
    if (height == 0 || width == 0 || height > INT_MAX || width > INT_MAX / 4)
        return Dropped(height && width ? Drop::TooLarge : Drop::Malformed,
                       "a " + encoding + " frame of " + std::to_string(width) + "x" + std::to_string(height) +
                           " pixels");
    // Mosaics and UYVY come in pixel pairs.
    if ((e->conversion != kAsIs && e->conversion != kScaled) && (width % 2 || (e->channels == 1 && height % 2)))
        return Dropped(Drop::Malformed, "a " + encoding + " frame of odd size " + std::to_string(width) + "x" +
                       std::to_string(height));
    const uint64_t rowBytes = uint64_t(width) * e->channels * CV_ELEM_SIZE1(e->depth);
    if (step < rowBytes || size < uint64_t(step) * height)
        return Dropped(Drop::Malformed, "a " + encoding + " frame whose data is shorter than its size");
    if (step % CV_ELEM_SIZE1(e->depth))  // rows would start inside a sample
        return Dropped(Drop::Malformed, "a " + encoding + " frame whose step " + std::to_string(step) +
                       " is not a whole number of samples");
    // Read only: the message may be shared with other subscribers.
    cv::Mat frame(int(height), int(width), CV_MAKETYPE(e->depth, e->channels), const_cast<uint8_t *>(data), step);
    if (e->depth == CV_16U && bigEndian) {
        frame = frame.clone();
        for (int y = 0; y < frame.rows; y++) {
            auto *p = frame.ptr<uint16_t>(y);
            for (int i = 0; i < frame.cols * e->channels; i++)
                p[i] = uint16_t(p[i] << 8 | p[i] >> 8);
        }
    }
    return Displayable(frame, *e, options, sink);
}

Relayed Compressed(const std::string &format, const uint8_t *data, size_t size, const RelayOptions &options,
                   const FrameSink &sink)
{
    const std::string original = format.substr(0, format.find_first_of("; "));
    const bool depth = format.find("compressedDepth") != std::string::npos;
    float a = 0, b = 0;
    if (depth) {
        if (size < 12)
            return Dropped(Drop::Malformed, "a compressedDepth frame shorter than its header");
        std::memcpy(&a, data + 4, 4);
        std::memcpy(&b, data + 8, 4);
        data += 12, size -= 12;
    }
    CompressedHeader h;
    if (!ReadHeader(data, size, h))
        return Dropped(Drop::Decode, "a '" + format + "' frame: no JPEG or PNG header with its size");
    if (const std::string over = OverBounds(h); !over.empty())
        return Dropped(Drop::TooLarge, "a '" + format + "' frame of " + over);
    if (size > INT_MAX)
        return Dropped(Drop::TooLarge, "a '" + format + "' frame of more than 2 GB");
    if (h.jpeg && !depth)
        return DecodeJpegFrame(format, data, size, h, options, sink);
    if (h.jpeg)
        return Dropped(Drop::Malformed, "a '" + format + "' frame that is a JPEG: compressedDepth is PNG");
    // PNG: OpenCV's reduced modes would decode in full and then resize.
    std::string why;
    cv::Mat frame = DecodePng(data, size, cv::IMREAD_UNCHANGED, why);
    if (frame.empty())
        return Dropped(Drop::Decode, "a '" + format + "' frame that does not decode: " + why);
    const char *name = nullptr;  // what the decoded samples are
    if (depth && original == "32FC1" && frame.type() == CV_16UC1) {
        cv::Mat metres(frame.size(), CV_32F);
        for (int y = 0; y < frame.rows; y++)
            for (int x = 0; x < frame.cols; x++) {
                const uint16_t q = frame.at<uint16_t>(y, x);
                metres.at<float>(y, x) = q ? a / (float(q) - b) : std::nanf("");
            }
        frame = metres, name = "32FC1";
    } else if (frame.depth() == CV_16U && frame.channels() == 1) {
        name = original == "16UC1" ? "16UC1" : "mono16";
    } else {
        static const char *const kDecoded[2][5] = {{nullptr, "mono8", nullptr, "bgr8", "bgra8"},
                                                   {nullptr, "mono16", nullptr, "bgr16", "bgra16"}};
        if ((frame.depth() == CV_8U || frame.depth() == CV_16U) && frame.channels() <= 4)
            name = kDecoded[frame.depth() == CV_16U][frame.channels()];
    }
    if (!name)
        return Dropped(Drop::Decode, "a '" + format + "' frame decodes to samples it cannot show");
    return Displayable(frame, *Find(name), options, sink);
}

// A frame whose buffers cannot be had is dropped; the process goes on.
// OpenCV reports a failed allocation as its own exception.
template <typename Relay> Relayed Guarded(Relay relay)
{
    try {
        return relay();
    } catch (const std::bad_alloc &) {
        return Dropped(Drop::NoMemory, "a frame this host has no memory for");
    } catch (const cv::Exception &e) {
        if (e.code == cv::Error::StsNoMem)
            return Dropped(Drop::NoMemory, "a frame this host has no memory for");
        return Dropped(Drop::Decode, std::string("a frame OpenCV fails on: ") + e.what());
    }
}

}  // namespace

Relayed RelayRaw(const std::string &encoding, uint32_t height, uint32_t width, uint32_t step, bool bigEndian,
                 const uint8_t *data, size_t size, const RelayOptions &options, const FrameSink &sink)
{
    return Guarded([&] { return Raw(encoding, height, width, step, bigEndian, data, size, options, sink); });
}

Relayed RelayCompressed(const std::string &format, const uint8_t *data, size_t size, const RelayOptions &options,
                        const FrameSink &sink)
{
    return Guarded([&] { return Compressed(format, data, size, options, sink); });
}

}  // namespace webcam
