/*
 * Finds the orientation number in a block of EXIF bytes and turns an image by such a number. read
 * walks the TIFF structure: byte order mark, the number 42, directory offset, then twelve-byte
 * entries up to the orientation tag. Whatever ends that walk early gives 1, which upright answers
 * with the image unchanged, so the result of read can go straight into upright.
 */
#include "core/image/ExifOrientation.h"

#include <QImage>
#include <QTransform>

#include <cstring>

namespace tessary::ExifOrientation {

namespace {

// Takes the most significant byte first: the bytes 12 01 in little-endian order are read from
// index 1 down to 0 and give 0x0112. The caller must have checked that size bytes are there.
quint32 readUnsigned(const unsigned char* at, int size, bool bigEndian)
{
    quint32 value = 0;
    for (int i = 0; i < size; ++i) {
        const int index = bigEndian ? i : size - 1 - i;
        value = (value << 8) | at[index];
    }
    return value;
}

} // namespace

// Every offset is checked against the block, which comes from the file.
int read(QByteArrayView exif)
{
    static constexpr char exifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    // Offsets inside the block count from the byte order mark, so the prefix has to go before any
    // of them is used.
    if (exif.size() >= 6 && std::memcmp(exif.data(), exifHeader, 6) == 0)
        exif = exif.sliced(6);
    const auto* data = reinterpret_cast<const unsigned char*>(exif.data());
    const quint64 size = quint64(exif.size());
    if (size < 8)
        return 1;
    bool bigEndian = false;
    if (data[0] == 'I' && data[1] == 'I')
        bigEndian = false;
    else if (data[0] == 'M' && data[1] == 'M')
        bigEndian = true;
    else
        return 1;
    if (readUnsigned(data + 2, 2, bigEndian) != 42)
        return 1;
    // Held in 64 bits so that adding to an offset near 0xffffffff cannot wrap past the size
    // checks.
    const quint64 directory = readUnsigned(data + 4, 4, bigEndian);
    if (directory + 2 > size)
        return 1;
    const quint64 entryCount = readUnsigned(data + directory, 2, bigEndian);
    for (quint64 i = 0; i < entryCount; ++i) {
        const quint64 entry = directory + 2 + 12 * i;
        if (entry + 12 > size)
            return 1;
        if (readUnsigned(data + entry, 2, bigEndian) != 0x0112)
            continue;
        const quint32 type = readUnsigned(data + entry + 2, 2, bigEndian);
        const quint32 count = readUnsigned(data + entry + 4, 4, bigEndian);
        if (count < 1)
            return 1;
        quint32 value = 0;
        switch (type) {
        case 1: // BYTE
            value = data[entry + 8];
            break;
        case 3: // SHORT
            // A SHORT fills only the first two bytes of the four-byte value field. Big-endian 00
            // 06 00 00 is 6 here, but would be 393216 if read as four bytes.
            value = readUnsigned(data + entry + 8, 2, bigEndian);
            break;
        case 4: // LONG
            value = readUnsigned(data + entry + 8, 4, bigEndian);
            break;
        default:
            return 1;
        }
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

QImage upright(const QImage& image, int orientation)
{
    const QTransform quarterTurn = QTransform().rotate(90);
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.mirrored(true, true);
    case 4:
        return image.mirrored(false, true);
    case 5:
        // Flipping takes (x, y) to (x, h-1-y) and the clockwise turn takes that to (y, x), which
        // is the transposition.
        return image.mirrored(false, true).transformed(quarterTurn);
    case 6:
        return image.transformed(quarterTurn);
    case 7:
        return image.mirrored(true, false).transformed(quarterTurn);
    case 8:
        return image.transformed(QTransform().rotate(270));
    default:
        return image;
    }
}

} // namespace tessary::ExifOrientation
