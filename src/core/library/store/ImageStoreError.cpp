#include "core/library/store/ImageStoreError.h"

namespace tessary {

namespace {

QString messageFor(ImageStoreError::Code code)
{
    switch (code) {
    case ImageStoreError::Code::invalidImage:
        return QStringLiteral("The file is incomplete or could not be decoded as an image.");
    case ImageStoreError::Code::encodingFailed:
        return QStringLiteral("The screenshot could not be encoded as PNG.");
    case ImageStoreError::Code::overlappingFolders:
        return QStringLiteral(
            "Choose an input folder outside the Tessary image folder to prevent import loops.");
    }
    return {};
}

} // namespace

ImageStoreError::ImageStoreError(Code code)
    : Error(messageFor(code))
    , m_code(code)
{}

} // namespace tessary
