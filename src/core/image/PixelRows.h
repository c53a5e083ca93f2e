#pragma once

#include <QImage>

namespace tessary {

// Pixel memory that grows with the rows a decoder has actually decoded, so a small file whose
// header claims a large image costs about what it holds. It becomes a QImage, without a copy,
// only once every row is there.
class PixelRows {
public:
    PixelRows() = default;
    ~PixelRows();
    PixelRows(const PixelRows&) = delete;
    PixelRows& operator=(const PixelRows&) = delete;

    // Sets the image's size and format and takes no pixel memory yet. False for a size or format
    // that no QImage can have.
    bool start(int width, int height, QImage::Format format);

    // The first byte of row `y`, with room for `count` rows from there; nullptr when memory runs
    // out or the rows are outside the image.
    uchar* rows(int y, int count = 1);

    qsizetype bytesPerLine() const { return m_bytesPerLine; }

    // The image, owning the memory; a null image unless room was made for every row.
    QImage take();

private:
    uchar* m_data = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_capacity = 0; // rows allocated
    qsizetype m_bytesPerLine = 0;
    QImage::Format m_format = QImage::Format_Invalid;
};

} // namespace tessary
