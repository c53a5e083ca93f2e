#pragma once

#include "app/model/LibraryItem.h"
#include "app/model/LibraryViewParts.h"
#include "app/viewer/ViewerNavigation.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

class QPushButton;
class QToolButton;

namespace tessary {

class Clipboard;
class ScreenshotInspectorView;

// The full-size viewer: one capture at a time from the list the library showed when it was opened,
// browsed with the previous and next buttons and the arrow keys without wrapping, with a toolbar, the
// capture's details beside it and a status row below. It keeps no library data: what it shows is read
// from the catalog, and every change goes through the library's parts. It asks to be closed by Close, Esc, or
// when the capture it shows goes to the Trash.
class ScreenshotViewerView : public QWidget {
    Q_OBJECT

public:
    // What fills the media pane.
    enum class Pane { unavailable, image, recording, recordingUnavailable, editor };

    // Makes the editor shown in place of the media for a capture, or nothing when it has none: finish
    // ends editing, saved runs after a successful save, before finish.
    using EditorFactory = std::function<QWidget*(const LibraryItem& item, std::function<void()> finish,
                                                 std::function<void()> saved)>;

    ScreenshotViewerView(LibraryViewParts library, Clipboard& clipboard, const QString& startID,
                         const QList<QString>& ids, QWidget* parent = nullptr);
    ~ScreenshotViewerView() override;

    // Moves to the previous (−1) or next (+1) available capture; answers whether it moved.
    bool navigate(int offset);

    const ViewerNavigation& navigation() const { return m_navigation; }
    const QString& currentID() const { return m_navigation.currentID(); }
    bool showsDetails() const { return m_showDetails; }
    void setShowsDetails(bool show);
    std::optional<qreal> zoom() const { return m_zoom; }

    // The viewer has gone: the library selects the capture shown last, and closed reports it. Once.
    void finish();

    // Who makes the editors; without one nothing can be edited.
    void setEditors(EditorFactory editors);
    // Edits the capture in place of the media; samples, trashed captures and captures without an editor
    // are refused. startEditing skips those checks, for a viewer opened to edit.
    void beginEditing(const LibraryItem& item);
    void startEditing(const LibraryItem& item);
    void endEditing();
    const std::optional<LibraryItem>& editingItem() const { return m_editingItem; }
    // The outcome of the last save, shown until the next move or edit.
    const std::optional<QString>& savedMessage() const { return m_savedMessage; }
    // Whether the sheet may be closed by its own means (Esc, the window's close).
    bool dismissAllowed() const { return !m_editingItem.has_value(); }

    struct Parts {
        QToolButton* close = nullptr;
        QLabel* title = nullptr;
        QLabel* detail = nullptr;
        QToolButton* previous = nullptr;
        QLabel* position = nullptr;
        QToolButton* next = nullptr;
        QToolButton* favorite = nullptr;
        QPushButton* edit = nullptr;
        // Takes the place of the browsing controls while editing.
        QLabel* editing = nullptr;
        QToolButton* details = nullptr;
        // Focusable holder of the media, whichever it is.
        QWidget* mediaPane = nullptr;
        // The current content of the media pane.
        QWidget* media = nullptr;
        ScreenshotInspectorView* inspector = nullptr;
        QLabel* statusLeft = nullptr;
        QLabel* statusRight = nullptr;
    };
    const Parts& parts() const { return m_parts; }
    Pane pane() const { return m_pane; }
    // The "Tessary" alert of the model's error while one is shown.
    QMessageBox* alert() const { return m_alert; }

signals:
    void closeRequested();
    void closed(const QString& lastShown);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildToolbar();
    QWidget* buildStatusRow();
    void modelChanged();
    void refreshAvailable();
    // Shows the current capture as the model holds it now; media of another capture starts afresh.
    void showCurrent(bool newCapture);
    void showMedia(const std::optional<LibraryItem>& item, bool newCapture);
    void showToolbar(const std::optional<LibraryItem>& item);
    void showStatus(const std::optional<LibraryItem>& item);
    void toggleFavorite();
    void showError();
    bool canEdit(const LibraryItem& item) const;

    LibraryViewParts m_library;
    ViewerNavigation m_navigation;
    qint64 m_navigationGeneration = -1;
    bool m_showDetails = true;
    std::optional<qreal> m_zoom;
    // Whether the capture shown was in the Trash when last seen: only a move into it closes the viewer.
    bool m_currentTrashed = false;
    bool m_closing = false;
    bool m_finished = false;
    bool m_shownOnce = false;
    Pane m_pane = Pane::unavailable;
    Parts m_parts;
    QWidget* m_detailsDivider = nullptr;
    QWidget* m_browsingControls = nullptr;
    QPointer<QMessageBox> m_alert;
    EditorFactory m_editors;
    std::optional<LibraryItem> m_editingItem;
    std::optional<QString> m_savedMessage;
};

// Opens the viewer on the capture startID in a resizable sheet over parent, browsing ids (the captures
// the library lists now). The sheet deletes itself when it closes; the view's closed signal reports the
// capture shown last, which the viewer has made the model's selection by then.
ScreenshotViewerView* openScreenshotViewer(LibraryViewParts library, Clipboard& clipboard,
                                           const QList<QString>& ids, const QString& startID, QWidget* parent,
                                           ScreenshotViewerView::EditorFactory editors = {},
                                           bool startsEditing = false);

} // namespace tessary
