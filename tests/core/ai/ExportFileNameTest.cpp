#include "core/ai/ExportFileName.h"

#include "support/QtPrinting.h"

#include <gtest/gtest.h>

using namespace tessary;

TEST(ExportFileName, MakesTheFirstUsableNameSafeAndKeepsTheExtension)
{
    struct Case {
        std::optional<QString> aiName;
        QString title;
        QString extension;
        QString expected;
    };
    const QString longTitle = QString(200, QLatin1Char('a'));
    // "é" written as e and a combining accent: one character of two code units.
    const QString accented = QString(179, QLatin1Char('b')) + QStringLiteral("e\u0301xyz");
    const Case cases[] = {
        {std::nullopt, QStringLiteral("Q3: plan/notes"), QStringLiteral("png"),
         QStringLiteral("Q3- plan-notes.png")},
        {QStringLiteral("report.PNG"), QStringLiteral("Title"), QStringLiteral("png"),
         QStringLiteral("report.png")},
        {std::nullopt, QString(), QStringLiteral("png"), QStringLiteral("Screenshot.png")},
        {std::nullopt, QString(), QStringLiteral("mov"), QStringLiteral("Screenshot.mov")},
        // An AI name that is nothing but separators gives way to the title.
        {QStringLiteral(" ./-: "), QStringLiteral("Title"), QStringLiteral("png"),
         QStringLiteral("Title.png")},
        {QStringLiteral("a\\b\tc\nd"), QString(), QStringLiteral("jpg"), QStringLiteral("a-b-c-d.jpg")},
        {std::nullopt, QStringLiteral("..-Notes - draft.png.-"), QStringLiteral("png"),
         QStringLiteral("Notes - draft.png")},
        {std::nullopt, QStringLiteral("clip.MP4"), QStringLiteral("mp4"), QStringLiteral("clip.mp4")},
        {std::nullopt, longTitle, QStringLiteral("png"),
         QString(180, QLatin1Char('a')) + QStringLiteral(".png")},
        // The cut counts characters, so the accent stays with its letter.
        {std::nullopt, accented, QStringLiteral("png"),
         QString(179, QLatin1Char('b')) + QStringLiteral("e\u0301.png")},
        // Trimmed again after the cut.
        {std::nullopt, QString(179, QLatin1Char('c')) + QStringLiteral(" tail"), QStringLiteral("png"),
         QString(179, QLatin1Char('c')) + QStringLiteral(".png")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.left(40).toStdString() + " / " +
                     c.aiName.value_or(QStringLiteral("-")).toStdString());
        EXPECT_EQ(exportFileName(c.aiName, c.title, c.extension), c.expected);
    }
}
