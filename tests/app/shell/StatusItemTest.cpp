/*
 * Checks the tray icon and its menu: what clicks do, which rows are enabled, and how the picture
 * and tooltip change. The fixture builds a StatusItem whose rows append their titles to a list and
 * whose enabling conditions read plain flags, so a test flips a flag, has the menu refresh, and
 * compares titles. One test uses a real tray host and real mouse clicks through xdotool; the
 * others call the item or emit its menu's signal directly. The icon tests render icons to small
 * images and compare pixels or contrast.
 */
#include "app/shell/StatusItem.h"

#include "support/EventLoop.h"
#include "support/QtPrinting.h"
#include "support/XServer.h"

#include <QApplication>
#include <QPainter>
#include <QProcess>
#include <gtest/gtest.h>

#include <cmath>

namespace tessary {
namespace {

// The expected menu from top to bottom. makeItem picks titles by index, so a row inserted here
// shifts the indexes after it; the separator holds index 15, which makeItem skips.
const QStringList kTitles = {
    QStringLiteral("Capture Region…"),
    QStringLiteral("Capture Window…"),
    QStringLiteral("Capture Display"),
    QStringLiteral("Capture Protected Region…"),
    QStringLiteral("Capture Protected Display…"),
    QStringLiteral("Lock Protected"),
    QStringLiteral("Record Region…"),
    QStringLiteral("Record Window…"),
    QStringLiteral("Record Display…"),
    QStringLiteral("Stop Recording"),
    QStringLiteral("Import from Clipboard"),
    QStringLiteral("Import Images…"),
    QStringLiteral("Open Library"),
    QStringLiteral("Settings…"),
    QStringLiteral("Check for Updates…"),
    QString(), // the separator
    QStringLiteral("Quit Tessary"),
};

// Every row counts its runs under its title; Stop Recording follows a recording flag, the capture rows a
// blocked flag; Import Images has no operation.
class StatusItemTest : public ::testing::Test {
protected:
    // The title is captured by value because the action runs long after this call. Without a
    // condition the function stays empty, and such a row is expected to be enabled unless a quit
    // is under way.
    StatusItem::Row row(const QString& title, std::function<bool()> enabled = {})
    {
        return {.action = [this, title] { runs.append(title); }, .enabled = std::move(enabled)};
    }

    std::unique_ptr<StatusItem> makeItem()
    {
        // Reads the flag when called, so a test can change blocked after the item has been built.
        const auto captureAllowed = [this] { return !blocked; };
        StatusItem::Rows rows{
            .captureRegion = row(kTitles[0], captureAllowed),
            .captureWindow = row(kTitles[1], captureAllowed),
            .captureDisplay = row(kTitles[2], captureAllowed),
            .captureProtectedRegion = row(kTitles[3], captureAllowed),
            .captureProtectedDisplay = row(kTitles[4], captureAllowed),
            .lockProtected = row(kTitles[5]),
            .recordRegion = row(kTitles[6], captureAllowed),
            .recordWindow = row(kTitles[7], captureAllowed),
            .recordDisplay = row(kTitles[8], captureAllowed),
            .stopRecording = row(kTitles[9], [this] { return recording; }),
            .importFromClipboard = row(kTitles[10], captureAllowed),
            .importImages = {},
            .openLibrary = row(kTitles[12]),
            .openSettings = row(kTitles[13]),
            .checkForUpdates = row(kTitles[14]),
            .quit = row(kTitles[16]),
        };
        auto item = std::make_unique<StatusItem>(std::move(rows), [this] { return quitting; });
        QObject::connect(item.get(), &StatusItem::clicked, [this] { ++clicks; });
        return item;
    }

    // A separator becomes an empty string, matching its place in kTitles, so one comparison covers
    // titles, order and separator.
    static QStringList titles(const QMenu& menu)
    {
        QStringList result;
        for (const QAction* action : menu.actions())
            result.append(action->isSeparator() ? QString() : action->text());
        return result;
    }

    // Separators are left out explicitly, since Qt reports them as enabled actions too.
    static QStringList enabledTitles(const QMenu& menu)
    {
        QStringList result;
        for (const QAction* action : menu.actions()) {
            if (!action->isSeparator() && action->isEnabled())
                result.append(action->text());
        }
        return result;
    }

    // Gives null when no row has the title; the callers use the result at once, so they must ask
    // for a title that is in the menu.
    static QAction* action(const QMenu& menu, const QString& title)
    {
        for (QAction* action : menu.actions()) {
            if (action->text() == title)
                return action;
        }
        return nullptr;
    }

    // Blocks until the tool has exited, and Qt handles no events of this process meanwhile. The
    // effect of a click therefore has to be awaited with waitUntil afterwards.
    static void xdotool(const QStringList& arguments)
    {
        QProcess tool;
        tool.setProcessEnvironment(test::XServer::shared()->processEnvironment());
        tool.start(QStringLiteral("xdotool"), arguments);
        ASSERT_TRUE(tool.waitForFinished());
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }

    // Clicks the screen point with the mouse button (1 left, 3 right).
    static void click(const QPoint& point, int button)
    {
        xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                 QStringLiteral("click"), QString::number(button)});
    }

    bool blocked = false;
    bool recording = false;
    bool quitting = false;
    int clicks = 0;
    QStringList runs;
};

TEST_F(StatusItemTest, UnderATrayTheIconOpensTheLibraryAndItsMenuWithTheRowsInOrder)
{
    // Declared before the item, so the tray outlives the icon embedded in it.
    const test::TrayHost tray(*test::XServer::shared());
    ASSERT_TRUE(test::waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    const auto item = makeItem();
    item->show();
    EXPECT_EQ(item->icon().toolTip(),
              QStringLiteral("Open library. Right-click for capture and recording options."));
    EXPECT_FALSE(item->icon().icon().isNull());
    // The tray has embedded the icon once it has a place on the screen.
    ASSERT_TRUE(test::waitUntil([&] { return !item->icon().geometry().isEmpty(); }));
    // Used for every later click on the icon. Qt's coordinates go to xdotool as screen pixels,
    // which holds at a scale factor of one.
    const QPoint centre = item->icon().geometry().center();

    click(centre, 1);
    ASSERT_TRUE(test::waitUntil([&] { return clicks == 1; })) << "a left click runs the click action";
    EXPECT_FALSE(item->menu().isVisible());

    // Idle: Stop Recording is disabled, and so is the row without an operation.
    click(centre, 3);
    ASSERT_TRUE(test::waitUntil([&] { return item->menu().isVisible(); })) << "a right click opens the menu";
    EXPECT_EQ(titles(item->menu()), kTitles);
    // Derived from the full list: 17 entries less the separator, Stop Recording and Import Images
    // leave 14 enabled rows.
    QStringList expected = kTitles;
    expected.removeAll(QString());
    expected.removeAll(QStringLiteral("Stop Recording"));
    expected.removeAll(QStringLiteral("Import Images…"));
    EXPECT_EQ(enabledTitles(item->menu()), expected);
    EXPECT_EQ(action(item->menu(), QStringLiteral("Quit Tessary"))->shortcut(),
              QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_EQ(clicks, 1) << "the right click does not open the library";

    // Choosing a row runs its action and closes the menu.
    QMenu& menu = item->menu();
    // actionGeometry is relative to the menu, so the row's centre is mapped to the screen before
    // the click.
    click(menu.mapToGlobal(menu.actionGeometry(action(menu, QStringLiteral("Open Library"))).center()), 1);
    ASSERT_TRUE(test::waitUntil([&] { return !runs.isEmpty() && !menu.isVisible(); }));
    EXPECT_EQ(runs, QStringList{QStringLiteral("Open Library")});

    // The rows are checked again as the menu opens.
    recording = true;
    blocked = true;
    click(centre, 3);
    ASSERT_TRUE(test::waitUntil([&] { return item->menu().isVisible(); }));
    // Five rows have no condition of their own and stay enabled; Stop Recording joins them through
    // its flag, while the rows tied to blocked drop out.
    EXPECT_EQ(enabledTitles(item->menu()),
              (QStringList{QStringLiteral("Lock Protected"), QStringLiteral("Stop Recording"),
                           QStringLiteral("Open Library"), QStringLiteral("Settings…"),
                           QStringLiteral("Check for Updates…"), QStringLiteral("Quit Tessary")}));
    item->menu().close();
}

TEST_F(StatusItemTest, EveryRowIsDisabledWhileAQuitIsUnderWay)
{
    const auto item = makeItem();
    quitting = true;
    // Sends the signal an opening menu sends, so the rows are refreshed without a tray or a
    // visible menu.
    emit item->menu().aboutToShow();
    EXPECT_TRUE(enabledTitles(item->menu()).isEmpty());
    // The second refresh shows that the disabling is worked out anew each time and does not stick.
    quitting = false;
    emit item->menu().aboutToShow();
    EXPECT_TRUE(enabledTitles(item->menu()).contains(QStringLiteral("Quit Tessary")));
}

// Relative luminance of an sRGB colour, for contrast ratios.
double luminance(const QColor& colour)
{
    // Undoes the sRGB transfer curve: linear near black, a power curve above. For 0xec, 236 / 255
    // is about 0.925 and comes out near 0.839.
    const auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so black gives 0, white gives 1, and a grey gives its channel's
    // value.
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

double contrastRatio(const QColor& a, const QColor& b)
{
    // Taking the larger value on top makes the argument order irrelevant. The result runs from 1
    // for equal colours to 1.05 / 0.05 = 21 for black and white; the dark and light panels used
    // below are about 13.1 apart.
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How far the icon, drawn over a panel of that colour, stands out from it at its strongest.
double strongestContrast(const QIcon& icon, const QColor& panel)
{
    // The format has no alpha, so translucent icon pixels are blended with the panel and measured
    // as they would be seen.
    QImage shown(22, 22, QImage::Format_RGB32);
    shown.fill(panel);
    QPainter painter(&shown);
    icon.paint(&painter, shown.rect());
    painter.end();
    // 1 is the lowest possible ratio and the answer for an icon that paints nothing visible. A
    // single strong pixel is enough to raise the result.
    double strongest = 1;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x)
            strongest = std::max(strongest, contrastRatio(shown.pixelColor(x, y), panel));
    }
    return strongest;
}

// QIcon has no equality operator, so icons are compared by their pixels at one fixed size.
QImage pictureOf(const QIcon& icon)
{
    return icon.pixmap(22, 22).toImage();
}

TEST_F(StatusItemTest, TheIconHasALightAndADarkVariantEachClearOnItsPanel)
{
    const QColor darkPanel(0x24, 0x24, 0x26);
    const QColor lightPanel(0xec, 0xec, 0xec);
    const QIcon forDark = StatusItem::idleImage(darkPanel);
    const QIcon forLight = StatusItem::idleImage(lightPanel);
    EXPECT_NE(pictureOf(forDark), pictureOf(forLight));
    EXPECT_GE(strongestContrast(forDark, darkPanel), 7.0);
    EXPECT_GE(strongestContrast(forLight, lightPanel), 7.0);
    // A panel unlike the desktop's palette (a see-through panel over a dark picture, say): the rim of
    // the other tone keeps the icon in sight.
    EXPECT_GE(strongestContrast(forLight, darkPanel), 3.0);
    EXPECT_GE(strongestContrast(forDark, lightPanel), 3.0);
}

TEST_F(StatusItemTest, TheIconAndTooltipFollowTheRecordersPhase)
{
    const auto item = makeItem();
    // Taken before the first showRecording call, as the reference for the return to idle.
    const QImage idle = pictureOf(item->icon().icon());
    const struct {
        QString phase;
        bool recordMark;
        QLatin1StringView toolTip;
    } cases[] = {
        {QStringLiteral("Starting in 2\u2026"), true, StatusItem::kToolTip},
        {QStringLiteral("recording"), true, StatusItem::kRecordingToolTip},
        {QStringLiteral("saving"), true, StatusItem::kToolTip},
        {QStringLiteral("idle"), false, StatusItem::kToolTip},
    };
    // One item goes through all the phases in turn, so the last case also proves that the
    // recording mark is taken away again. Only the phase text "recording" changes the tooltip;
    // countdown and saving change just the picture.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase.toStdString());
        item->showRecording(c.phase);
        EXPECT_EQ(item->icon().toolTip(), QString(c.toolTip));
        EXPECT_EQ(pictureOf(item->icon().icon()),
                  c.recordMark ? pictureOf(StatusItem::recordingImage()) : idle);
    }
}

TEST_F(StatusItemTest, TheIconFollowsTheDesktopBetweenLightAndDark)
{
    // The palette belongs to the whole application, so it is put back at the end for the tests
    // that follow. The checks in the loop are EXPECTs, which do not return early and skip that.
    const QPalette saved = QApplication::palette();
    const auto item = makeItem();
    for (const QColor window : {QColor(0x24, 0x24, 0x26), QColor(0xec, 0xec, 0xec)}) {
        SCOPED_TRACE(window.name().toStdString());
        QPalette palette = saved;
        palette.setColor(QPalette::Window, window);
        QApplication::setPalette(palette);
        EXPECT_EQ(StatusItem::panelColour(), window);
        // Compared right after setPalette with no call on the item, so the icon must have followed
        // the palette change by itself.
        EXPECT_EQ(pictureOf(item->icon().icon()), pictureOf(StatusItem::idleImage(window)));
    }
    QApplication::setPalette(saved);
}

} // namespace
} // namespace tessary
