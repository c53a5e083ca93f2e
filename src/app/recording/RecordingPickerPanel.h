#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QListWidget;
class QPushButton;

namespace tessary {

// The recording picker's window: a list of windows or displays, "Cancel" (Escape) and "Choose" (Return),
// which stays disabled until the user selects a row. Every way out, the close button included, goes
// through finish once.
class RecordingPickerPanel : public QDialog {
    Q_OBJECT

public:
    struct Row {
        QString title;
        QString detail;
    };
    // The chosen row, or nothing.
    using Finish = std::function<void(std::optional<qsizetype>)>;

    static constexpr QLatin1StringView kWindowPanelTitle{"Record a window"};
    static constexpr QLatin1StringView kDisplayPanelTitle{"Record a display"};
    static constexpr QLatin1StringView kWindowHeading{"Choose a window to record"};
    static constexpr QLatin1StringView kDisplayHeading{"Choose a display to record"};
    static constexpr QLatin1StringView kCancel{"Cancel"};
    static constexpr QLatin1StringView kChoose{"Choose"};

    RecordingPickerPanel(bool windows, QList<Row> rows, Finish finish);

    QListWidget* list() const { return m_list; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* chooseButton() const { return m_choose; }
    // The texts of each row, title first.
    QStringList rowTexts(qsizetype row) const;

    void accept() override;
    void reject() override;

private:
    void answer(std::optional<qsizetype> row);

    Finish m_finish;
    QListWidget* m_list;
    QPushButton* m_cancel;
    QPushButton* m_choose;
};

} // namespace tessary
