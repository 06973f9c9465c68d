// The relay's own JPEG decoding against OpenCV's imdecode, byte for byte:
// in full and at each reduced scale, colour, grey and CMYK, into a
// message's array; a stream cut short or corrupt is dropped with a reason,
// one with junk before a marker is not; a frame with no memory for it is
// dropped; so is a decompression bomb, before it costs what it claims.
#include <image_msgs/CvBridge.h>
#include "relay/relay.h"
#include "viewer/window.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>

namespace {

// A smooth random picture: a random field at 1/16 size, enlarged by cubic interpolation. Any type
// other than CV_8UC1 comes out as 3-channel bgr.
cv::Mat Picture(int w, int h, int type)
{
    cv::Mat coarse(h / 16, w / 16, CV_8UC3), out;
    cv::randu(coarse, 0, 256);
    cv::resize(coarse, out, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
    if (type == CV_8UC1)
        cv::cvtColor(out, out, cv::COLOR_BGR2GRAY);
    return out;
}

// Each case gives a size and type, whether fullJpeg is set, the scale JpegScale must choose and
// the imdecode flag that decodes at that same scale. For example, 1920x1080 goes to 1/2 by default
// and to 1 with fullJpeg.
TEST(Relay, JpegDecodesAsOpenCvDoesAtEveryScale)
{
    struct Case {
        int w, h, type;
        bool full;
        int scale, flags;
    };
    const Case cases[] = {
        {640, 480, CV_8UC3, false, 1, cv::IMREAD_COLOR},
        {1920, 1080, CV_8UC3, true, 1, cv::IMREAD_COLOR},
        {1920, 1080, CV_8UC3, false, 2, cv::IMREAD_REDUCED_COLOR_2},
        {2600, 1950, CV_8UC1, false, 4, cv::IMREAD_REDUCED_GRAYSCALE_4},
        {5130, 3850, CV_8UC3, false, 8, cv::IMREAD_REDUCED_COLOR_8},
    };
    // A reduced JPEG fills the viewer's canvas unless told otherwise.
    EXPECT_EQ(webcam::RelayOptions().fillWidth, kCanvasWidth);
    // The fill size defaults to the viewer's canvas constants, which the scale expectations below
    // depend on.
    EXPECT_EQ(webcam::RelayOptions().fillHeight, kCanvasHeight);
    for (const Case &c : cases) {
        std::vector<uint8_t> jpeg;
        cv::imencode(".jpg", Picture(c.w, c.h, c.type), jpeg);
        webcam::RelayOptions options;
        options.fullJpeg = c.full;
        // The size is passed as 64-bit values.
        EXPECT_EQ(webcam::JpegScale(uint64_t(c.w), uint64_t(c.h), options), c.scale);
        image_msgs::Image msg;
        const webcam::Relayed out = webcam::RelayCompressed(
            "jpeg", jpeg.data(), jpeg.size(), options,
            [&](int rows, int cols, int type) { return image_msgs::ImageFrame(msg, rows, cols, type); });
        // imdecode is told to ignore orientation, so the expected samples stay laid out as stored.
        const cv::Mat expected = cv::imdecode(jpeg, c.flags | cv::IMREAD_IGNORE_ORIENTATION);
        ASSERT_EQ(out.frame.size(), expected.size()) << c.w << "x" << c.h;
        ASSERT_EQ(out.frame.type(), expected.type());
        // NORM_INF of 0 means no sample differs at all.
        EXPECT_EQ(cv::norm(out.frame, expected, cv::NORM_INF), 0) << c.w << "x" << c.h << " at 1/" << c.scale;
        // Grey comes out as "mono" and colour as "bgr".
        EXPECT_EQ(out.encoding, c.type == CV_8UC1 ? "mono" : "bgr");
        EXPECT_EQ(out.frame.data, msg.uint8_data.data.data());
    }
}

TEST(Relay, DropsWhatDoesNotDecodeWholeAndSaysWhy)
{
    std::vector<uint8_t> good;
    cv::imencode(".jpg", Picture(640, 480, CV_8UC3), good);
    // The final two bytes are the end-of-image marker, so inserting at end puts bytes just before
    // it.
    const size_t end = good.size() - 2;  // where the end-of-image marker starts
    // with returns a copy of the good JPEG with bytes inserted at the offset given.
    auto with = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> out = good;
        out.insert(out.begin() + long(at), bytes.begin(), bytes.end());
        return out;
    };
    const auto keep = [](int r, int k, int t) { return cv::Mat(r, k, t); };
    // The starved sink throws bad_alloc. The relay must turn that into a drop whose why says "no
    // memory", not let it escape.
    const auto starved = [](int, int, int) -> cv::Mat { throw std::bad_alloc(); };
    const struct {
        const char *name;
        std::vector<uint8_t> jpeg;
        webcam::FrameSink sink;
        const char *why;  // nullptr: shown
    } cases[] = {
        {"whole", good, keep, nullptr},
        {"junk before the last marker, as MJPEG webcams send", with(end, {0x00, 0x11, 0x22, 0x33}), keep, nullptr},
        {"cut to half its bytes", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)), keep,
         "Premature end of JPEG file"},
        {"a marker in the middle of its data", with(good.size() / 2, {0xff, 0xd9}), keep, "Corrupt JPEG data"},
        {"no memory for its samples", good, starved, "no memory"},
    };
    // Every case expected to be shown, junk one included, must match the whole JPEG's decode
    // exactly.
    const cv::Mat expected = cv::imdecode(good, cv::IMREAD_COLOR);
    for (const auto &c : cases) {
        const webcam::Relayed out = webcam::RelayCompressed("jpeg", c.jpeg.data(), c.jpeg.size(), {}, c.sink);
        if (!c.why) {
            ASSERT_FALSE(out.frame.empty()) << c.name << ": " << out.why;
            EXPECT_EQ(cv::norm(out.frame, expected, cv::NORM_INF), 0) << c.name;
        } else {
            EXPECT_TRUE(out.frame.empty()) << c.name;
            EXPECT_NE(out.why.find(c.why), std::string::npos) << c.name << ": " << out.why;
        }
    }
    // A raw frame too: the process lives.
    std::vector<uint8_t> raw(64 * 48 * 3);
    // 48 rows × 64 columns at a step of 192 exactly fit raw's 9216 bytes, so only the sink fails.
    const webcam::Relayed out = webcam::RelayRaw("bgr8", 48, 64, 64 * 3, false, raw.data(), raw.size(), {}, starved);
    EXPECT_TRUE(out.frame.empty());
    EXPECT_NE(out.why.find("no memory"), std::string::npos) << out.why;
}

// picture (1 or 3 channels, or 4 taken as CMYK) as a JPEG written by
// libjpeg, with the progressive scan script given (none: baseline), its
// colour at full resolution (4:4:4) or subsampled (4:2:0).
std::vector<uint8_t> Jpeg(const cv::Mat &picture, const std::vector<jpeg_scan_info> &scans = {}, bool full = false)
{
    // Compresses the picture with libjpeg into a buffer it grows in memory.
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the buffer and sets size as it writes. The caller frees the buffer
    // with free.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(picture.cols);
    info.image_height = JDIMENSION(picture.rows);
    info.input_components = picture.channels();
    // JCS_EXT_BGR lets OpenCV's BGR rows go in without swapping. The colour space must be set
    // before jpeg_set_defaults, whose defaults depend on it.
    info.in_color_space = picture.channels() == 1 ? JCS_GRAYSCALE : picture.channels() == 4 ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    if (full)
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    if (!scans.empty()) {
        // scan_info points into the caller's vector, which outlives jpeg_finish_compress.
        info.scan_info = scans.data();
        info.num_scans = int(scans.size());
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg's row type is non-const even though compression only reads the rows.
        JSAMPROW row = const_cast<uint8_t *>(picture.ptr<uint8_t>(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Copied out before the buffer is freed.
    std::vector<uint8_t> out(buffer, buffer + size);
    free(buffer);
    return out;
}

// A valid progressive script of 1 + 63 x components scans: the DC, then
// each AC coefficient of each component in a scan of its own.
std::vector<jpeg_scan_info> EveryCoefficientAScan(int components)
{
    // The first entry is value-initialised, so Ss, Se, Ah and Al are 0, which makes it the
    // interleaved DC scan. With the 63 AC scans per component, three components give 1 + 189 = 190
    // scans and four give 253.
    std::vector<jpeg_scan_info> scans(1);
    scans[0].comps_in_scan = components;
    for (int c = 0; c < components; c++)
        scans[0].component_index[c] = c;
    for (int c = 0; c < components; c++)
        for (int k = 1; k < 64; k++) {
            jpeg_scan_info s{};
            s.comps_in_scan = 1;
            s.component_index[0] = c;
            s.Ss = s.Se = k;
            scans.push_back(s);
        }
    return scans;
}

// The fewest scans of a progressive JPEG: the DC of every component, then
// each component's AC in one.
std::vector<jpeg_scan_info> FewScans(int components)
{
    // Keeps the DC scan only, then adds one scan of coefficients 1 to 63 per component: 4 scans
    // for colour.
    std::vector<jpeg_scan_info> scans = EveryCoefficientAScan(components);
    scans.resize(1);
    for (int c = 0; c < components; c++) {
        jpeg_scan_info s{};
        s.comps_in_scan = 1;
        s.component_index[0] = c;
        s.Ss = 1, s.Se = 63;
        scans.push_back(s);
    }
    return scans;
}

// OpenCV's allocator, refusing blocks over limit bytes as OpenCV refuses
// what the host cannot give.
struct Starving : cv::MatAllocator {
    // The largest new block, in bytes, that is let through.
    size_t limit;
    explicit Starving(size_t limit) : limit(limit) {}
    cv::UMatData *allocate(int dims, const int *sizes, int type, void *data, size_t *step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usage) const override
    {
        // The block's size is the element size times every dimension.
        size_t total = CV_ELEM_SIZE(type);
        for (int i = 0; i < dims; i++)
            total *= size_t(sizes[i]);
        // Only fresh allocations (no data given) over limit are refused. CV_Error throws a
        // cv::Exception with StsNoMem, and everything else goes to the standard allocator.
        if (!data && total > limit)
            CV_Error(cv::Error::StsNoMem, "refused by the test");
        return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
    }
    // Forwards to the standard allocator.
    bool allocate(cv::UMatData *data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        return cv::Mat::getStdAllocator()->allocate(data, flags, usage);
    }
    // Forwards to the standard allocator.
    void deallocate(cv::UMatData *data) const override { cv::Mat::getStdAllocator()->deallocate(data); }
};

TEST(Relay, CmykJpegDecodesAsOpenCvDoes)
{
    // Four channels make Jpeg write a CMYK file. The blur keeps it from being pure noise.
    cv::Mat cmyk(240, 320, CV_8UC4);
    cv::randu(cmyk, 0, 256);
    cv::GaussianBlur(cmyk, cmyk, cv::Size(9, 9), 3);
    const std::vector<uint8_t> jpeg = Jpeg(cmyk);
    webcam::RelayOptions full;
    full.fullJpeg = true;
    // fullJpeg keeps both decodes at 320x240, since imdecode is asked for no reduction.
    const webcam::Relayed out = webcam::RelayCompressed("jpeg", jpeg.data(), jpeg.size(), full,
                                                        [](int r, int k, int t) { return cv::Mat(r, k, t); });
    // IMREAD_COLOR makes OpenCV convert the CMYK to BGR, and the relay's type must match that.
    const cv::Mat expected = cv::imdecode(jpeg, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    ASSERT_FALSE(out.frame.empty()) << out.why;
    ASSERT_EQ(out.frame.type(), expected.type());
    EXPECT_EQ(cv::norm(out.frame, expected, cv::NORM_INF), 0);
}

TEST(Relay, RefusesDecompressionBombsBeforeTheyCostWhatTheyClaim)
{
    // A PNG whose header claims 8192x8192 RGBA of 16 bits: 512 MB decoded.
    std::vector<uint8_t> png;
    // 8 × 8 16-bit RGBA, made large below by rewriting the size in its header.
    cv::imencode(".png", cv::Mat(8, 8, CV_16UC4, cv::Scalar::all(7)), png);
    // In the PNG header, the big-endian width starts at byte 16 and the height at byte 20. 8192 ×
    // 8192 pixels × 4 channels × 2 bytes = 536,870,912, which is 512 MB.
    for (int i = 0; i < 4; i++)
        png[16 + i] = png[20 + i] = i == 2 ? 0x20 : 0;  // width and height 0x2000
    // For the 4:4:4 case: 4800 × 4800 × 3 coefficients at 2 bytes each is 138,240,000 bytes, over
    // the 128 MB the relay allows.
    const struct {
        const char *name, *format;
        std::vector<uint8_t> data;
        const char *why;
    } cases[] = {
        {"a progressive JPEG of 190 scans", "jpeg", Jpeg(Picture(64, 64, CV_8UC3), EveryCoefficientAScan(3)),
         "more than 100 scans"},
        {"a progressive CMYK JPEG of 253 scans", "jpeg",
         Jpeg(cv::Mat(64, 64, CV_8UC4, cv::Scalar(10, 20, 30, 40)), EveryCoefficientAScan(4)), "more than 100 scans"},
        {"a progressive 4:4:4 JPEG whose coefficients take 138 MB", "jpeg",
         Jpeg(cv::Mat(4800, 4800, CV_8UC3, cv::Scalar(10, 20, 30)), FewScans(3), true), "needs more than 128 MB"},
        {"a PNG that decodes to 512 MB", "png", png, "decode to 512 MB (at most 256)"},
        {"the same in a compressedDepth frame", "16UC1; compressedDepth png",
         [&] {
             // The compressedDepth frame is a 12-byte header, here all zeros, followed by the same
             // PNG.
             std::vector<uint8_t> depth(12, 0);
             depth.insert(depth.end(), png.begin(), png.end());
             return depth;
         }(),
         "decode to 512 MB"},
    };
    for (const auto &c : cases) {
        const webcam::Relayed out = webcam::RelayCompressed(c.format, c.data.data(), c.data.size(), {},
                                                            [](int r, int k, int t) { return cv::Mat(r, k, t); });
        EXPECT_TRUE(out.frame.empty()) << c.name;
        EXPECT_NE(out.why.find(c.why), std::string::npos) << c.name << ": " << out.why;
    }
    // Within the bounds, a progressive JPEG decodes as OpenCV decodes it.
    webcam::RelayOptions full;
    // FewScans(3) is 4 scans, far under the 100-scan bound, and 320x240 is small.
    full.fullJpeg = true;
    const std::vector<uint8_t> jpeg = Jpeg(Picture(320, 240, CV_8UC3), FewScans(3));
    const webcam::Relayed out = webcam::RelayCompressed("jpeg", jpeg.data(), jpeg.size(), full,
                                                        [](int r, int k, int t) { return cv::Mat(r, k, t); });
    ASSERT_FALSE(out.frame.empty()) << out.why;
    EXPECT_EQ(cv::norm(out.frame, cv::imdecode(jpeg, cv::IMREAD_COLOR), cv::NORM_INF), 0);
}

TEST(Relay, DropsAFrameOpenCvHasNoMemoryFor)
{
    // The big-endian copy, and the depth frame made metres: OpenCV's
    // allocations, refused past 1 MB.
    std::vector<uint8_t> samples(1000 * 1000 * 2, 1);
    std::vector<uint8_t> depth(12, 0);
    std::vector<uint8_t> png;
    // The 16-bit decode of 700 × 700 is 980,000 bytes, under 1,048,576. As 32-bit float metres it
    // is 1,960,000 bytes, over the limit.
    cv::imencode(".png", cv::Mat(700, 700, CV_16UC1, cv::Scalar(1000)), png);
    depth.insert(depth.end(), png.begin(), png.end());
    std::memcpy(&depth[4], "\x00\x00\x80\x3f", 4);  // a = 1
    Starving starving(size_t(1) << 20);
    cv::MatAllocator *const before = cv::Mat::getDefaultAllocator();
    // Starving becomes OpenCV's default until it is put back below, before any check runs.
    cv::Mat::setDefaultAllocator(&starving);
    // keep also allocates through the default allocator, so it too is refused above 1 MB.
    const auto keep = [](int r, int k, int t) { return cv::Mat(r, k, t); };
    const webcam::Relayed bigEndian =
        webcam::RelayRaw("mono16", 1000, 1000, 2000, true, samples.data(), samples.size(), {}, keep);
    const webcam::Relayed metres = webcam::RelayCompressed("32FC1; compressedDepth png", depth.data(), depth.size(),
                                                           {}, keep);
    cv::Mat::setDefaultAllocator(before);
    // Both frames must be dropped, with a why that says "no memory".
    for (const webcam::Relayed *out : {&bigEndian, &metres}) {
        EXPECT_TRUE(out->frame.empty());
        EXPECT_NE(out->why.find("no memory"), std::string::npos) << out->why;
    }
}

}  // namespace
