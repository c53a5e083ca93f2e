#pragma once

#include <QAction>
#include <QLatin1StringView>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>

namespace tessary {

// The tray icon and its menu, the application's one permanent surface: a left click is reported as
// clicked, a right click opens the menu, whose rows are enabled afresh each time it opens.
class StatusItem : public QObject {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kToolTip{
        "Open library. Right-click for capture and recording options."};
    static constexpr QLatin1StringView kRecordingToolTip{
        "Click to stop and save recording. Right-click for more options."};

    // A row's action (none while its operation does not exist yet: the row stays disabled) and when it
    // is enabled (always when none). No row is enabled while a quit is under way.
    struct Row {
        std::function<void()> action{};
        std::function<bool()> enabled{};
    };
    // The rows in the menu's order.
    struct Rows {
        Row captureRegion{};
        Row captureWindow{};
        Row captureDisplay{};
        Row captureProtectedRegion{};
        Row captureProtectedDisplay{};
        Row lockProtected{};
        Row recordRegion{};
        Row recordWindow{};
        Row recordDisplay{};
        Row stopRecording{};
        Row importFromClipboard{};
        Row importImages{};
        Row openLibrary{};
        Row openSettings{};
        Row checkForUpdates{};
        Row quit{};
    };

    StatusItem(Rows rows, std::function<bool()> quitting, QObject* parent = nullptr);
    ~StatusItem() override;

    void show();
    QSystemTrayIcon& icon() { return m_icon; }
    QMenu& menu() { return m_menu; }
    // The update row, whose title follows the update controller.
    QAction* updateRow() const { return m_updateRow; }
    // Enables each row by its rule; runs as the menu opens.
    void validate();
    // The recorder's phase on the icon: a red record mark in any phase but "idle", and while recording
    // the tooltip that says a click stops it. A tray icon has no title, so the elapsed time stays in the
    // library's banner.
    void showRecording(const QString& phase);
    // The red record mark.
    static QIcon recordingImage();

    // A monochrome viewfinder for a panel of that colour: light on a dark panel, dark on a light one,
    // with a thin rim of the other tone so that it stays visible on a panel that differs from the guess.
    static QIcon idleImage(const QColor& panel);
    // The panel colour the desktop's palette suggests: its window colour.
    static QColor panelColour();

signals:
    // A left click on the icon.
    void clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* addRow(const QString& title, Row row);

    std::function<bool()> m_quitting;
    QMenu m_menu;
    QSystemTrayIcon m_icon;
    QList<std::pair<QAction*, Row>> m_rows;
    QAction* m_updateRow = nullptr;
};

} // namespace tessary
