#pragma once

#include "app/model/LibraryItem.h"
#include "core/editing/ImageEditRecipe.h"
#include "core/editing/ImageEditTool.h"
#include "core/viewer/ImageViewportGeometry.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <optional>

namespace tessary {

class ApplicationActivity;

// The editing of one image capture, without widgets: the recipe with its history, the tool and the
// text to add, the loaded image and its rendered preview, the drag in progress, the save and the
// discard prompt. The file is never changed: the finished recipe goes to the host's save action.
// Everything runs on the main thread; reading, decoding and rendering run on worker threads and come
// back here, where a result of a superseded run is dropped.
class ImageEditorSession : public QObject {
    Q_OBJECT

public:
    static constexpr ImageEditTool kDefaultTool = ImageEditTool::redact;
    // Drags shorter than this (source pixels) draw nothing.
    static constexpr qreal kMinimumDrag = 2;

    // Called on the main thread with the recipe; done must be called once on the main thread, with
    // nothing when the revision is stored, else the failure to show.
    using SaveAction = std::function<void(const ImageEditRecipe& recipe,
                                          std::function<void(std::exception_ptr failure)> done)>;
    // Draws the recipe's marks over the image, answering the PNG; runs on a worker thread.
    using Renderer = std::function<QByteArray(QByteArrayView imageBytes, const ImageEditRecipe& recipe)>;

    struct Inputs {
        LibraryItem item;
        // Shown inside the viewer rather than in a sheet of its own.
        bool embedded = false;
        // Closes the editor when present; otherwise the presentation is dismissed.
        std::function<void()> onFinish{};
        SaveAction onSave{};
    };

    ImageEditorSession(Inputs inputs, ApplicationActivity& activity, QObject* parent = nullptr);
    // Ends the quit-guard operation if it is still held.
    ~ImageEditorSession() override;

    // The presentation's own way to close, used when no finish action is given.
    std::function<void()> dismiss;
    // How the preview is drawn; the renderer's own by default.
    void setRenderer(Renderer renderer) { m_render = std::move(renderer); }

    const LibraryItem& item() const { return m_inputs.item; }
    bool embedded() const { return m_inputs.embedded; }
    const ImageEditRecipe& recipe() const { return m_recipe; }
    const QList<ImageEditRecipe>& undoStack() const { return m_undo; }
    const QList<ImageEditRecipe>& redoStack() const { return m_redo; }
    ImageEditTool tool() const { return m_tool; }
    void setTool(ImageEditTool tool);
    const QString& annotationText() const { return m_annotationText; }
    void setAnnotationText(const QString& text);
    const std::optional<QImage>& preview() const { return m_preview; }
    std::optional<qreal> zoom() const { return m_zoom; }
    void setZoom(std::optional<qreal> zoom) { m_zoom = zoom; }
    const std::optional<QPointF>& dragStart() const { return m_dragStart; }
    const std::optional<QPointF>& dragEnd() const { return m_dragEnd; }
    const std::optional<QUuid>& activityToken() const { return m_activityToken; }
    bool saving() const { return m_saving; }
    bool discardPrompt() const { return m_discardPrompt; }
    const std::optional<QString>& error() const { return m_error; }

    // At least one mark or a crop.
    bool hasEdits() const { return !m_recipe.annotations.isEmpty() || m_recipe.crop.has_value(); }
    bool isLoaded() const { return m_source.has_value(); }
    bool canUndo() const { return !m_undo.isEmpty() && !m_saving; }
    bool canRedo() const { return !m_redo.isEmpty() && !m_saving; }
    bool canSave() const { return !m_saving && isLoaded() && hasEdits(); }
    // Whether the presentation may be closed by its own means (not only through the buttons).
    bool interactiveDismissAllowed() const { return !m_saving && !hasEdits() && !m_inputs.embedded; }

    // The editor came on screen: holds the quit guard and starts loading and the first preview.
    void appear();
    // The editor left the screen: releases the quit guard; results still under way are dropped.
    void disappear();
    void beginActivity();
    void endActivity();
    // Loads the item's file again (the first time, or for another file), dropping any run under way.
    void loadTask();
    // Renders the current recipe's marks without the crop, dropping any render under way.
    void previewTask();

    void undoEdit();
    void redoEdit();
    void clearCrop();
    // Closes at once without edits, else asks before discarding them.
    void cancel();
    // The answers of the discard prompt.
    void keepEditing();
    void discardEdits();
    void close();
    void save();

    // The drag gesture, in points of the content (origin at the image's top-left) under geometry.
    void updateDrag(QPointF start, QPointF current, const ImageViewportGeometry& geometry);
    void finishDrag(QPointF start, QPointF end, const ImageViewportGeometry& geometry);

signals:
    // Anything but the drag's live points changed.
    void changed();
    // The live drag rectangle moved, appeared or went.
    void dragChanged();
    void discardPromptChanged();

private:
    void recordEdit(ImageEditRecipe recipe);
    void setRecipe(ImageEditRecipe recipe);
    void setError(const QString& message);
    void clearDrag();

    Inputs m_inputs;
    ApplicationActivity& m_activity;
    Renderer m_render;

    ImageEditRecipe m_recipe;
    QList<ImageEditRecipe> m_undo;
    QList<ImageEditRecipe> m_redo;
    ImageEditTool m_tool = kDefaultTool;
    QString m_annotationText;
    std::optional<QByteArray> m_source;
    std::optional<QImage> m_preview;
    std::optional<qreal> m_zoom;
    std::optional<QPointF> m_dragStart;
    std::optional<QPointF> m_dragEnd;
    std::optional<QUuid> m_activityToken;
    bool m_saving = false;
    bool m_discardPrompt = false;
    std::optional<QString> m_error;
    bool m_closed = false;

    // A run's result is taken only while its number is still the current one.
    quint64 m_loadGeneration = 0;
    quint64 m_previewGeneration = 0;
};

} // namespace tessary
