#pragma once

#include "platform/MovieReader.h"

namespace tessary {

// The movie reader over libavformat and libavcodec: the MPEG-4 demuxer only, so a file of another
// kind is never probed as something else.
class FfmpegMovieReader final : public MovieReader {
public:
    MovieSummary read(const QString& path, QSize frameLimit) const override;
};

} // namespace tessary
