/*
 * Checks the chunk structure and dimensions of a PNG capture without decoding its pixels, and
 * builds the context bytes tied to one capture ID. Every failed check ends in the same error
 * through refuse.
 */
#include "core/bridge/ChromeBridge.h"

#include "core/bridge/ChromeBridgeError.h"
#include "core/common/Uuid.h"

#include <QtEndian>
#include <cstring>

namespace tessary::ChromeBridge {
namespace {

// Names the program and the version of the sealed format; changing it makes every sealed capture in flight
// unreadable.
constexpr char kContextPrefix[] = "Tessary|ProtectedWebpageEnvelope|v01|";
// Leaves out the terminating zero; an edit that changes the prefix's length stops the build.
static_assert(sizeof(kContextPrefix) - 1 == 37);

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

[[noreturn]] void refuse()
{
    throw ChromeBridgeError(QStringLiteral("Chrome returned an invalid or oversized PNG. The limit is 100 "
                                           "million pixels and 50,000 pixels per edge."));
}

quint32 readBigEndian(QByteArrayView data, qsizetype offset)
{
    return qFromBigEndian<quint32>(data.data() + offset);
}

} // namespace

QSize validatePNG(QByteArrayView data)
{
    // The size tests run first, so memcmp never reads past the end of short data.
    if (data.size() > maximumCaptureBytes || data.size() < 8 || std::memcmp(data.data(), kSignature, 8) != 0)
        refuse();

    // Walk the chunks: IHDR first, each chunk whole, image data before the IEND marker.
    qsizetype offset = 8;
    qint64 width = 0, height = 0;
    bool sawHeader = false;
    bool sawImageData = false;
    while (true) {
        // A chunk takes at least 12 bytes: four each for length, type and checksum.
        if (data.size() - offset < 12)
            refuse();
        const quint32 length = readBigEndian(data, offset);
        const QByteArrayView type = data.sliced(offset + 4, 4);
        // Subtracting from what is left, in 64 bits, avoids overflow with a huge length. With 25
        // bytes left, a length of 13 just fits.
        if (qint64(length) > data.size() - offset - 12)
            refuse();
        if (!sawHeader) {
            // The check above proved the chunk whole, so the width and height, its first eight
            // data bytes, can be read.
            if (type != "IHDR" || length != 13)
                refuse();
            width = readBigEndian(data, offset + 8);
            height = readBigEndian(data, offset + 12);
            sawHeader = true;
        }
        offset += 12 + qsizetype(length);
        if (type == "IDAT")
            sawImageData = true;
        if (type == "IEND")
            break;
    }
    if (!sawImageData)
        refuse();
    // Dividing avoids a large product, and height is known to be non-zero by then. With a limit of
    // 100 million, 10,000 by 10,000 passes and 10,001 by 10,000 is refused.
    if (width < 1 || width > maximumEdge || height < 1 || height > maximumEdge ||
        width > maximumPixels / height)
        refuse();
    return QSize(int(width), int(height));
}

QByteArray protectedContext(const QUuid& id)
{
    return QByteArray(kContextPrefix) + Uuid::text(id).toLatin1();
}

} // namespace tessary::ChromeBridge
