#pragma once

#include "app/model/LibraryItem.h"
#include "core/editing/VideoEditRecipe.h"
#include "core/editing/VideoEditor.h"
#include "platform/MovieEditor.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QVideoSink;

namespace tessary {

class ApplicationActivity;
class Clock;
class ClockTimer;
class VideoEditPreview;

// The editing of one recording, without widgets: the recipe of trim, cuts and crop, the pending cut,
// the loaded length, frame size and still frame, the edited preview, the crop drag, the save and the
// discard prompt. The movie is never changed: the finished recipe goes to the host's save action.
// Everything runs on the main thread; reading and decoding run on worker threads and come back here,
// where a result of a superseded run is dropped.
class VideoEditorSession : public QObject {
    Q_OBJECT

public:
    // Called on the main thread with the recipe; done must be called once on the main thread, with
    // nothing when the new version is stored, else the failure to show.
    using SaveAction = std::function<void(const VideoEditRecipe& recipe,
                                          std::function<void(std::exception_ptr failure)> done)>;

    struct Inputs {
        LibraryItem item;
        // Ends editing; the host removes the editor.
        std::function<void()> onFinish{};
        SaveAction onSave{};
    };

    enum class CropComponent { x, y, width, height };

    // How long the first kept moment must stay put before its still frame is made.
    static constexpr std::chrono::milliseconds kPosterDelay{200};
    // Drags shorter than this (points) are clicks.
    static constexpr qreal kMinimumDrag = 2;

    // The editor must outlive the work started here, which may end after the session (a preview build
    // runs to its end); the platform services' does.
    VideoEditorSession(Inputs inputs, ApplicationActivity& activity, Clock& clock, const MovieEditor& editor,
                       QObject* parent = nullptr);
    // Ends the quit-guard operation if it is still held.
    ~VideoEditorSession() override;

    const LibraryItem& item() const { return m_inputs.item; }
    const VideoEditRecipe& recipe() const { return m_recipe; }
    double cutStart() const { return m_cutStart; }
    double cutEnd() const { return m_cutEnd; }
    double duration() const { return m_duration; }
    QSizeF sourceSize() const { return m_sourceSize; }
    const std::optional<QImage>& poster() const { return m_poster; }
    // The edited preview while it exists.
    VideoEditPreview* player() const { return m_player.get(); }
    bool loading() const { return m_loading; }
    bool previewing() const { return m_previewing; }
    bool saving() const { return m_saving; }
    const std::optional<QString>& error() const { return m_error; }
    bool discardPrompt() const { return m_discardPrompt; }
    const std::optional<QUuid>& activityToken() const { return m_activityToken; }
    const std::optional<QPointF>& dragStart() const { return m_dragStart; }
    const std::optional<QPointF>& dragEnd() const { return m_dragEnd; }

    // Plain comparisons against the loaded length.
    bool hasEdits() const;
    // Why the recipe cannot be used; none while loading or when it can.
    std::optional<QString> validationMessage() const;
    // The error when set, else the validation message.
    std::optional<QString> message() const;
    // The first kept moment; 0 when nothing valid is kept.
    double previewStart() const;
    // Seconds kept by the recipe; 0 when it is invalid.
    double resultLength() const;
    // The crop, or the whole frame when none is set.
    QRectF cropRect() const;
    // The crop as it would be rendered; none when unset or refused.
    std::optional<QRect> shownCrop() const;

    bool controlsEnabled() const { return !m_loading && !m_saving && !m_previewing; }
    bool canResetAll() const { return controlsEnabled() && hasEdits(); }
    bool canCancel() const { return !m_saving && !m_previewing; }
    bool canPreview() const { return controlsEnabled() && !validationMessage(); }
    bool canSave() const { return canPreview() && hasEdits(); }
    bool canAddCut() const;
    // Crop Frame and Clear Crop.
    bool canUseCropButtons() const { return !m_saving && !m_previewing; }

    // Points per video pixel of the frame fitted into an area; a small video is enlarged.
    qreal fitScale(QSizeF area) const;
    // A view point of the displayed frame (origin at its top-left corner) as a video pixel, clamped.
    QPointF videoPoint(QPointF point, qreal scale) const;

    // Where the player's pictures go; kept for every later preview.
    void setVideoSink(QVideoSink* sink);

    // The editor came on screen: holds the quit guard and starts loading.
    void appear();
    // The editor left the screen: pauses the preview, releases the quit guard; loads and still frames
    // under way are dropped, a save or preview build runs to its end.
    void disappear();
    void beginActivity();
    void endActivity();
    void loadVideo();

    void setStart(double seconds);
    void setEnd(double seconds);
    void setCutStart(double seconds);
    void setCutEnd(double seconds);
    void addCut();
    void removeCut(qsizetype index);
    void setCropComponent(CropComponent component, double value);

    void resetAll();
    void clearCrop();
    void showCropFrame();
    void startPreview();
    // The preview's play and pause button; a preview played to its end starts again.
    void togglePlayback();
    void save();
    // Closes at once without edits, else asks before discarding them.
    void cancel();
    void keepEditing();
    void discardEdits();

    // The crop drag, in points of the displayed frame at that scale.
    void updateCropDrag(QPointF start, QPointF current, qreal scale);
    void finishCropDrag(QPointF start, QPointF end, qreal scale);

signals:
    // Anything but the drag's live points changed.
    void changed();
    void dragChanged();
    void discardPromptChanged();

private:
    void setRecipe(VideoEditRecipe recipe);
    void setError(const QString& message);
    void finish();
    void dropPlayer();
    void refreshPoster();
    void fetchPoster(double seconds, quint64 generation, bool initial);
    void clearDrag();

    Inputs m_inputs;
    ApplicationActivity& m_activity;
    Clock& m_clock;
    const MovieEditor& m_editor;
    QPointer<QVideoSink> m_sink;

    VideoEditRecipe m_recipe;
    double m_cutStart = 0;
    double m_cutEnd = 0;
    double m_duration = 0;
    QSizeF m_sourceSize{0, 0};
    std::optional<QImage> m_poster;
    std::unique_ptr<VideoEditPreview> m_player;
    std::optional<VideoEditComposition> m_composition;
    bool m_playerFinished = false;
    bool m_loading = true;
    bool m_previewing = false;
    bool m_saving = false;
    std::optional<QString> m_error;
    bool m_discardPrompt = false;
    std::optional<QUuid> m_activityToken;
    std::optional<QPointF> m_dragStart;
    std::optional<QPointF> m_dragEnd;
    bool m_finished = false;

    // The still frame follows previewStart: the key it was last asked for, its delay, its run.
    double m_posterKey = 0;
    std::unique_ptr<ClockTimer> m_posterTimer;
    bool m_onScreen = false;
    quint64 m_loadGeneration = 0;
    quint64 m_posterGeneration = 0;
};

} // namespace tessary
