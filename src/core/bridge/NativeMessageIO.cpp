/*
 * Reads and writes length-prefixed messages on a byte stream. read fetches the header and then the
 * body through readExactly, checking the length in between; write builds header and body in one
 * buffer. The stream's position is the only state, so a read has to start where a frame begins.
 */
#include "core/bridge/NativeMessageIO.h"

#include "core/bridge/ChromeBridgeError.h"

#include <QtEndian>

namespace tessary::NativeMessageIO {
namespace {

constexpr qsizetype kLengthBytes = 4;

} // namespace

std::optional<QByteArray> readExactly(qsizetype count, ByteStream& input, bool allowEndOfInput)
{
    // Gives an empty array without touching the stream, which is distinct from the nullopt that
    // marks its end.
    if (count <= 0)
        return QByteArray();
    // The one buffer of the frame: every read lands in place.
    QByteArray buffer(count, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < count) {
        const qsizetype got = input.readSome(buffer.data() + filled, count - filled);
        if (got == 0) {
            // With 4 bytes wanted, an end after 0 bytes can be clean, but an end after 2 has cut a
            // frame and throws.
            if (allowEndOfInput && filled == 0)
                return std::nullopt;
            throw ChromeBridgeError(QStringLiteral("Chrome disconnected during the screenshot transfer."));
        }
        filled += got;
    }
    return buffer;
}

std::optional<QByteArray> read(ByteStream& input)
{
    const std::optional<QByteArray> header = readExactly(kLengthBytes, input, true);
    if (!header)
        return std::nullopt;
    const quint32 length = qFromLittleEndian<quint32>(header->constData());
    // Checked before readExactly allocates its buffer, so the announced length cannot ask for more
    // than 1 MiB.
    if (length == 0 || length > quint32(maximumMessageBytes))
        throw ChromeBridgeError(QStringLiteral("Invalid native message size."));
    return readExactly(qsizetype(length), input, false);
}

void write(const QJsonObject& value, ByteStream& output)
{
    const QByteArray body = BridgeJson::text(value);
    if (body.size() > maximumMessageBytes)
        throw ChromeBridgeError(QStringLiteral("Native reply is too large."));
    // Can stay uninitialized because the length and the body together fill every byte.
    QByteArray frame(kLengthBytes + body.size(), Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(body.size()), frame.data());
    std::copy(body.cbegin(), body.cend(), frame.begin() + kLengthBytes);
    output.writeAll(frame);
}

} // namespace tessary::NativeMessageIO
