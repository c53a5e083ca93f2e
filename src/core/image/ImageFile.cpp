#include "core/image/ImageFile.h"

#include "core/common/FileReader.h"
#include "core/image/ImageCodec.h"
#include "core/image/ImageCodecError.h"
#include "platform/common/Error.h"

#include <algorithm>
#include <cerrno>

namespace tessary::ImageFile {

QByteArray read(const QString& path)
{
    FileReader reader(path);
    if (reader.isFolder())
        throw SystemError(EISDIR, QStringLiteral("read"), path);
    // A pipe or a device could block or never end.
    if (!reader.isRegularFile() || reader.size() > maximumSize)
        throw ImageCodecError(ImageCodecError::Code::invalidImage);

    QByteArray contents;
    reader.readInto(contents, 64 * 1024);
    if (!ImageCodec::hasImageSignature(contents))
        throw ImageCodecError(ImageCodecError::Code::invalidImage);
    contents.reserve(qsizetype(std::min(reader.size(), maximumSize)));
    // The file may have grown since it was measured; nothing beyond the largest possible image is read.
    reader.readInto(contents, maximumSize + 1 - contents.size());
    if (contents.size() > maximumSize)
        throw ImageCodecError(ImageCodecError::Code::invalidImage);
    return contents;
}

} // namespace tessary::ImageFile
