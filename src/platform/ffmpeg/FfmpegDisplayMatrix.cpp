/*
 * Reads the rotation or flip stored with a video stream and reduces it to a transform of ones and
 * zeros.
 */
#include "platform/ffmpeg/FfmpegDisplayMatrix.h"

#include <cstdint>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tessary {
namespace {

// The result points into the stream's own side data, so it lives no longer than the stream; it is
// null when fewer than nine numbers are stored.
const uint8_t* displayMatrix(const AVStream& stream)
{
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
    const AVPacketSideData* data = av_packet_side_data_get(
        stream.codecpar->coded_side_data, stream.codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    return data && data->size >= 9 * sizeof(int32_t) ? data->data : nullptr;
#else
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    return size >= 9 * sizeof(int32_t) ? data : nullptr;
#endif
}

} // namespace

std::optional<QTransform> streamDisplayTransform(const AVStream& stream)
{
    const uint8_t* bytes = displayMatrix(stream);
    if (!bytes)
        return QTransform();
    int32_t matrix[9];
    std::memcpy(matrix, bytes, sizeof matrix);
    // The matrix is three by three, row by row, so the second row starts at index 3. With a=0,
    // b=65536, c=-65536, d=0 the result maps (x, y) to (-y, x). The offsets are dropped, so a
    // turned picture can lie at negative coordinates.
    const int32_t a = matrix[0], b = matrix[1], c = matrix[3], d = matrix[4];
    const auto sign = [](int32_t value) { return value > 0 ? 1.0 : -1.0; };
    if (b == 0 && c == 0 && a != 0 && d != 0)
        return QTransform(sign(a), 0, 0, sign(d), 0, 0);
    if (a == 0 && d == 0 && b != 0 && c != 0)
        return QTransform(0, sign(b), sign(c), 0, 0, 0);
    return std::nullopt;
}

} // namespace tessary
