/*
 * Builds the editor's widgets once and wires them in a loop: user actions call session methods,
 * the session emits changed, and refresh copies the session's state back into the widgets. A new
 * control that shows session state therefore needs both its connection and its line in refresh.
 * Showing and hiding the view start and stop the session's work, and the discard prompt runs on a
 * signal of its own.
 */
#include "app/editor/ImageEditorView.h"

#include "app/editor/DiscardEditsAlert.h"
#include "app/editor/ImageEditorCanvas.h"
#include "app/widgets/WidgetStyle.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

namespace tessary {

ImageEditorView::ImageEditorView(ImageEditorSession::Inputs inputs, ApplicationActivity& activity,
                                 QWidget* parent)
    : QWidget(parent)
    , m_session(new ImageEditorSession(std::move(inputs), activity, this))
    , m_discardAlert(this, {.question = QStringLiteral("Discard unsaved edits?"),
                            .detail = QStringLiteral("Your original screenshot will be kept."),
                            .objectName = QStringLiteral("discardEditsAlert")})
{
    const bool embedded = m_session->embedded();
    auto* stack = new QVBoxLayout(this);
    const int margin = embedded ? 14 : 20;
    stack->setContentsMargins(margin, margin, margin, margin);
    stack->setSpacing(12);
    stack->addWidget(buildHeader());
    stack->addWidget(buildToolPicker());

    m_parts.text = new QLineEdit(this);
    m_parts.text->setPlaceholderText(QStringLiteral("Text to add"));
    m_parts.text->setClearButtonEnabled(false);
    // Its place stays while another tool is picked, so the canvas neither moves nor re-fits its picture.
    QSizePolicy keepPlace = m_parts.text->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_parts.text->setSizePolicy(keepPlace);
    // textEdited fires for the user's edits and not for setText, so refresh can write the field
    // without calling back into the session.
    connect(m_parts.text, &QLineEdit::textEdited, m_session, &ImageEditorSession::setAnnotationText);
    stack->addWidget(m_parts.text);

    m_parts.canvas = new ImageEditorCanvas(*m_session, this);
    m_parts.canvas->setMinimumHeight(250);
    // The session's setZoom emits nothing, so zooming on the canvas does not run refresh.
    connect(m_parts.canvas, &ZoomableImageCanvas::zoomChanged, m_session, &ImageEditorSession::setZoom);
    stack->addWidget(m_parts.canvas, 1);

    stack->addWidget(buildHintRow());

    m_parts.error = new QLabel(this);
    m_parts.error->setObjectName(QStringLiteral("editorError"));
    // Plain text keeps a message that contains markup characters from being read as rich text.
    m_parts.error->setTextFormat(Qt::PlainText);
    m_parts.error->setWordWrap(true);
    m_parts.error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_parts.error->setFont(scaledFont(font(), 0.85));
    QPalette red = m_parts.error->palette();
    red.setColor(QPalette::WindowText, QColor(215, 0, 21));
    m_parts.error->setPalette(red);
    stack->addWidget(m_parts.error);

    stack->addWidget(buildFooter());

    // Embedded, only the width is bounded here. The sheet opens at 900 by 700, which leaves room
    // above the larger minimum.
    if (embedded)
        setMinimumWidth(420);
    else
        setMinimumSize(760, 600);

    connect(m_session, &ImageEditorSession::changed, this, &ImageEditorView::refresh);
    connect(m_session, &ImageEditorSession::discardPromptChanged, this, &ImageEditorView::showDiscardPrompt);
    // Called once by hand because the session has emitted nothing yet. It has to come after all
    // the parts are built, since refresh uses them without null checks.
    refresh();
}

ImageEditorView::~ImageEditorView() = default;

QWidget* ImageEditorView::buildHeader()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    m_parts.title = new QLabel(
        m_session->embedded() ? QStringLiteral("Editing") : QStringLiteral("Edit screenshot"), header);
    m_parts.title->setFont(scaledFont(font(), 1.1, true));
    row->addWidget(m_parts.title);
    row->addStretch(1);
    m_parts.undo = new QPushButton(QStringLiteral("Undo"), header);
    // A disabled button's shortcut does nothing, so the enabled state set in refresh governs the
    // keys as well as the click.
    m_parts.undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    connect(m_parts.undo, &QPushButton::clicked, m_session, &ImageEditorSession::undoEdit);
    m_parts.redo = new QPushButton(QStringLiteral("Redo"), header);
    m_parts.redo->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    connect(m_parts.redo, &QPushButton::clicked, m_session, &ImageEditorSession::redoEdit);
    row->addWidget(m_parts.undo);
    row->addWidget(m_parts.redo);
    return header;
}

QWidget* ImageEditorView::buildToolPicker()
{
    m_parts.toolPicker = new QWidget(this);
    m_parts.toolPicker->setAccessibleName(QStringLiteral("Tool"));
    auto* row = new QHBoxLayout(m_parts.toolPicker);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_parts.tools = new QButtonGroup(this);
    m_parts.tools->setExclusive(true);
    for (const ImageEditTool tool : allImageEditTools) {
        auto* button = new QPushButton(imageEditToolTitle(tool), m_parts.toolPicker);
        button->setCheckable(true);
        // Tab reaches the buttons, but a click does not pull the keyboard focus to them.
        button->setFocusPolicy(Qt::TabFocus);
        // The enum value serves as the button's id, by which refresh finds the button of the
        // session's tool.
        m_parts.tools->addButton(button, int(tool));
        row->addWidget(button, 1);
        // clicked is not emitted by setChecked, so refresh can check a button without setting the
        // tool again.
        connect(button, &QPushButton::clicked, m_session, [this, tool] { m_session->setTool(tool); });
    }
    return m_parts.toolPicker;
}

QWidget* ImageEditorView::buildHintRow()
{
    auto* hintRow = new QWidget(this);
    auto* row = new QHBoxLayout(hintRow);
    row->setContentsMargins(0, 0, 0, 0);
    m_parts.hint = new QLabel(QString(kHint), hintRow);
    m_parts.hint->setWordWrap(true);
    m_parts.hint->setFont(scaledFont(font(), 0.85));
    m_parts.hint->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(m_parts.hint, 1);
    m_parts.clearCrop = new QPushButton(QStringLiteral("Clear Crop"), hintRow);
    // Its row keeps its height when it goes, so the canvas does not change size under the pointer.
    QSizePolicy keepSpace = m_parts.clearCrop->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    m_parts.clearCrop->setSizePolicy(keepSpace);
    connect(m_parts.clearCrop, &QPushButton::clicked, m_session, &ImageEditorSession::clearCrop);
    row->addWidget(m_parts.clearCrop);
    return hintRow;
}

QWidget* ImageEditorView::buildFooter()
{
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    m_parts.cancel = new QPushButton(QStringLiteral("Cancel"), footer);
    // While enabled, the button takes Esc, so the key asks the session first instead of closing a
    // surrounding dialog directly.
    m_parts.cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(m_parts.cancel, &QPushButton::clicked, m_session, &ImageEditorSession::cancel);
    row->addWidget(m_parts.cancel);
    row->addStretch(1);
    // "&&" shows one ampersand; a single one would mark a mnemonic.
    m_parts.save = new QPushButton(QStringLiteral("Save && Copy"), footer);
    m_parts.save->setDefault(true);
    m_parts.save->setShortcut(QKeySequence(Qt::Key_Return));
    // The keypad's Enter presses it too.
    auto* enter = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    connect(enter, &QShortcut::activated, this, [this] {
        if (m_parts.save->isEnabled())
            m_parts.save->click();
    });
    connect(m_parts.save, &QPushButton::clicked, m_session, &ImageEditorSession::save);
    row->addWidget(m_parts.save);
    return footer;
}

void ImageEditorView::refresh()
{
    // Const access keeps this one-way: a session call that emitted changed from here would enter
    // refresh again.
    const ImageEditorSession& session = *m_session;
    const bool saving = session.saving();
    m_parts.undo->setEnabled(session.canUndo());
    m_parts.redo->setEnabled(session.canRedo());
    // The tools stay off until the file's bytes are in, since the session ignores drags before
    // that.
    m_parts.toolPicker->setEnabled(!saving && session.isLoaded());
    // button() returns null for an unknown id, so each tool the session can hold must be in
    // allImageEditTools. Checking this one unchecks the previous one because the group is
    // exclusive.
    if (QAbstractButton* chosen = m_parts.tools->button(int(session.tool())); !chosen->isChecked())
        chosen->setChecked(true);
    m_parts.text->setVisible(session.tool() == ImageEditTool::text);
    m_parts.text->setEnabled(!saving);
    // setText moves the cursor to the end and drops the field's own undo history. While the user
    // types, the session already holds the same text, so nothing is written and the cursor stays
    // in place.
    if (m_parts.text->text() != session.annotationText())
        m_parts.text->setText(session.annotationText());
    m_parts.clearCrop->setVisible(session.recipe().crop.has_value());
    m_parts.clearCrop->setEnabled(!saving);
    m_parts.error->setVisible(session.error().has_value());
    m_parts.error->setText(session.error().value_or(QString()));
    m_parts.cancel->setEnabled(!saving);
    m_parts.save->setText(saving ? QStringLiteral("Saving\u2026") : QStringLiteral("Save && Copy"));
    m_parts.save->setEnabled(session.canSave());
    // Written only on a difference, so a zoom the canvas has just reported is not sent back to it.
    if (m_parts.canvas->zoom() != session.zoom())
        m_parts.canvas->setZoom(session.zoom());
}

QMessageBox* ImageEditorView::discardAlert() const
{
    return m_discardAlert.alert();
}

void ImageEditorView::showDiscardPrompt()
{
    // Runs for both values of the flag: cancel raises it, while keepEditing and discardEdits lower
    // it and emit again. The answer therefore enters this method a second time from inside the
    // callback.
    m_discardAlert.follow(m_session->discardPrompt(), [this](bool discarding) {
        if (discarding)
            m_session->discardEdits();
        else
            m_session->keepEditing();
    });
}

void ImageEditorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Skipping them avoids loading the file again.
    if (!event->spontaneous())
        m_session->appear();
}

void ImageEditorView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide, as on minimising, leaves the activity held and lets running loads and
    // renders deliver their results.
    if (!event->spontaneous())
        m_session->disappear();
}

} // namespace tessary
