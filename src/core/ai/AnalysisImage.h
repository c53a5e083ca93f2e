#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class QImage;

// What a vision model is shown of a screenshot: the whole first image, upright, its longer side brought down
// to at most 1600 pixels, as a JPEG of quality 85. It keeps every request small whatever the capture's size.
// Stateless and safe on any number of threads at once; decoding and encoding a large capture takes long
// enough that callers run it on a worker thread, never on the main one.
namespace tessary::AnalysisImage {

inline constexpr int maximumPixelSize = 1600;
inline constexpr int jpegQuality = 85;

// The prepared JPEG of an image file. Throws ImageCodecError invalidImage for a file that is missing,
// unreadable, truncated or not an image; jpegEncodingFailed when the encoder refuses the image.
QByteArray prepareAnalysisImage(const QString& filePath);
// The same for image bytes held in memory.
QByteArray prepareAnalysisImage(QByteArrayView bytes);
// The image as it is, as a JPEG of the analysis quality. Throws ImageCodecError jpegEncodingFailed.
QByteArray encodeJPEG(const QImage& image);

} // namespace tessary::AnalysisImage
