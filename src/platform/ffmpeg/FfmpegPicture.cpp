/*
 * Moves pictures between QImage and FFmpeg frames: scaleFrameInto scales a decoded frame into an
 * RGB888 image, and copyIntoPaddedFrame copies a 32-bit image into a frame for the scaler. Both go
 * through memory allocated by FFmpeg and copy row by row, because the two libraries may pad their
 * rows differently.
 */
#include "platform/ffmpeg/FfmpegPicture.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace tessary {

void PictureFrameFree::operator()(AVFrame* frame) const
{
    av_frame_free(&frame);
}

bool scaleFrameInto(const AVFrame& frame, QImage& image)
{
    if (image.isNull() || image.format() != QImage::Format_RGB888)
        return false;
    struct ScalerFree {
        void operator()(SwsContext* context) const { sws_freeContext(context); }
    };
    const std::unique_ptr<SwsContext, ScalerFree> scaler(
        sws_getContext(frame.width, frame.height, AVPixelFormat(frame.format), image.width(), image.height(),
                       AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    PictureFramePointer scaled(av_frame_alloc());
    if (!scaler || !scaled)
        return false;
    scaled->format = AV_PIX_FMT_RGB24;
    scaled->width = image.width();
    scaled->height = image.height();
    if (av_frame_get_buffer(scaled.get(), 0) < 0)
        return false;
    // sws_scale returns the number of rows written, so anything but the full height is a failure.
    if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, scaled->data,
                  scaled->linesize) != image.height())
        return false;
    const std::size_t row = std::size_t(image.width()) * 3;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(image.scanLine(y), scaled->data[0] + qsizetype(y) * scaled->linesize[0], row);
    return true;
}

bool copyIntoPaddedFrame(const QImage& image, PictureFramePointer& frame)
{
    // A frame of the same size is reused. av_frame_make_writable gives it new memory if something
    // else still refers to the old.
    const bool reusable = frame && frame->width == image.width() && frame->height == image.height() &&
                          av_frame_make_writable(frame.get()) >= 0;
    if (!reusable) {
        frame.reset(av_frame_alloc());
        if (!frame)
            return false;
        frame->format = AV_PIX_FMT_BGR0;
        frame->width = image.width();
        frame->height = image.height();
        if (av_frame_get_buffer(frame.get(), 0) < 0) {
            frame.reset();
            return false;
        }
    }
    // Four bytes a pixel: the caller must pass a 32-bit image, as the format is not checked here.
    const std::size_t row = std::size_t(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(frame->data[0] + qsizetype(y) * frame->linesize[0], image.constScanLine(y), row);
    return true;
}

} // namespace tessary
