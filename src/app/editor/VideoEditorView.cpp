/*
 * Builds the widgets of the video editor and shows in them the state of a session object, which
 * holds all the editing logic. Button clicks go straight to the session; it answers with a change
 * signal, and one refresh method then sets visibility, enabled states, texts and the current
 * preview page anew from the session. The preview area switches between loading, player, crop
 * frame and empty pages. Showing and hiding the widget starts and stops the session's work, and
 * the discard prompt passes the user's answer back to it.
 */
#include "app/editor/VideoEditorView.h"

#include "app/editor/DiscardEditsAlert.h"
#include "app/editor/VideoCropFrame.h"
#include "app/editor/VideoTrimControls.h"
#include "app/media/MediaBackend.h"
#include "app/media/VideoEditPreview.h"
#include "app/widgets/WidgetStyle.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QStackedLayout>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace tessary {

namespace {

// An equal minimum and maximum of 0 puts a Qt progress bar in its busy state, with no percentage
// to report.
QProgressBar* editorBusyIndicator(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 8);
    return bar;
}

void setEditorIcon(QAbstractButton* button, const char* name)
{
    // An icon theme may lack the name; the button then keeps its text alone.
    const QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
    if (!icon.isNull())
        button->setIcon(icon);
}

// Works on a copy of the given palette, so roles other than these two keep their colours.
QPalette videoAreaPalette(QPalette palette)
{
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    return palette;
}

} // namespace

// The session is a child of this widget and is deleted with it. It must exist before the build
// methods run, because they connect buttons to it and hand it to the crop frame.
VideoEditorView::VideoEditorView(VideoEditorSession::Inputs inputs, ApplicationActivity& activity,
                                 Clock& clock, const MovieEditor& editor, QWidget* parent)
    : QWidget(parent)
    , m_session(new VideoEditorSession(std::move(inputs), activity, clock, editor, this))
    , m_discardAlert(this, {.question = QStringLiteral("Discard unsaved video edits?"),
                            .detail = QStringLiteral("Your original video will be kept."),
                            .objectName = QStringLiteral("discardVideoEditsAlert")})
{
    // Before the video widget below exists.
    chooseMediaBackend();
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);
    stack->addWidget(buildHeader());
    // The stretch of 1 gives spare height to the preview; the other rows have none.
    stack->addWidget(buildPreviewArea(), 1);
    stack->addWidget(buildHintRow());

    m_parts.controlsArea = new QScrollArea(this);
    m_parts.controlsArea->setWidgetResizable(true);
    m_parts.controlsArea->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the width of the controls the same whether or not they fit
    // the fixed height.
    m_parts.controlsArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_parts.controlsArea->setFixedHeight(198);
    // Made without a parent; setWidget below hands it to the scroll area, which then owns it.
    m_parts.controls = new VideoTrimControls(*m_session);
    m_parts.controlsArea->setWidget(m_parts.controls);
    stack->addWidget(m_parts.controlsArea);

    m_parts.message = new QLabel(this);
    m_parts.message->setObjectName(QStringLiteral("editorError"));
    // Messages may contain characters such as angle brackets, which the label's automatic format
    // could take for markup.
    m_parts.message->setTextFormat(Qt::PlainText);
    m_parts.message->setWordWrap(true);
    m_parts.message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_parts.message->setFont(scaledFont(font(), 0.85));
    QPalette red = m_parts.message->palette();
    red.setColor(QPalette::WindowText, QColor(215, 0, 21));
    m_parts.message->setPalette(red);
    stack->addWidget(m_parts.message);

    stack->addWidget(buildFooter());
    setMinimumWidth(520);

    // Possible only after buildPreviewArea has made the video widget. The session passes this sink
    // to each player it creates, so the view need not do it per preview.
    m_session->setVideoSink(m_parts.video->videoSink());
    connect(m_session, &VideoEditorSession::changed, this, &VideoEditorView::refresh);
    connect(m_session, &VideoEditorSession::discardPromptChanged, this, &VideoEditorView::showDiscardPrompt);
    // Shows the starting state, since no signal has been sent yet. It touches nearly every part,
    // so it must follow all the build steps.
    refresh();
}

VideoEditorView::~VideoEditorView() = default;

QWidget* VideoEditorView::buildHeader()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    m_parts.title = new QLabel(QStringLiteral("Edit video"), header);
    m_parts.title->setFont(scaledFont(font(), 1.1, true));
    row->addWidget(m_parts.title);
    row->addStretch(1);

    // Groups the bar and its text in one widget, so refresh can show or hide them together.
    m_parts.savingIndicator = new QWidget(header);
    auto* saving = new QHBoxLayout(m_parts.savingIndicator);
    saving->setContentsMargins(0, 0, 0, 0);
    saving->addWidget(editorBusyIndicator(m_parts.savingIndicator));
    auto* savingText = new QLabel(QStringLiteral("Saving new version\u2026"), m_parts.savingIndicator);
    savingText->setFont(scaledFont(font(), 0.85));
    saving->addWidget(savingText);
    row->addWidget(m_parts.savingIndicator);

    m_parts.cropFrame = new QPushButton(QStringLiteral("Crop Frame"), header);
    // In a dialog push buttons become automatic defaults and would take over the Return key on
    // focus; turning this off leaves it to the save button.
    m_parts.cropFrame->setAutoDefault(false);
    setEditorIcon(m_parts.cropFrame, "transform-crop");
    connect(m_parts.cropFrame, &QPushButton::clicked, m_session, &VideoEditorSession::showCropFrame);
    row->addWidget(m_parts.cropFrame);

    m_parts.resetAll = new QPushButton(QStringLiteral("Reset All"), header);
    m_parts.resetAll->setAutoDefault(false);
    connect(m_parts.resetAll, &QPushButton::clicked, m_session, &VideoEditorSession::resetAll);
    row->addWidget(m_parts.resetAll);
    return header;
}

QWidget* VideoEditorView::buildPreviewArea()
{
    m_parts.previewArea = new QWidget(this);
    m_parts.previewArea->setMinimumHeight(120);
    // A plain child widget does not paint its own background by default, so without this the black
    // of the palette would not appear.
    m_parts.previewArea->setAutoFillBackground(true);
    m_parts.previewArea->setPalette(videoAreaPalette(m_parts.previewArea->palette()));
    m_previewPages = new QStackedLayout(m_parts.previewArea);
    m_previewPages->setContentsMargins(0, 0, 0, 0);

    m_parts.loadingPage = new QWidget(m_parts.previewArea);
    auto* loading = new QVBoxLayout(m_parts.loadingPage);
    loading->addStretch(1);
    QProgressBar* spinner = editorBusyIndicator(m_parts.loadingPage);
    loading->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* loadingText = new QLabel(QStringLiteral("Loading video\u2026"), m_parts.loadingPage);
    // The label gets the same palette so that its text is white on the black area.
    loadingText->setPalette(videoAreaPalette(loadingText->palette()));
    loading->addWidget(loadingText, 0, Qt::AlignHCenter);
    loading->addStretch(1);
    m_previewPages->addWidget(m_parts.loadingPage);

    m_parts.playerPage = new QWidget(m_parts.previewArea);
    auto* player = new QVBoxLayout(m_parts.playerPage);
    player->setContentsMargins(0, 0, 0, 0);
    player->setSpacing(0);
    m_parts.video = new QVideoWidget(m_parts.playerPage);
    player->addWidget(m_parts.video, 1);
    // Has no text or icon yet; refresh sets both the icon and the accessible name once a player
    // exists.
    m_parts.playPause = new QToolButton(m_parts.playerPage);
    m_parts.playPause->setAutoRaise(true);
    m_parts.playPause->setPalette(videoAreaPalette(m_parts.playPause->palette()));
    connect(m_parts.playPause, &QToolButton::clicked, m_session, &VideoEditorSession::togglePlayback);
    player->addWidget(m_parts.playPause, 0, Qt::AlignHCenter);
    m_previewPages->addWidget(m_parts.playerPage);

    m_parts.cropFrameView = new VideoCropFrame(*m_session, m_parts.previewArea);
    m_previewPages->addWidget(m_parts.cropFrameView);

    // Shown when loading has ended with neither a player nor a still frame, for instance when the
    // recording has no file.
    m_emptyPage = new QWidget(m_parts.previewArea);
    m_previewPages->addWidget(m_emptyPage);
    // Rounded corners, kept as the area is resized.
    m_parts.previewArea->installEventFilter(this);
    return m_parts.previewArea;
}

QWidget* VideoEditorView::buildHintRow()
{
    auto* hintRow = new QWidget(this);
    auto* row = new QHBoxLayout(hintRow);
    row->setContentsMargins(0, 0, 0, 0);
    // This is the text for editing; refresh swaps it for another while a player exists.
    m_parts.hint = new QLabel(kHint.toString(), hintRow);
    m_parts.hint->setWordWrap(true);
    m_parts.hint->setFont(scaledFont(font(), 0.85));
    m_parts.hint->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(m_parts.hint, 1);
    m_parts.clearCrop = new QPushButton(QStringLiteral("Clear Crop"), hintRow);
    m_parts.clearCrop->setAutoDefault(false);
    // Its row keeps its height when it goes, so the frame does not change size under the pointer.
    QSizePolicy keepSpace = m_parts.clearCrop->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    m_parts.clearCrop->setSizePolicy(keepSpace);
    connect(m_parts.clearCrop, &QPushButton::clicked, m_session, &VideoEditorSession::clearCrop);
    row->addWidget(m_parts.clearCrop);
    return hintRow;
}

QWidget* VideoEditorView::buildFooter()
{
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    m_parts.cancel = new QPushButton(QStringLiteral("Cancel"), footer);
    m_parts.cancel->setAutoDefault(false);
    // A button's shortcut does not fire while the button is disabled, so Escape does nothing
    // during a save or a preview build.
    m_parts.cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(m_parts.cancel, &QPushButton::clicked, m_session, &VideoEditorSession::cancel);
    row->addWidget(m_parts.cancel);
    auto* kept = new QLabel(QStringLiteral("Original video is always kept."), footer);
    kept->setFont(scaledFont(font(), 0.85));
    kept->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(kept);
    row->addStretch(1);
    m_parts.preview = new QPushButton(QStringLiteral("Preview Edits"), footer);
    m_parts.preview->setAutoDefault(false);
    setEditorIcon(m_parts.preview, "media-playback-start");
    connect(m_parts.preview, &QPushButton::clicked, m_session, &VideoEditorSession::startPreview);
    row->addWidget(m_parts.preview);
    m_parts.save = new QPushButton(QStringLiteral("Save New Version"), footer);
    m_parts.save->setDefault(true);
    m_parts.save->setShortcut(QKeySequence(Qt::Key_Return));
    // The keypad's Enter presses it too.
    auto* enter = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    // This shortcut belongs to the view, not to the button, so it also fires while saving is not
    // possible; hence the test of the button's state.
    connect(enter, &QShortcut::activated, this, [this] {
        if (m_parts.save->isEnabled())
            m_parts.save->click();
    });
    connect(m_parts.save, &QPushButton::clicked, m_session, &VideoEditorSession::save);
    row->addWidget(m_parts.save);
    return footer;
}

// Sets everything from the session each time and keeps no state of its own, so the order of
// signals does not matter. A new session state that affects the widgets has to be read here.
void VideoEditorView::refresh()
{
    const VideoEditorSession& session = *m_session;
    // Means that a player exists, even when it is paused; whether it runs is asked separately
    // below.
    const bool playing = session.player() != nullptr;
    m_parts.savingIndicator->setVisible(session.saving());
    m_parts.cropFrame->setVisible(playing);
    m_parts.cropFrame->setEnabled(session.canUseCropButtons());
    m_parts.resetAll->setEnabled(session.canResetAll());

    // The first match wins: loading, then a player, then the still frame with its crop. A player
    // hides the still frame, and dropping the player brings it back.
    QWidget* page = m_emptyPage;
    if (session.loading())
        page = m_parts.loadingPage;
    else if (playing)
        page = m_parts.playerPage;
    else if (session.poster())
        page = m_parts.cropFrameView;
    m_previewPages->setCurrentWidget(page);
    if (playing) {
        const bool running = session.player()->isPlaying();
        // The icon shows what a click will do, not the current state. The button has no text, so
        // the accessible name tells screen readers the same.
        m_parts.playPause->setIcon(
            style()->standardIcon(running ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
        m_parts.playPause->setAccessibleName(running ? QStringLiteral("Pause") : QStringLiteral("Play"));
    }

    m_parts.hint->setText(playing ? kPlayingHint.toString() : kHint.toString());
    // Follows the recipe's crop, not the live drag, so the button appears only once a crop has
    // been stored.
    m_parts.clearCrop->setVisible(session.recipe().crop.has_value());
    m_parts.clearCrop->setEnabled(session.canUseCropButtons());
    // Disabling the container disables all the trim controls inside it during loading, saving and
    // a preview build.
    m_parts.controls->setEnabled(session.controlsEnabled());

    const std::optional<QString> message = session.message();
    // A hidden label takes no room in the layout, so without a message the preview gets that
    // height.
    m_parts.message->setVisible(message.has_value());
    m_parts.message->setText(message.value_or(QString()));

    m_parts.cancel->setEnabled(session.canCancel());
    // The text changes while the build runs, and the button is disabled for the same time because
    // canPreview is then false.
    m_parts.preview->setText(session.previewing() ? QStringLiteral("Preparing\u2026")
                                                  : QStringLiteral("Preview Edits"));
    m_parts.preview->setEnabled(session.canPreview());
    m_parts.save->setText(session.saving() ? QStringLiteral("Saving\u2026")
                                           : QStringLiteral("Save New Version"));
    m_parts.save->setEnabled(session.canSave());
}

QMessageBox* VideoEditorView::discardAlert() const
{
    return m_discardAlert.alert();
}

void VideoEditorView::showDiscardPrompt()
{
    // Runs for both values of the flag. Either answer goes to the session, which clears the flag
    // and signals again, so this is called once more with false.
    m_discardAlert.follow(m_session->discardPrompt(), [this](bool discarding) {
        if (discarding)
            m_session->discardEdits();
        else
            m_session->keepEditing();
    });
}

bool VideoEditorView::eventFilter(QObject* watched, QEvent* event)
{
    // The filter is installed on the preview area alone, but the check also keeps other watched
    // objects out.
    if (watched == m_parts.previewArea && event->type() == QEvent::Resize) {
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(m_parts.previewArea->rect()), 8, 8);
        // The mask cuts the corners, with a radius of 8, from the area and the pages inside it. It
        // has a fixed size and must be made again at each resize.
        m_parts.previewArea->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    }
    // The event is passed on, so the area still handles its own resize and lays out its pages.
    return QWidget::eventFilter(watched, event);
}

void VideoEditorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, as when a minimized window is restored. The
    // editor had not been left then, so the session is not told.
    if (!event->spontaneous())
        m_session->appear();
}

void VideoEditorView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Mirrors showEvent: minimizing the window neither pauses the preview nor drops a load, while
    // hiding the widget from the program does both.
    if (!event->spontaneous())
        m_session->disappear();
}

} // namespace tessary
