/*
 * Edits are held as values: recordEdit pushes the old recipe on the undo list, empties redo and
 * lets setRecipe replace the recipe and start a new preview. The file's bytes are loaded into
 * m_source, and previewTask renders from those unmarked bytes each time, so marks do not pile up
 * on an already rendered picture. Worker runs carry a generation number, and a successful result
 * is stored only while that number is current. From the start of a save, m_saving holds back
 * drags, undo, redo and cancel until the save fails.
 */
#include "app/editor/ImageEditorSession.h"

#include "core/common/DetachedRun.h"
#include "core/common/UserMessage.h"
#include "core/editing/ImageRenderer.h"
#include "core/image/ImageCodec.h"
#include "core/image/ImageFile.h"
#include "core/lifecycle/ApplicationActivity.h"

#include <QPointer>
#include <QRectF>

#include <cmath>
#include <utility>

namespace tessary {

namespace {

// A drag may run in any direction, so the corner takes the smaller of each coordinate: (10, 8) to
// (4, 2) gives x 4, y 2, width 6, height 6.
QRectF normalisedRect(QPointF a, QPointF b)
{
    return {std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(b.x() - a.x()), std::abs(b.y() - a.y())};
}

// Both come back from the worker together: the bytes feed later renders, and the picture is the
// preview until a render replaces it.
struct LoadedSource {
    QByteArray bytes;
    QImage image;
};

} // namespace

ImageEditorSession::ImageEditorSession(Inputs inputs, ApplicationActivity& activity, QObject* parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
    , m_activity(activity)
    , m_render([](QByteArrayView bytes, const ImageEditRecipe& recipe) {
        return ImageRenderer::render(bytes, recipe);
    })
{}

ImageEditorSession::~ImageEditorSession()
{
    endActivity();
}

void ImageEditorSession::setTool(ImageEditTool tool)
{
    if (m_tool == tool)
        return;
    m_tool = tool;
    emit changed();
}

void ImageEditorSession::setAnnotationText(const QString& text)
{
    if (m_annotationText == text)
        return;
    m_annotationText = text;
    emit changed();
}

void ImageEditorSession::appear()
{
    beginActivity();
    loadTask();
    previewTask();
}

void ImageEditorSession::disappear()
{
    endActivity();
    // Moving both numbers on makes results still under way stale; the runs themselves are not
    // stopped.
    ++m_loadGeneration;
    ++m_previewGeneration;
}

void ImageEditorSession::beginActivity()
{
    // A second call keeps the token already held, so one endActivity releases it.
    if (m_activityToken)
        return;
    m_activityToken = m_activity.beginOperation(QString(ApplicationActivity::screenshotEditorOpen));
}

void ImageEditorSession::endActivity()
{
    // The member is emptied before the call, so disappear followed by the destructor ends the
    // operation once.
    if (const std::optional<QUuid> token = std::exchange(m_activityToken, std::nullopt))
        m_activity.endOperation(*token);
}

void ImageEditorSession::loadTask()
{
    // Counted up before the file check, so an older load goes stale even when this call starts
    // nothing.
    const quint64 generation = ++m_loadGeneration;
    // Without a file the editor stays on its progress indicator.
    if (!m_inputs.item.url)
        return;
    runDetached([path = m_inputs.item.url->toString()] {
        LoadedSource loaded{.bytes = ImageFile::read(path), .image = {}};
        loaded.image = ImageCodec::decode(loaded.bytes);
        return loaded;
    }).then(this, [this, generation](Outcome<LoadedSource> outcome) {
        if (!outcome.succeeded()) {
            setError(userMessage(outcome.error()));
            return;
        }
        if (generation != m_loadGeneration)
            return;
        LoadedSource loaded = std::move(outcome).value();
        m_source = std::move(loaded.bytes);
        m_preview = std::move(loaded.image);
        emit changed();
    });
}

void ImageEditorSession::previewTask()
{
    const quint64 generation = ++m_previewGeneration;
    // On the first showing, appear gets here before the load has come back, so the decoded file
    // stands as the preview until the recipe changes.
    if (!m_source)
        return;
    // The crop is outlined over the whole picture, never cut out of the preview.
    ImageEditRecipe marks{.annotations = m_recipe.annotations, .crop = std::nullopt};
    // Bytes, marks and renderer are captured by value, so a later edit, reload or setRenderer does
    // not touch a render under way.
    runDetached([bytes = *m_source, marks = std::move(marks), render = m_render] {
        return ImageCodec::decode(render(bytes, marks));
    }).then(this, [this, generation](Outcome<QImage> outcome) {
        if (!outcome.succeeded()) {
            setError(userMessage(outcome.error()));
            return;
        }
        if (generation != m_previewGeneration)
            return;
        m_preview = std::move(outcome).value();
        emit changed();
    });
}

void ImageEditorSession::recordEdit(ImageEditRecipe recipe)
{
    // The old recipe must be kept before setRecipe overwrites it. Redo is emptied because its
    // recipes followed from a state this edit leaves behind.
    m_undo.append(m_recipe);
    m_redo.clear();
    setRecipe(std::move(recipe));
}

void ImageEditorSession::setRecipe(ImageEditRecipe recipe)
{
    // Compared before the move overwrites m_recipe. An equal recipe skips the render, yet changed
    // still goes out, because the callers have already altered the undo and redo lists.
    const bool different = !(recipe == m_recipe);
    m_recipe = std::move(recipe);
    if (different)
        previewTask();
    emit changed();
}

void ImageEditorSession::setError(const QString& message)
{
    // A cancellation has no message and is not shown.
    if (message.isEmpty())
        return;
    m_error = message;
    emit changed();
}

void ImageEditorSession::undoEdit()
{
    if (!canUndo())
        return;
    // With recipe B and undo [empty, A], this leaves A as the recipe, undo [empty] and redo [B];
    // redoEdit is the mirror image.
    m_redo.append(m_recipe);
    setRecipe(m_undo.takeLast());
}

void ImageEditorSession::redoEdit()
{
    if (!canRedo())
        return;
    m_undo.append(m_recipe);
    setRecipe(m_redo.takeLast());
}

void ImageEditorSession::clearCrop()
{
    // Without a crop, recording would add an undo step that changes nothing.
    if (m_saving || !m_recipe.crop)
        return;
    recordEdit(ImageEditRecipe{.annotations = m_recipe.annotations, .crop = std::nullopt});
}

void ImageEditorSession::cancel()
{
    if (m_saving)
        return;
    // Only the recipe on screen counts, not what the history holds.
    if (!hasEdits()) {
        close();
        return;
    }
    m_discardPrompt = true;
    emit discardPromptChanged();
}

void ImageEditorSession::keepEditing()
{
    m_discardPrompt = false;
    emit discardPromptChanged();
}

void ImageEditorSession::discardEdits()
{
    m_discardPrompt = false;
    emit discardPromptChanged();
    close();
}

void ImageEditorSession::close()
{
    if (m_closed)
        return;
    // Set before the callbacks, so a call to close from inside them returns at once.
    m_closed = true;
    if (m_inputs.onFinish)
        m_inputs.onFinish();
    else if (dismiss)
        dismiss();
}

void ImageEditorSession::save()
{
    if (!canSave() || !m_inputs.onSave)
        return;
    // Set before onSave is called, since done may run before that call returns.
    m_saving = true;
    clearDrag();
    emit changed();
    // The host may hold done longer than the editor lives; the guarded pointer turns a late call
    // into nothing.
    QPointer<ImageEditorSession> self(this);
    m_inputs.onSave(m_recipe, [self](std::exception_ptr failure) {
        if (!self)
            return;
        if (!failure) {
            // Saving stays on until the editor has gone; an earlier failure no longer holds.
            if (self->m_error) {
                self->m_error.reset();
                emit self->changed();
            }
            self->close();
            return;
        }
        // setError stays silent for an empty message, so changed is emitted again below once the
        // save lock is lifted.
        self->setError(userMessage(failure));
        self->m_saving = false;
        emit self->changed();
    });
}

void ImageEditorSession::clearDrag()
{
    if (!m_dragStart && !m_dragEnd)
        return;
    m_dragStart.reset();
    m_dragEnd.reset();
    emit dragChanged();
}

void ImageEditorSession::updateDrag(QPointF start, QPointF current, const ImageViewportGeometry& geometry)
{
    if (!isLoaded() || m_saving)
        return;
    m_dragStart = geometry.imagePoint(start);
    m_dragEnd = geometry.imagePoint(current);
    emit dragChanged();
}

void ImageEditorSession::finishDrag(QPointF startPoint, QPointF endPoint,
                                    const ImageViewportGeometry& geometry)
{
    // Runs ahead of the checks, so the live drag goes even when no edit follows.
    clearDrag();
    if (!isLoaded() || m_saving)
        return;
    const QPointF start = geometry.imagePoint(startPoint);
    const QPointF end = geometry.imagePoint(endPoint);

    // Only the crop adds no mark.
    const std::optional<ImageAnnotation::Kind> kind = imageEditToolMark(m_tool);
    if (!kind) {
        const QRectF crop = normalisedRect(start, end);
        // Both sides must reach 2 source pixels: a drag 40 wide and 1.5 high sets no crop.
        if (crop.width() >= kMinimumDrag && crop.height() >= kMinimumDrag)
            recordEdit(ImageEditRecipe{.annotations = m_recipe.annotations, .crop = crop});
        return;
    }

    const qreal distance = std::hypot(end.x() - start.x(), end.y() - start.y());
    const QRectF spanned = normalisedRect(start, end);
    switch (*kind) {
    case ImageAnnotation::Kind::text:
        // A click places the text; only an empty field refuses it.
        if (m_annotationText.isEmpty())
            return;
        break;
    case ImageAnnotation::Kind::arrow:
        // An arrow needs length only, so a level drag of (3, 0) is kept although it spans no area.
        if (distance < kMinimumDrag)
            return;
        break;
    case ImageAnnotation::Kind::rectangle:
    case ImageAnnotation::Kind::redact:
        // Length alone is not enough for a box: (3, 0.5) is about 3.04 long but too flat and is
        // refused, while (2, 1), about 2.24 long, is kept.
        if (distance < kMinimumDrag || spanned.width() < 1 || spanned.height() < 1)
            return;
        break;
    }
    ImageEditRecipe next = m_recipe;
    next.annotations.append(
        ImageAnnotation{.kind = *kind, .start = start, .end = end, .text = m_annotationText});
    recordEdit(std::move(next));
}

} // namespace tessary
