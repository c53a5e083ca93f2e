#pragma once

#include <QByteArray>
#include <QString>

// Reading an image file whole, for decoding in memory, without letting a file that cannot be one of
// the images the codec accepts take the memory it claims.
namespace tessary::ImageFile {

// The largest file an image within ImageCodec's limits can be: every pixel at 16 bits per channel
// with alpha, stored uncompressed, plus room for framing and metadata.
inline constexpr qint64 maximumSize = 100'000'000LL * 8 + 64 * 1024 * 1024;

// The file's bytes. Throws SystemError (with the real error number) when it cannot be opened or read
// or is a folder, and ImageCodecError invalidImage, before reading it whole, when it is not a regular
// file, is larger than maximumSize or does not begin like an image.
QByteArray read(const QString& path);

} // namespace tessary::ImageFile
