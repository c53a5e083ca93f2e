#include "platform/ffmpeg/FfmpegDisplayMatrix.h"

#include <cstdint>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tessary {
namespace {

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

QTransform streamDisplayTransform(const AVStream& stream)
{
    const uint8_t* bytes = displayMatrix(stream);
    if (!bytes)
        return {};
    int32_t matrix[9];
    std::memcpy(matrix, bytes, sizeof matrix);
    constexpr double one = 65536.0;
    return QTransform(matrix[0] / one, matrix[1] / one, matrix[3] / one, matrix[4] / one, 0, 0);
}

} // namespace tessary
