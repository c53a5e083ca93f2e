#pragma once

#include "platform/MovieEditor.h"

#include <QSize>
#include <QString>
#include <memory>
#include <stop_token>

namespace tessary {

struct VideoEditRecipe;

// A source movie with the plan of its edit: the kept spans back to back, every audio track cut alike,
// the frame turned upright and cropped. References the source; holds no media.
struct VideoEditComposition {
    QString source;
    MovieEditPlan plan;

    QSize renderSize() const { return plan.crop.size(); }
};

// Turns a source movie and a recipe into an edited movie without touching the source.
namespace VideoEditor {

// The plan for a source as described. Throws VideoEditError: the recipe's own errors, exportFailed
// for a source without video.
MovieEditPlan plan(const MovieSource& source, const VideoEditRecipe& recipe);

// Reads the source and builds its plan; writes nothing. Throws as plan does, and exportFailed when the
// file cannot be read as a movie.
VideoEditComposition makeComposition(const QString& source, const VideoEditRecipe& recipe,
                                     const MovieEditor& editor);

// The composition decoded for playing, without encoding it; a new one for every preview.
std::unique_ptr<PlannedMovieReader> playerItem(const VideoEditComposition& composition,
                                               const MovieEditor& editor);

// Writes the edited movie to destination (MPEG-4, index at the front). A stop request ends it with
// CancelledError; a failure of the media libraries with exportFailed. A partial file may stay.
void exportMovie(const QString& source, const VideoEditRecipe& recipe, const QString& destination,
                 std::stop_token stop, const MovieEditor& editor);

// 1/60000 s ticks of a time in seconds, rounded to the nearest.
qint64 ticks(double seconds);

} // namespace VideoEditor

} // namespace tessary
