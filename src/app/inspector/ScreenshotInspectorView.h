#pragma once

#include "app/model/LibraryItem.h"
#include "app/model/LibraryViewParts.h"

#include <QScrollArea>
#include <QString>

#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QVBoxLayout;

namespace tessary {

class CaptureNotesEditor;
class CaptureSourceDetails;
class CategoryRow;
class Clipboard;
class InspectorHeader;
class InspectorSection;
class RecognisedTextSection;
class RecordingDetails;
class SourceLinkRow;
class TagsEditor;

// The details column of one capture: its kind, favourite state, title, date, preview, actions, the
// sections (source, organisation, notes, AI description, recognised text or recording details) and a
// footer with its size and where it lives. It keeps no library data: every field is read from the
// model's current copy of the shown capture (the caller's copy when the model no longer holds it), and
// every change goes through the model.
class ScreenshotInspectorView : public QScrollArea {
    Q_OBJECT

public:
    struct Options {
        bool showsPreview = false;
        // The owner opens captures in the full-size viewer (openRequested); otherwise the preview is
        // not a button.
        bool opens = false;
        // The owner opens captures in their editor (editRequested); otherwise the edit entry is
        // unavailable.
        bool edits = false;
    };

    ScreenshotInspectorView(LibraryViewParts library, Clipboard& clipboard, Options options,
                            QWidget* parent = nullptr);
    ~ScreenshotInspectorView() override;

    // Shows a capture, or the placeholder for none. Another capture (by id) starts with fresh editors and
    // no copy outcome in the footer.
    void setItem(std::optional<LibraryItem> item);
    const std::optional<LibraryItem>& item() const { return m_item; }
    // As setItem, but another capture's details are built over the next turns of the event loop, a part
    // per turn, so that no turn holds the main thread for the whole build (the first build in a process
    // also loads every font it shows). What is shown stays, item() included, until the new details are
    // complete and take its place at once. A later call, or setItem, replaces a build under way.
    void setItemInStages(std::optional<LibraryItem> item);
    // The capture whose details are being built, else the one shown.
    std::optional<QString> upcomingID() const;
    bool building() const { return m_build != nullptr; }

    bool textExpanded() const { return m_textExpanded; }
    // The outcome of the last copy made here, shown in the footer until another copy or another capture.
    const std::optional<QString>& copyFeedback() const { return m_copyFeedback; }
    // Puts the text on the clipboard and reports the outcome in the footer and the status line.
    void copyText(const QString& text, const QString& successMessage);

    // The parts on show; nothing for a part the current capture does not have.
    struct Parts {
        QWidget* placeholder = nullptr;
        InspectorHeader* header = nullptr;
        // The picture under the date: a player, a thumbnail, or a button holding the thumbnail.
        QWidget* preview = nullptr;
        QList<InspectorSection*> sections{};
        CaptureSourceDetails* sourceDetails = nullptr;
        SourceLinkRow* sourceLink = nullptr;
        CategoryRow* category = nullptr;
        TagsEditor* tags = nullptr;
        CaptureNotesEditor* notes = nullptr;
        QWidget* aiPlace = nullptr;
        RecognisedTextSection* recognisedText = nullptr;
        RecordingDetails* recording = nullptr;
        QLabel* footerSize = nullptr;
        QLabel* footerLocation = nullptr;
    };
    const Parts& parts() const { return m_parts; }
    // The section with that title; nothing when it is not shown.
    InspectorSection* section(const QString& title) const;

signals:
    void openRequested(const tessary::LibraryItem& item);
    void editRequested(const tessary::LibraryItem& item);

private:
    // The model's current copy of the shown capture, else the caller's.
    LibraryItem current() const;
    void rebuild();
    void refresh();
    void showFooter();
    void fillMenu(QMenu& menu);
    QWidget* buildPreview(const LibraryItem& item);
    enum class CopyAction { image, file };
    // Copies the shown capture through the model; its outcome lands in the footer unless another copy
    // or another capture came first.
    void copyCapture(CopyAction action);
    void setCopyFeedback(std::optional<QString> feedback);
    // The details of item in three parts: the preview, the header, then the sections and the footer.
    // shown is the caller's copy of the capture, the one the editors change.
    QWidget* beginContent(const LibraryItem& item, Parts& parts, QVBoxLayout*& stack);
    void addHeader(const LibraryItem& item, const LibraryItem& shown, Parts& parts, QVBoxLayout& stack);
    void endContent(const LibraryItem& item, const LibraryItem& shown, Parts& parts, QVBoxLayout& stack);
    InspectorSection* addSection(Parts& parts, QLayout& layout, std::optional<QString> title,
                                 QWidget* content);
    // Puts new details in place of the shown ones.
    void replaceContent(QWidget* content, Parts parts);
    struct Build;
    void scheduleBuildStage();
    void runBuildStage(quint64 generation);
    void dropBuild();

    LibraryViewParts m_library;
    Clipboard& m_clipboard;
    Options m_options;
    std::optional<LibraryItem> m_item;
    bool m_textExpanded = true;
    std::optional<QString> m_copyFeedback;
    quint64 m_copySerial = 0;
    Parts m_parts;
    std::unique_ptr<Build> m_build;
    // Moves whenever a build is replaced or ends, so a stage scheduled for it does nothing.
    quint64 m_buildGeneration = 0;
};

} // namespace tessary
