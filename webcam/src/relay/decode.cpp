#include "relay/decode.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

namespace webcam {

bool ReadHeader(const uint8_t *p, size_t n, CompressedHeader &h)
{
    static const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto be = [p](size_t at, int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; i++)
            v = v << 8 | p[at + i];
        return v;
    };
    if (n >= 26 && std::equal(png, png + 8, p)) {  // the IHDR chunk comes first
        h.width = be(16, 4), h.height = be(20, 4);
        // Decoded as grey, BGR or BGRA (grey with alpha and a palette with
        // transparency become BGRA), of 8 or 16 bits.
        const int channels = p[25] == 0 ? 1 : p[25] == 2 ? 3 : 4;
        h.sampleBytes = uint64_t(channels) * (p[24] == 16 ? 2 : 1);
        return true;
    }
    if (n < 4 || p[0] != 0xff || p[1] != 0xd8)
        return false;
    h.jpeg = true;
    for (size_t at = 2; at + 10 <= n && p[at] == 0xff;) {
        const uint8_t marker = p[at + 1];
        if (marker == 0xff) {  // fill byte
            at++;
            continue;
        }
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
            h.height = be(at + 5, 2), h.width = be(at + 7, 2);  // start of frame
            h.components = p[at + 9];
            return true;
        }
        at += 2 + be(at + 2, 2);
    }
    return false;
}

std::string OverBounds(const CompressedHeader &h)
{
    const uint64_t pixels = h.width * h.height;
    if (pixels > kMaxPixels)
        return std::to_string(h.width) + "x" + std::to_string(h.height) + " pixels (at most " +
               std::to_string(kMaxPixels) + ")";
    const uint64_t bytes = pixels * (h.jpeg ? (h.components == 1 ? 1 : 3) : h.sampleBytes);
    if (bytes > kMaxDecodedBytes)
        return std::to_string(h.width) + "x" + std::to_string(h.height) + " pixels that decode to " +
               std::to_string(bytes >> 20) + " MB (at most " + std::to_string(kMaxDecodedBytes >> 20) + ")";
    return "";
}

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not
// return: it jumps back to the decoding's start. Its warnings are a stream
// it can only decode in part (data cut short, or corrupt): such a frame
// would be shown half grey, so they end the decoding too, all but the one
// that many MJPEG webcams raise on every frame (extraneous bytes before a
// marker), which loses nothing. Nothing is printed: the relay says what it
// drops. Its progress monitor, called at least once a scan, ends a stream
// of too many scans.
struct JpegState {
    jpeg_error_mgr mgr;  // first: libjpeg's err points here
    jpeg_progress_mgr progress;
    jmp_buf back;
    char why[JMSG_LENGTH_MAX];
};

JpegState &State(j_common_ptr info)
{
    return *reinterpret_cast<JpegState *>(info->err);
}

void JpegFail(j_common_ptr info)
{
    JpegState &s = State(info);
    if (info->err->msg_code == JERR_NO_BACKING_STORE)  // over max_memory_to_use
        std::snprintf(s.why, sizeof s.why, "its decoding needs more than %ld MB", kMaxJpegMemory >> 20);
    else
        s.mgr.format_message(info, s.why);
    longjmp(s.back, 1);
}

void JpegMessage(j_common_ptr info, int level)
{
    if (level < 0 && info->err->msg_code != JWRN_EXTRANEOUS_DATA)
        JpegFail(info);
}

void JpegProgress(j_common_ptr info)
{
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans) {
        JpegState &s = State(info);
        std::snprintf(s.why, sizeof s.why, "more than %d scans", kMaxJpegScans);
        longjmp(s.back, 1);
    }
}

// A row of Adobe CMYK (stored inverted, as libjpeg hands it over) made
// BGR, with OpenCV's arithmetic.
void CmykToBgr(const uint8_t *cmyk, uint8_t *bgr, unsigned width)
{
    for (unsigned i = 0; i < width; i++, cmyk += 4, bgr += 3) {
        const int k = cmyk[3];
        bgr[2] = uint8_t(k - ((255 - cmyk[0]) * k >> 8));
        bgr[1] = uint8_t(k - ((255 - cmyk[1]) * k >> 8));
        bgr[0] = uint8_t(k - ((255 - cmyk[2]) * k >> 8));
    }
}

// Only plain data lives here: the error path jumps over this function's
// frames. The sink's buffer is kept on the heap for that reason.
cv::Mat JpegInto(const uint8_t *data, size_t size, int scale, const FrameSink &sink, char *why)
{
    jpeg_decompress_struct info;
    JpegState state;
    info.err = jpeg_std_error(&state.mgr);
    state.mgr.error_exit = JpegFail;
    state.mgr.emit_message = JpegMessage;
    std::strcpy(state.why, "its size is more than the relay takes");
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = kMaxJpegMemory;
    state.progress = {};
    state.progress.progress_monitor = JpegProgress;
    info.progress = &state.progress;
    cv::Mat *out = new cv::Mat;
    if (setjmp(state.back)) {
        jpeg_destroy_decompress(&info);
        delete out;
        std::memcpy(why, state.why, JMSG_LENGTH_MAX);
        return cv::Mat();
    }
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (uint64_t(info.image_width) * info.image_height > kMaxPixels)  // as the header said, or it lied
        longjmp(state.back, 1);
    const bool grey = info.num_components == 1, cmyk = info.num_components == 4;
    if (!grey && !cmyk && info.num_components != 3) {
        std::snprintf(state.why, sizeof state.why, "%d components", info.num_components);
        longjmp(state.back, 1);
    }
    info.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
    info.scale_num = 1;
    info.scale_denom = unsigned(scale);
    jpeg_start_decompress(&info);
    bool noMemory = false;
    try {
        *out = sink(int(info.output_height), int(info.output_width), grey ? CV_8UC1 : CV_8UC3);
    } catch (const std::bad_alloc &) {
        noMemory = true;
    } catch (const cv::Exception &) {
        noMemory = true;
    }
    if (noMemory) {  // out of the handler first: no jump may leave one
        std::strcpy(state.why, "no memory for its samples");
        longjmp(state.back, 1);
    }
    JSAMPARRAY cmykRow = cmyk ? (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                          info.output_width * 4, 1)
                              : nullptr;
    while (info.output_scanline < info.output_height) {
        uint8_t *row = out->ptr<uint8_t>(int(info.output_scanline));
        JSAMPROW into = cmyk ? cmykRow[0] : row;
        jpeg_read_scanlines(&info, &into, 1);
        if (cmyk)
            CmykToBgr(cmykRow[0], row, info.output_width);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    cv::Mat result = *out;
    delete out;
    return result;
}

}  // namespace

cv::Mat DecodeJpeg(const uint8_t *data, size_t size, int scale, const FrameSink &sink, std::string &why)
{
    char said[JMSG_LENGTH_MAX];
    cv::Mat out = JpegInto(data, size, scale, sink, said);
    if (out.empty())
        why = said;
    return out;
}

cv::Mat DecodePng(const uint8_t *data, size_t size, int flags, std::string &why)
{
    cv::Mat frame;
    try {
        frame = cv::imdecode(cv::Mat(1, int(std::min<size_t>(size, INT_MAX)), CV_8U, const_cast<uint8_t *>(data)),
                             flags);
    } catch (const cv::Exception &e) {
        why = e.code == cv::Error::StsNoMem ? "no memory for its samples" : e.what();
    } catch (const std::bad_alloc &) {
        why = "no memory for its samples";
    }
    if (frame.empty() && why.empty())
        why = "OpenCV cannot decode it";
    return frame;
}

}  // namespace webcam
