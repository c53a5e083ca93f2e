/*
 * Keeps the state of one video edit and turns user actions into a recipe, a preview and a save.
 * Appearing on screen inspects the movie on a worker and then fetches a first still frame; the
 * controls stay off until that has ended. Trim, cut and crop edits copy the recipe, change the
 * copy and pass it to one setter, which drops the preview and the last error, announces the change
 * and schedules a new still frame. Preview and save use the recipe as it stands while flags block
 * further edits. Counters mark loads and still frames whose results come too late.
 */
#include "app/editor/VideoEditorSession.h"

#include "app/editor/VideoStillFrame.h"
#include "app/media/VideoEditPreview.h"
#include "core/common/Clock.h"
#include "core/common/DetachedRun.h"
#include "core/common/UserMessage.h"
#include "core/editing/VideoEditError.h"
#include "core/editing/VideoEditor.h"
#include "core/lifecycle/ApplicationActivity.h"

#include <QRectF>
#include <QVideoSink>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessary {

namespace {

constexpr QLatin1StringView kMissingVideoFile{"The recording file could not be found."};

// The state that counts as unedited: the constructor, the load and the full reset all start from
// it, and hasEdits tests against the same limits.
VideoEditRecipe wholeMovieRecipe(double duration)
{
    return VideoEditRecipe{.start = 0, .end = duration, .cuts = {}, .crop = std::nullopt};
}

} // namespace

// The first trim is built from m_inputs, because the parameter has already been moved from. The
// item's own length, or 0 when it has none, serves until loadVideo has read the file.
VideoEditorSession::VideoEditorSession(Inputs inputs, ApplicationActivity& activity, Clock& clock,
                                       const MovieEditor& editor, QObject* parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
    , m_activity(activity)
    , m_clock(clock)
    , m_editor(editor)
    , m_recipe(wholeMovieRecipe(m_inputs.item.duration.value_or(0)))
{}

VideoEditorSession::~VideoEditorSession()
{
    // Does nothing when disappear has already released the token.
    endActivity();
}

bool VideoEditorSession::hasEdits() const
{
    // Until the file is read m_duration is 0 and not above the recipe's end, so cancelling during
    // the load closes without asking.
    return m_recipe.start > 0 || m_duration > m_recipe.end || !m_recipe.cuts.isEmpty() ||
           m_recipe.crop.has_value();
}

std::optional<QString> VideoEditorSession::validationMessage() const
{
    if (m_loading)
        return std::nullopt;
    // Both calls are made only for their exceptions. The times come first, so when times and crop
    // are both refused, the message is about the times.
    try {
        (void)m_recipe.keptSegments(m_duration);
        (void)m_recipe.validatedCrop(m_sourceSize);
    } catch (const VideoEditError& error) {
        return error.message();
    }
    return std::nullopt;
}

std::optional<QString> VideoEditorSession::message() const
{
    // A failure hides the validation text until a changed recipe, a preview or a save clears it.
    if (m_error)
        return m_error;
    return validationMessage();
}

double VideoEditorSession::previewStart() const
{
    // The setters store values unchecked, so the recipe may be invalid here; the reason is left to
    // validationMessage.
    try {
        const QList<VideoTimeSpan> kept = m_recipe.keptSegments(m_duration);
        return kept.isEmpty() ? 0 : kept.first().start;
    } catch (const VideoEditError&) {
        return 0;
    }
}

double VideoEditorSession::resultLength() const
{
    try {
        double kept = 0;
        // Kept spans of 0 to 3 and 6 to 9 add up to 6 seconds.
        for (const VideoTimeSpan& span : m_recipe.keptSegments(m_duration))
            kept += span.length();
        return kept;
    } catch (const VideoEditError&) {
        return 0;
    }
}

QRectF VideoEditorSession::cropRect() const
{
    return m_recipe.crop.value_or(QRectF(QPointF(0, 0), m_sourceSize));
}

std::optional<QRect> VideoEditorSession::shownCrop() const
{
    if (!m_recipe.crop)
        return std::nullopt;
    // A refused crop becomes none, so callers need not catch; validationMessage gives the reason.
    try {
        return m_recipe.validatedCrop(m_sourceSize);
    } catch (const VideoEditError&) {
        return std::nullopt;
    }
}

// With a trim of 0 to 9, a cut of 3 to 6 passes, 6 to 6 fails as empty, and 0 to 9 fails because
// nothing would be left. Overlap with earlier cuts is not tested here.
bool VideoEditorSession::canAddCut() const
{
    // Plain comparisons: a cut must lie inside the trim and leave some of it.
    return m_cutStart >= m_recipe.start && m_cutEnd <= m_recipe.end && m_cutStart < m_cutEnd &&
           m_cutEnd - m_cutStart < m_recipe.end - m_recipe.start;
}

qreal VideoEditorSession::fitScale(QSizeF area) const
{
    // The 16 by 9 shape avoids a division by zero before the frame size is known. A 1920 by 1080
    // frame in an area of 960 by 600 gives min(0.5, 0.56), so 0.5.
    const QSizeF frame = m_sourceSize.width() > 0 ? m_sourceSize : QSizeF(16, 9);
    return std::min(area.width() / frame.width(), area.height() / frame.height());
}

QPointF VideoEditorSession::videoPoint(QPointF point, qreal scale) const
{
    // At scale 0.5 and a limit of 1920, a value of 100 becomes 200, -10 becomes 0, and 1000
    // becomes 2000 and is cut to 1920.
    const auto axis = [scale](qreal value, qreal limit) {
        qreal v = value / scale;
        // Also a quotient that is not a number.
        if (!(v >= 0))
            v = 0;
        return std::min(v, limit);
    };
    return {axis(point.x(), m_sourceSize.width()), axis(point.y(), m_sourceSize.height())};
}

void VideoEditorSession::setVideoSink(QVideoSink* sink)
{
    // Remembered because each preview build makes a new player, which is given the sink then.
    m_sink = sink;
    if (m_player)
        m_player->setVideoSink(sink);
}

void VideoEditorSession::appear()
{
    // Loading is on from construction and stays on when disappear interrupts it, so the test below
    // covers both the first load and a restart.
    m_onScreen = true;
    beginActivity();
    // Coming back on screen keeps what was loaded and edited.
    if (m_loading)
        loadVideo();
}

void VideoEditorSession::disappear()
{
    m_onScreen = false;
    if (m_player)
        m_player->pause();
    endActivity();
    // Raising both counters makes results under way fail their generation test. m_loading is left
    // alone, so an unfinished load starts again in appear.
    ++m_loadGeneration;
    ++m_posterGeneration;
    m_posterTimer.reset();
}

void VideoEditorSession::beginActivity()
{
    // A second operation would overwrite the token of the first, which could then no longer be
    // ended.
    if (m_activityToken)
        return;
    m_activityToken = m_activity.beginOperation(QString(ApplicationActivity::videoEditorOpen));
}

void VideoEditorSession::endActivity()
{
    // The token is taken out before the operation ends, so a repeated call finds none.
    if (const std::optional<QUuid> token = std::exchange(m_activityToken, std::nullopt))
        m_activity.endOperation(*token);
}

void VideoEditorSession::loadVideo()
{
    // The run keeps its own number; a later load or disappear raises the counter and the callback
    // then ignores this result.
    const quint64 generation = ++m_loadGeneration;
    if (!m_inputs.item.url) {
        m_loading = false;
        m_error = QString(kMissingVideoFile);
        emit changed();
        return;
    }
    // The worker gets the platform editor and a copy of the path, not the session, so it can
    // outlast the session.
    const MovieEditor& editor = m_editor;
    runDetached([path = m_inputs.item.url->toString(), &editor] {
        return VideoStillFrame::inspect(path, editor);
    }).then(this, [this, generation](Outcome<VideoEditorSource> outcome) {
        if (generation != m_loadGeneration)
            return;
        if (!outcome.succeeded()) {
            const QString message = userMessage(outcome.error());
            // An empty text stands for a cancellation. Loading stays on, so the next appear tries
            // again.
            if (message.isEmpty())
                return;
            m_loading = false;
            m_error = message;
            emit changed();
            return;
        }
        const VideoEditorSource source = std::move(outcome).value();
        // Kept even when it is refused below, as the file reported it.
        m_duration = source.duration;
        // The finite test is needed beside the minimum: a comparison with a NaN length is false
        // and would let it pass.
        if (!std::isfinite(m_duration) || m_duration < VideoEditRecipe::kMinimumLength ||
            !source.uprightSize) {
            // The trim follows the length read, so a movie that cannot be edited has no edits to lose
            // either.
            setRecipe(wholeMovieRecipe(std::isfinite(m_duration) ? m_duration : 0));
            m_loading = false;
            // Set after setRecipe, which clears m_error when the recipe changes.
            m_error = VideoEditError(VideoEditError::Code::exportFailed).message();
            emit changed();
            return;
        }
        m_sourceSize = *source.uprightSize;
        setRecipe(wholeMovieRecipe(m_duration));
        // Proposes the middle third as the pending cut: 3 to 6 for a movie of 9 seconds.
        m_cutStart = m_duration / 3;
        m_cutEnd = (m_duration + m_duration) / 3;
        emit changed();
        // Loading is still on here; the callback of this first still frame turns it off.
        fetchPoster(0, generation, true);
    });
}

// Needs a url, which both callers check. The first frame belongs to the load and is tested against
// the load counter, later ones against the still frame counter.
void VideoEditorSession::fetchPoster(double seconds, quint64 generation, bool initial)
{
    const MovieEditor& editor = m_editor;
    runDetached([path = m_inputs.item.url->toString(), seconds, &editor] {
        return VideoStillFrame::at(path, seconds, editor);
    }).then(this, [this, generation, initial](Outcome<QImage> outcome) {
        if (generation != (initial ? m_loadGeneration : m_posterGeneration))
            return;
        // Cleared on failure too, so a movie whose still frame cannot be made can still be edited.
        if (initial)
            m_loading = false;
        if (outcome.succeeded())
            m_poster = std::move(outcome).value();
        else if (const QString message = userMessage(outcome.error()); !message.isEmpty())
            m_error = message;
        emit changed();
    });
}

void VideoEditorSession::refreshPoster()
{
    const double key = previewStart();
    // An edit that leaves the first kept moment in place, such as a new end, needs no new frame.
    if (key == m_posterKey)
        return;
    m_posterKey = key;
    // A newer first moment supersedes the wait and any still frame under way.
    const quint64 generation = ++m_posterGeneration;
    m_posterTimer.reset();
    if (m_loading || !m_inputs.item.url || !m_onScreen)
        return;
    // Moving the start from 0 to 1.5 in quick steps begins the delay anew at each step, so only
    // the last position is decoded.
    m_posterTimer = m_clock.startTimer(kPosterDelay, this, [this, generation] {
        if (generation == m_posterGeneration)
            fetchPoster(previewStart(), generation, false);
    });
}

// The one way to replace the recipe. It is stored before the signal and the still frame request,
// as both lead to code that reads it. An equal recipe returns early and leaves a running preview
// alone.
void VideoEditorSession::setRecipe(VideoEditRecipe recipe)
{
    if (recipe == m_recipe)
        return;
    // Any edit ends the preview and the last failure.
    dropPlayer();
    m_error.reset();
    m_recipe = std::move(recipe);
    emit changed();
    refreshPoster();
}

void VideoEditorSession::setError(const QString& message)
{
    // A cancellation has no message and is not shown.
    if (message.isEmpty())
        return;
    m_error = message;
    emit changed();
}

// Sends no signal: the caller must emit changed, or views go on showing the player.
void VideoEditorSession::dropPlayer()
{
    if (!m_player)
        return;
    m_player->pause();
    m_player.reset();
}

void VideoEditorSession::setStart(double seconds)
{
    if (!controlsEnabled())
        return;
    // Edits work on a copy because setRecipe compares it with the current recipe. The value is not
    // checked here; an invalid one shows up in validationMessage and blocks preview and save.
    VideoEditRecipe next = m_recipe;
    next.start = seconds;
    setRecipe(std::move(next));
}

void VideoEditorSession::setEnd(double seconds)
{
    if (!controlsEnabled())
        return;
    VideoEditRecipe next = m_recipe;
    next.end = seconds;
    setRecipe(std::move(next));
}

void VideoEditorSession::setCutStart(double seconds)
{
    if (!controlsEnabled())
        return;
    // The pending cut is not part of the recipe until addCut, so the preview and the still frame
    // stay.
    m_cutStart = seconds;
    emit changed();
}

void VideoEditorSession::setCutEnd(double seconds)
{
    if (!controlsEnabled())
        return;
    m_cutEnd = seconds;
    emit changed();
}

void VideoEditorSession::addCut()
{
    if (!controlsEnabled() || !canAddCut())
        return;
    VideoEditRecipe next = m_recipe;
    next.cuts.append(VideoTimeSpan{.start = m_cutStart, .end = m_cutEnd});
    setRecipe(std::move(next));
}

void VideoEditorSession::removeCut(qsizetype index)
{
    if (!controlsEnabled() || index < 0 || index >= m_recipe.cuts.size())
        return;
    VideoEditRecipe next = m_recipe;
    next.cuts.removeAt(index);
    setRecipe(std::move(next));
}

void VideoEditorSession::setCropComponent(CropComponent component, double value)
{
    if (!controlsEnabled())
        return;
    // Without a crop the whole frame is the base: width 800 on a 1920 by 1080 frame gives 800 by
    // 1080 at the origin. Nothing is clamped here.
    const QRectF r = cropRect();
    QRectF changedRect;
    switch (component) {
    case CropComponent::x:
        changedRect = QRectF(value, r.y(), r.width(), r.height());
        break;
    case CropComponent::y:
        changedRect = QRectF(r.x(), value, r.width(), r.height());
        break;
    case CropComponent::width:
        changedRect = QRectF(r.x(), r.y(), value, r.height());
        break;
    case CropComponent::height:
        changedRect = QRectF(r.x(), r.y(), r.width(), value);
        break;
    }
    VideoEditRecipe next = m_recipe;
    next.crop = changedRect;
    setRecipe(std::move(next));
}

void VideoEditorSession::resetAll()
{
    if (!canResetAll())
        return;
    // The pending cut times are not reset.
    setRecipe(wholeMovieRecipe(m_duration));
}

void VideoEditorSession::clearCrop()
{
    if (!canUseCropButtons() || !m_recipe.crop)
        return;
    VideoEditRecipe next = m_recipe;
    next.crop.reset();
    setRecipe(std::move(next));
}

void VideoEditorSession::showCropFrame()
{
    if (!canUseCropButtons() || !m_player)
        return;
    dropPlayer();
    emit changed();
}

void VideoEditorSession::startPreview()
{
    if (!m_inputs.item.url || !canPreview())
        return;
    // Blocks edits and a second build, so the recipe copied below is still the current one when
    // the result arrives and no generation is needed.
    m_previewing = true;
    if (m_player)
        m_player->pause();
    m_error.reset();
    emit changed();
    // Not tied to the editor: the build runs to its end, and only a living editor takes its result.
    const MovieEditor& editor = m_editor;
    runDetached([path = m_inputs.item.url->toString(), recipe = m_recipe, &editor] {
        return VideoEditor::makeComposition(path, recipe, editor);
    }).then(this, [this](Outcome<VideoEditComposition> outcome) {
        m_previewing = false;
        if (!outcome.succeeded()) {
            m_error = userMessage(outcome.error());
            if (m_error->isEmpty())
                m_error.reset();
            emit changed();
            return;
        }
        auto player = std::make_unique<VideoEditPreview>(m_editor);
        player->setVideoSink(m_sink);
        connect(player.get(), &VideoEditPreview::failed, this, &VideoEditorSession::setError);
        connect(player.get(), &VideoEditPreview::finished, this, [this] {
            m_playerFinished = true;
            emit changed();
        });
        m_composition = std::move(outcome).value();
        player->setComposition(*m_composition);
        player->play();
        // The old player goes only now, so a failed build leaves it in place. The finished flag
        // may still be set from it and is cleared for the new one.
        dropPlayer();
        m_player = std::move(player);
        m_playerFinished = false;
        emit changed();
    });
}

void VideoEditorSession::togglePlayback()
{
    if (!m_player || !m_composition)
        return;
    if (m_player->isPlaying()) {
        m_player->pause();
    } else {
        // After the end the composition is set again to start over; after a mere pause playback
        // goes on from where it stopped.
        if (std::exchange(m_playerFinished, false))
            m_player->setComposition(*m_composition);
        m_player->play();
    }
    emit changed();
}

void VideoEditorSession::save()
{
    if (!canSave() || !m_inputs.onSave)
        return;
    // The state is complete before the host is called, so a done that comes back at once finds it
    // in place.
    m_saving = true;
    if (m_player)
        m_player->pause();
    m_error.reset();
    clearDrag();
    emit changed();
    // The host may remove the editor before the save ends; the guarded pointer is then null and
    // the result is ignored.
    QPointer<VideoEditorSession> self(this);
    m_inputs.onSave(m_recipe, [self](std::exception_ptr failure) {
        if (!self)
            return;
        if (!failure) {
            // Saving stays on until the host has removed the editor.
            self->finish();
            return;
        }
        self->m_saving = false;
        self->m_error = userMessage(failure);
        if (self->m_error->isEmpty())
            self->m_error.reset();
        emit self->changed();
    });
}

void VideoEditorSession::cancel()
{
    if (!canCancel())
        return;
    if (!hasEdits()) {
        finish();
        return;
    }
    m_discardPrompt = true;
    emit discardPromptChanged();
}

void VideoEditorSession::keepEditing()
{
    m_discardPrompt = false;
    emit discardPromptChanged();
}

void VideoEditorSession::discardEdits()
{
    m_discardPrompt = false;
    emit discardPromptChanged();
    // Comes last because the host removes the editor in response.
    finish();
}

void VideoEditorSession::finish()
{
    // Saving, cancelling and discarding all end here, and the host is told only once.
    if (m_finished)
        return;
    m_finished = true;
    if (m_inputs.onFinish)
        m_inputs.onFinish();
}

void VideoEditorSession::clearDrag()
{
    if (!m_dragStart && !m_dragEnd)
        return;
    m_dragStart.reset();
    m_dragEnd.reset();
    emit dragChanged();
}

void VideoEditorSession::updateCropDrag(QPointF start, QPointF current, qreal scale)
{
    if (m_saving || m_previewing)
        return;
    m_dragStart = videoPoint(start, scale);
    m_dragEnd = videoPoint(current, scale);
    emit dragChanged();
}

void VideoEditorSession::finishCropDrag(QPointF startPoint, QPointF endPoint, qreal scale)
{
    // A save or preview that began during the drag discards it.
    if (m_saving || m_previewing) {
        clearDrag();
        return;
    }
    const QPointF s = videoPoint(startPoint, scale);
    const QPointF e = videoPoint(endPoint, scale);
    // The corners may come in any order: a drag from 600, 400 to 200, 100 in video pixels gives a
    // rectangle at 200, 100 of 400 by 300.
    VideoEditRecipe candidate = m_recipe;
    candidate.crop = QRectF(std::min(s.x(), e.x()), std::min(s.y(), e.y()), std::abs(s.x() - e.x()),
                            std::abs(s.y() - e.y()));
    try {
        // Stores the checked rectangle in whole pixels, so a drag, unlike the single crop values,
        // cannot leave a refused crop in the recipe.
        candidate.crop = QRectF(candidate.validatedCrop(m_sourceSize));
        clearDrag();
        setRecipe(std::move(candidate));
    } catch (const VideoEditError&) {
        // Too small or outside: the crop stays as it was.
        clearDrag();
    }
}

} // namespace tessary
