#include "core/image/PngStructure.h"

#include <QtEndian>

#include <cstring>
#include <limits>
#include <zlib.h>

namespace tessary::PngStructure {

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

quint32 bigEndianAt(QByteArrayView bytes, qsizetype offset)
{
    return qFromBigEndian<quint32>(bytes.data() + offset);
}

} // namespace

std::optional<QSize> intactSize(QByteArrayView bytes)
{
    if (bytes.size() < qsizetype(sizeof kSignature) || std::memcmp(bytes.data(), kSignature, 8) != 0)
        return std::nullopt;
    qsizetype offset = 8;
    std::optional<QSize> size;
    bool sawImageData = false;
    while (true) {
        // Length, type and checksum take 12 bytes around the chunk's data.
        if (bytes.size() - offset < 12)
            return std::nullopt;
        const quint32 length = bigEndianAt(bytes, offset);
        if (qint64(length) > bytes.size() - offset - 12)
            return std::nullopt;
        const QByteArrayView type = bytes.sliced(offset + 4, 4);
        const auto* checked = reinterpret_cast<const Bytef*>(bytes.data() + offset + 4);
        if (crc32_z(0, checked, size_t(length) + 4) != bigEndianAt(bytes, offset + 8 + qsizetype(length)))
            return std::nullopt;
        if (!size) {
            if (type != "IHDR" || length != 13)
                return std::nullopt;
            const quint32 width = bigEndianAt(bytes, offset + 8);
            const quint32 height = bigEndianAt(bytes, offset + 12);
            if (width > quint32(std::numeric_limits<int>::max()) ||
                height > quint32(std::numeric_limits<int>::max()))
                return std::nullopt;
            size = QSize(int(width), int(height));
        }
        offset += 12 + qsizetype(length);
        if (type == "IDAT")
            sawImageData = true;
        if (type == "IEND")
            break;
    }
    if (!sawImageData || offset != bytes.size())
        return std::nullopt;
    return size;
}

} // namespace tessary::PngStructure
