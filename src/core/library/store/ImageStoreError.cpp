#include "core/library/store/ImageStoreError.h"

namespace tessary {

QString ImageStoreError::messageFor(Code code)
{
    switch (code) {
    case Code::invalidImage:
        return QStringLiteral("The file is incomplete or could not be decoded as an image.");
    case Code::encodingFailed:
        return QStringLiteral("The screenshot could not be encoded as PNG.");
    case Code::overlappingFolders:
        return QStringLiteral(
            "Choose an input folder outside the Tessary image folder to prevent import loops.");
    case Code::fileOutsideLibrary:
        return QStringLiteral("The library names a file outside its own folder, so the file was not used.");
    }
    return {};
}

} // namespace tessary
