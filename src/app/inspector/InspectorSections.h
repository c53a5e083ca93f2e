#pragma once

#include "app/model/LibraryItem.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace tessary {

class InspectorActionButton;
class InspectorDisclosure;
class InspectorIconButton;

// The contents of the inspector's sections. Each shows what it is given and reports the user's actions
// through signals; none keeps library data.

// Where a web capture came from: the page's host as a link (web addresses only), and a copy button.
class SourceLinkRow : public QWidget {
    Q_OBJECT

public:
    explicit SourceLinkRow(const LibraryItem& item, QWidget* parent = nullptr);

    // Underlined in the accent colour and clickable only for an address that may be opened.
    QLabel* link() const { return m_link; }
    bool isLink() const { return m_isLink; }
    InspectorIconButton* copyButton() const { return m_copy; }

signals:
    // The stored address, as the capture holds it.
    void copyRequested(const QString& address);

private:
    QLabel* m_link;
    InspectorIconButton* m_copy;
    bool m_isLink = false;
};

// The "Category" picker row: the nine category titles, none selected for a category not among them.
class CategoryRow : public QWidget {
    Q_OBJECT

public:
    explicit CategoryRow(QWidget* parent = nullptr);

    void showCategory(const QString& category);
    QComboBox* picker() const { return m_picker; }

signals:
    // The user chose a category; showCategory does not announce.
    void categoryPicked(const QString& category);

private:
    QComboBox* m_picker;
    bool m_showing = false;
};

// The recognised text in a disclosure group: the text or the recognition state, "Copy text" and the
// state line when there is text, and "Retry Local OCR" after a failure.
class RecognisedTextSection : public QWidget {
    Q_OBJECT

public:
    explicit RecognisedTextSection(bool expanded, QWidget* parent = nullptr);

    void showItem(const LibraryItem& item);

    InspectorDisclosure* disclosure() const { return m_disclosure; }
    QLabel* mainText() const { return m_main; }
    QPushButton* copyButton() const { return m_copy; }
    QLabel* statusLine() const { return m_status; }
    InspectorActionButton* retryButton() const { return m_retry; }

signals:
    void expandedChanged(bool expanded);
    void copyTextRequested(const QString& text);
    void retryRequested();

private:
    InspectorDisclosure* m_disclosure;
    QLabel* m_main;
    QPushButton* m_copy;
    QLabel* m_status;
    InspectorActionButton* m_retry;
    QString m_text;
};

// A recording's details: duration, system audio, microphone, an interruption and the note that
// recordings stay out of recognition and AI.
class RecordingDetails : public QWidget {
    Q_OBJECT

public:
    explicit RecordingDetails(const LibraryItem& item, QWidget* parent = nullptr);

    // The value shown beside a row's label.
    QString value(const QString& label) const;
    // Nothing when the recording was not interrupted.
    QLabel* interruption() const { return m_interruption; }

private:
    QList<std::pair<QString, QLabel*>> m_values;
    QLabel* m_interruption = nullptr;
};

} // namespace tessary
