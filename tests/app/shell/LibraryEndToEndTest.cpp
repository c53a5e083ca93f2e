#include "app/shell/TessaryHome.h"
#include "core/library/ocr/OCRService.h"
#include "support/EventLoop.h"
#include "support/TemporaryFolder.h"
#include "support/XServer.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace tessary {
namespace {

using namespace std::chrono_literals;

constexpr char kSentence[] = "Seven purple giraffes sail across the harbour";

// A new user's first capture, from outside the program: the real executable with an empty home, a
// window of our own showing a sentence, the global display shortcut pressed through the X server, and
// a word of the sentence typed into the library's search field. What happened is read back from the
// library's database file and from the library window's pixels as the server shows them.
class LibraryEndToEndTest : public ::testing::Test {
protected:
    QString dataFolder() const { return m_home.dataFolder(); }
    QString database() const { return dataFolder() + QStringLiteral("/library.sqlite"); }

    QProcessEnvironment environment() const { return m_home.environment(); }

    // Runs xdotool; a search that finds nothing ends with status 1, everything else must succeed.
    static QString xdotool(const QStringList& arguments)
    {
        QProcess tool;
        tool.setProcessEnvironment(test::XServer::shared()->processEnvironment());
        tool.start(QStringLiteral("xdotool"), arguments);
        EXPECT_TRUE(tool.waitForFinished(30000));
        if (arguments.value(0) != QStringLiteral("search")) {
            EXPECT_EQ(tool.exitCode(), 0) << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                                          << tool.readAllStandardError().toStdString();
        }
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    // The cards read in the window's text: each shows its capture's title, which for a new capture
    // names it a screenshot with its date.
    static qsizetype cardsIn(const QString& text)
    {
        static const QRegularExpression title(QStringLiteral("Screenshot [A-Z][a-z]{2} \\d{1,2}, \\d{4}"));
        return text.count(title);
    }

    // The rows of a query on the library database, opened read-only beside the running program.
    QStringList query(const QString& sql) const
    {
        QProcess sqlite;
        sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), QStringLiteral("-separator"),
                                                 QStringLiteral("|"), database(), sql});
        if (!sqlite.waitForFinished(30000) || sqlite.exitCode() != 0)
            return {};
        return QString::fromUtf8(sqlite.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // What a reader sees in the window now: its pixels from the server, enlarged, read by Tesseract.
    QString readWindow(const QString& window) const
    {
        const QImage grabbed = QGuiApplication::primaryScreen()->grabWindow(window.toULongLong()).toImage();
        const QImage enlarged =
            grabbed.scaled(grabbed.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        enlarged.save(&buffer, "PNG");
        return m_reader.recognizeText(png);
    }

    test::TessaryHome m_home;
    mutable OCRService m_reader;
};

TEST_F(LibraryEndToEndTest, ADisplayCaptureIsFoundByAWordOfItsSentenceTypedIntoTheSearchField)
{
    const test::WindowManager manager(*test::XServer::shared());
    QLabel sentence(QString::fromLatin1(kSentence));
    sentence.setWindowTitle(QStringLiteral("Sentence"));
    QFont font = sentence.font();
    font.setPixelSize(44);
    font.setBold(true);
    sentence.setFont(font);
    sentence.setStyleSheet(QStringLiteral("background: white; color: black; padding: 30px;"));
    sentence.setGeometry(0, 0, 1280, 160);
    sentence.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sentence));

    QProcess tessary;
    tessary.setProcessEnvironment(environment());
    tessary.setWorkingDirectory(m_home.path());
    tessary.start(QStringLiteral(TESSARY_EXECUTABLE), {});
    ASSERT_TRUE(tessary.waitForStarted());
    const auto stop = qScopeGuard([&] {
        tessary.terminate();
        if (!tessary.waitForFinished(30000))
            tessary.kill();
        tessary.waitForFinished();
    });

    QString library;
    ASSERT_TRUE(test::waitUntil([&] {
        const QStringList found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--name"), QStringLiteral("^Tessary$")})
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        library = found.value(0);
        return found.size() == 1;
    }));
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(database() + QStringLiteral("-wal")); }));
    ASSERT_TRUE(test::waitUntil([&] {
        return query(QStringLiteral("SELECT count(*) FROM screenshots")) == QStringList{QStringLiteral("0")};
    })) << "a new, empty library";

    // The default display shortcut, pressed on the server's keyboard.
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+shift+3")});

    // One capture, its text recognised by Tesseract in the program.
    QStringList rows;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            rows = query(QStringLiteral("SELECT s.id, r.ocrState, r.ocrText FROM screenshots s "
                                        "JOIN revisions r ON r.id = s.activeRevisionID"));
            return rows.size() == 1 && rows[0].section(QLatin1Char('|'), 1, 1) == QStringLiteral("complete");
        },
        180s))
        << rows.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(
        rows[0].section(QLatin1Char('|'), 2).contains(QStringLiteral("giraffes"), Qt::CaseInsensitive))
        << rows[0].toStdString();

    // The library window, brought forward, its search field reached with Ctrl+F and a word typed in.
    const auto search = [&](const QString& word) {
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), library});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+f"), QStringLiteral("ctrl+a"),
                 QStringLiteral("BackSpace")});
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), word});
    };
    QString seen;
    search(QStringLiteral("zebras"));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            seen = readWindow(library);
            return seen.contains(QStringLiteral("No screenshots found"));
        },
        60s))
        << "a word of no capture finds nothing:\n"
        << seen.toStdString();
    EXPECT_EQ(cardsIn(seen), 0) << seen.toStdString();

    search(QStringLiteral("giraffes"));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            seen = readWindow(library);
            return cardsIn(seen) > 0;
        },
        60s))
        << seen.toStdString();
    EXPECT_EQ(cardsIn(seen), 1) << seen.toStdString();
    EXPECT_FALSE(seen.contains(QStringLiteral("No screenshots found"))) << seen.toStdString();
    EXPECT_EQ(query(QStringLiteral("SELECT count(*) FROM screenshots")), QStringList{QStringLiteral("1")});
    EXPECT_EQ(tessary.state(), QProcess::Running);
}

} // namespace
} // namespace tessary
