#pragma once

#include "platform/common/Error.h"

#include <QHashFunctions>

namespace tessary {

enum class VideoEditErrorCode { invalidTimeRange, emptyVideo, invalidCrop, staleRevision, exportFailed };

// Why a video edit could not be built, exported or saved.
class VideoEditError : public ErrorCases<VideoEditError, VideoEditErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);

    friend size_t qHash(const VideoEditError& error, size_t seed = 0) noexcept
    {
        return qHash(int(error.code()), seed);
    }
};

} // namespace tessary
