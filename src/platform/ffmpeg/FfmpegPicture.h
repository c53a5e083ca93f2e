#pragma once

#include <QImage>
#include <memory>

struct AVFrame;

namespace tessary {

struct PictureFrameFree {
    void operator()(AVFrame* frame) const;
};
using PictureFramePointer = std::unique_ptr<AVFrame, PictureFrameFree>;

// swscale's vector code writes past the end of the rows it is given and reads past the end of its input's,
// so it only ever sees frames FFmpeg allocated, with its own alignment and padding; pictures of Qt's are
// copied in or out row by row.

// The whole frame scaled into image, which must be RGB888 (any size). False when swscale refuses.
bool scaleFrameInto(const AVFrame& frame, QImage& image);

// Copies a 32-bit image (RGB32 or ARGB32, BGR0 in memory) into frame, which swscale may read past the rows
// of: frame's memory is reused when it has the image's size and nothing else holds it, so a stream of
// pictures takes no allocation each. False when out of memory.
bool copyIntoPaddedFrame(const QImage& image, PictureFramePointer& frame);

} // namespace tessary
