#pragma once

#include "core/bridge/BridgeJson.h"
#include "platform/ByteStream.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <optional>

// The browser's native-messaging frames: a 4-byte little-endian body length, then a JSON text of 1 byte
// to 1 MiB. Knows nothing of what the messages mean.
namespace tessary::NativeMessageIO {

inline constexpr qsizetype maximumMessageBytes = 1'048'576;

// The body of the next frame, or nullopt when the input ended cleanly between frames. Reads exactly one
// frame. Throws ChromeBridgeError for a length out of range (before reading the body) or an input that ends
// inside a frame, and the stream's SystemError.
std::optional<QByteArray> read(ByteStream& input);

// Exactly count bytes, each read asking for everything still missing. At the end of the input: nullopt
// when allowEndOfInput is set and nothing was read, ChromeBridgeError otherwise.
std::optional<QByteArray> readExactly(qsizetype count, ByteStream& input, bool allowEndOfInput);

// Sends value as one frame in a single write. Throws ChromeBridgeError when its JSON text is over 1 MiB,
// writing nothing, and the stream's SystemError.
void write(const QJsonObject& value, ByteStream& output);

// A record through its own JSON form; also throws BridgeJson::EncodingError when it cannot be encoded.
template <class Record> void write(const Record& record, ByteStream& output)
{
    write(record.toJson(), output);
}

} // namespace tessary::NativeMessageIO
