// The relay's decoding of compressed frames, bounded: a frame of a few
// kilobytes must not cost the process gigabytes or seconds. Every bound is
// checked from the frame's header before a decoder allocates what it
// claims, and libjpeg's own memory and scans are bounded as it decodes (a
// progressive JPEG keeps the whole image's coefficients and passes over
// them once per scan). A frame over a bound is refused with the reason.
#pragma once

#include "relay/relay.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>

namespace webcam {

// The largest decoded frame the relay accepts, in pixels (an 8K frame is
// 33 M) and in bytes (an 8K frame of 16-bit colour is 199 MB).
constexpr uint64_t kMaxPixels = uint64_t(1) << 26;
constexpr uint64_t kMaxDecodedBytes = uint64_t(256) << 20;
// libjpeg's working memory: a progressive 8K JPEG's coefficients at 4:2:0
// are 100 MB. And its scans: encoders write up to a few dozen.
constexpr long kMaxJpegMemory = 128L << 20;
constexpr int kMaxJpegScans = 100;

// What a PNG's or a JPEG's header says.
struct CompressedHeader {
    bool jpeg = false;
    uint64_t width = 0, height = 0;
    int components = 0;   // JPEG only
    uint64_t sampleBytes = 0;  // PNG only: the bytes a decoded pixel takes
};
bool ReadHeader(const uint8_t *data, size_t size, CompressedHeader &h);

// Why a frame with header h is not decoded at all, or "".
std::string OverBounds(const CompressedHeader &h);

// A JPEG of one, three or four (CMYK, YCCK) components decoded at 1/scale
// straight into the sink's rows, grey or blue first (CMYK made BGR as
// OpenCV makes it); or an empty Mat with why saying what failed.
cv::Mat DecodeJpeg(const uint8_t *data, size_t size, int scale, const FrameSink &sink, std::string &why);

// A PNG decoded by OpenCV with flags, in full; or an empty Mat with why.
cv::Mat DecodePng(const uint8_t *data, size_t size, int flags, std::string &why);

}  // namespace webcam
