/*
 * Grows one block of pixel rows on demand and hands it over to a QImage. start fixes the line
 * layout, rows extends the block, and take gives it away. Growing may move the block, so a row
 * pointer holds only until the next rows call.
 */
#include "core/image/PixelRows.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace tessary {

namespace {

// Growth starts at this many bytes and doubles, so a large image costs a few dozen reallocations.
constexpr qsizetype firstAllocation = 256 * 1024;

} // namespace

PixelRows::~PixelRows()
{
    std::free(m_data);
}

bool PixelRows::start(int width, int height, QImage::Format format)
{
    if (m_data != nullptr || width <= 0 || height <= 0 || format <= QImage::Format_Invalid ||
        format >= QImage::NImageFormats)
        return false;
    // Lines padded to 32 bits, as QImage lays out its own.
    const qint64 bits = qint64(width) * QImage::toPixelFormat(format).bitsPerPixel();
    // 5 pixels of 24 bits make 120 bits, so 151 / 32 gives 4 words, 16 bytes.
    const qint64 bytesPerLine = (bits + 31) / 32 * 4;
    if (bytesPerLine <= 0 || bytesPerLine > std::numeric_limits<int>::max() ||
        bytesPerLine > std::numeric_limits<qsizetype>::max() / height)
        return false;
    m_width = width;
    m_height = height;
    m_bytesPerLine = qsizetype(bytesPerLine);
    m_format = format;
    return true;
}

uchar* PixelRows::rows(int y, int count)
{
    // Subtracting keeps a large count from overflowing y + count.
    if (y < 0 || count < 1 || count > m_height - y)
        return nullptr;
    const int needed = y + count;
    if (needed > m_capacity) {
        const int doubled = int(std::min<qint64>(qint64(m_capacity) * 2, m_height));
        // Lines of 12000 bytes start with 21 rows, or m_height if that is fewer.
        const int least = int(std::clamp<qsizetype>(firstAllocation / m_bytesPerLine, 1, m_height));
        const int capacity = std::max({needed, doubled, least});
        void* grown = std::realloc(m_data, size_t(capacity) * size_t(m_bytesPerLine));
        // After a failed realloc the old block stays valid and owned by m_data.
        if (grown == nullptr)
            return nullptr;
        m_data = static_cast<uchar*>(grown);
        m_capacity = capacity;
    }
    return m_data + qsizetype(y) * m_bytesPerLine;
}

QImage PixelRows::take()
{
    if (m_data == nullptr || m_capacity < m_height)
        return {};
    QImage image(
        m_data, m_width, m_height, m_bytesPerLine, m_format, [](void* data) { std::free(data); }, m_data);
    if (image.isNull())
        return {};
    // The QImage now frees the block, so the destructor must not.
    m_data = nullptr;
    m_capacity = 0;
    return image;
}

} // namespace tessary
