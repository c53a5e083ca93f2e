#pragma once

#include "platform/MovieEditor.h"

namespace tessary {

// The movie editor over libavformat, libavcodec, libavfilter and libswresample: H.264 through libx264
// and AAC in an MPEG-4 file whose index comes first.
class FfmpegMovieEditor final : public MovieEditor {
public:
    MovieSource inspect(const QString& path) const override;
    void exportMovie(const QString& source, const MovieEditPlan& plan, const QString& destination,
                     std::stop_token stop) const override;
    std::unique_ptr<PlannedMovieReader> openPlan(const QString& source,
                                                 const MovieEditPlan& plan) const override;

    // The encoder settings of an export, which the benchmark's command line repeats.
    static constexpr const char* kVideoPreset = "medium";
    static constexpr const char* kVideoQuality = "18";
    static constexpr int kAudioRate = 48000;
    static constexpr int kAudioBitRatePerChannel = 96000;
};

} // namespace tessary
