/*
 * Checks that a path stored as a folder and a name behaves like the single text it stands for.
 * Paths are built from a whole text or from two parts, then read back, compared and assigned.
 * Where the split falls and how the name is held must not affect equality, while the folder's text
 * can be shared between paths.
 */
#include "core/common/FilePath.h"
#include "support/QtPrinting.h"

#include <gtest/gtest.h>

using namespace tessary;

TEST(FilePath, GivesBackExactlyTheTextItWasMadeFrom)
{
    // Includes texts that a tidying or re-encoding path would alter: doubled slashes, dot
    // segments, a trailing slash, a surrogate pair and a lone surrogate.
    const QString cases[] = {
        QStringLiteral("/library/Originals/2024/01/0C2B6A43-1D5E-4F7A-9B3C-2E8D4A6F1B90.png"),
        QStringLiteral("/library/Originals/Caf\u00e9/\u65e5\u672c \u00e9t\u00e9.png"),
        QStringLiteral("/library/\u00c9t\u00e9.png"),
        QStringLiteral("/library/\u00ff\u0100.png"),
        QStringLiteral("shot.png"),
        QStringLiteral("/shot.png"),
        QStringLiteral("/"),
        QStringLiteral("/library/Originals/"),
        QStringLiteral("relative/dir/a.png"),
        QStringLiteral("/library//./../x.png"),
        QString::fromUtf16(u"/library/\xd83d\xde00 \xd800.png"),
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.toStdString());
        const FilePath path(text);
        EXPECT_EQ(path.toString(), text);
        EXPECT_EQ(QString(path), text);
        // Sizes count UTF-16 units, as QString does, so the surrogate pair counts as two.
        EXPECT_EQ(path.size(), text.size());
        EXPECT_FALSE(path.isEmpty());
        EXPECT_EQ(path, text);
        // Only requires the folder to be a prefix of the text, so an empty folder would pass for a
        // bare file name.
        EXPECT_TRUE(text.startsWith(path.folder()));
        EXPECT_NE(path, text + QLatin1Char('x'));
        // One character more or less must break equality; for "/" the shortened text is empty, so
        // the root must differ from an empty path.
        EXPECT_NE(path, text.chopped(1));
    }
    // Qt tells a null string from an empty one, but both must give the same empty path.
    for (const QString& empty : {QString(), QStringLiteral("")}) {
        const FilePath path(empty);
        EXPECT_TRUE(path.isEmpty());
        EXPECT_TRUE(path.toString().isEmpty());
        EXPECT_EQ(path, QString());
        EXPECT_EQ(path, FilePath());
        EXPECT_NE(path, QStringLiteral("/"));
    }
}

TEST(FilePath, EqualWhenTheWholeTextsAreHoweverSplit)
{
    const QString folder = QStringLiteral("/library/Originals/2024/01/");
    const FilePath shared(folder, QLatin1StringView("A.png"));
    EXPECT_EQ(shared.toString(), QStringLiteral("/library/Originals/2024/01/A.png"));
    // Equal data pointers prove sharing; comparing the texts would also pass for a copy.
    EXPECT_EQ(shared.folder().constData(), folder.constData()) << "the folder's text is shared, not copied";

    struct Case {
        const char* label;
        FilePath other;
        bool equal;
    };
    const Case cases[] = {
        {"built alone", FilePath(QStringLiteral("/library/Originals/2024/01/A.png")), true},
        {"same folder, name as UTF-16", FilePath(folder, QStringView(u"A.png")), true},
        {"split higher up", FilePath(QStringLiteral("/library/Originals/"), QStringView(u"2024/01/A.png")),
         true},
        {"all folder", FilePath(QStringLiteral("/library/Originals/2024/01/A.png"), QStringView()), true},
        {"same folder, other name", FilePath(folder, QLatin1StringView("B.png")), false},
        {"same folder, longer name", FilePath(folder, QLatin1StringView("A.png2")), false},
        {"other folder, same name",
         FilePath(QStringLiteral("/library/Originals/2024/02/"), QStringView(u"A.png")), false},
        {"differs in case", FilePath(QStringLiteral("/library/originals/2024/01/A.png")), false},
        {"empty", FilePath(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Compared both ways round, since either side may be the one with the unusual split.
        EXPECT_EQ(shared == c.other, c.equal);
        EXPECT_EQ(c.other == shared, c.equal);
    }
    // Names beyond Latin-1 are held as UTF-16; they still compare with the text and with Latin-1 names.
    EXPECT_EQ(FilePath(folder, QStringView(u"\u00e9\u65e5.png")),
              FilePath(folder + QStringLiteral("\u00e9\u65e5.png")));
    EXPECT_NE(FilePath(folder, QStringView(u"\u00e9.png")), FilePath(folder, QStringView(u"\u0117.png")));
    // Byte 0xE9 in Latin-1 is U+00E9, so both constructors describe the same name.
    EXPECT_EQ(FilePath(folder, QStringView(u"\u00e9.png")), FilePath(folder, QLatin1StringView("\xe9.png")));
}

TEST(FilePath, CopiesAreIndependent)
{
    FilePath original(QStringLiteral("/library/Originals/A.png"));
    FilePath copy = original;
    // The source is a named object, so this is a second copy despite the variable's name; the real
    // move comes below.
    FilePath moved = FilePath(original);
    copy = FilePath(QStringLiteral("/library/Revisions/B.png"));
    EXPECT_EQ(original, QStringLiteral("/library/Originals/A.png"));
    EXPECT_EQ(copy, QStringLiteral("/library/Revisions/B.png"));
    moved = std::move(copy);
    EXPECT_EQ(moved, QStringLiteral("/library/Revisions/B.png"));
    // Emptying the first path must not reach the one that was moved into.
    original = FilePath();
    EXPECT_TRUE(original.isEmpty());
    EXPECT_EQ(moved, QStringLiteral("/library/Revisions/B.png"));

    // An optional path reads as an optional text does.
    std::optional<FilePath> url = QStringLiteral("/library/A.png");
    EXPECT_EQ(url, "/library/A.png");
    EXPECT_EQ(url.value_or(QString()), QStringLiteral("/library/A.png"));
    EXPECT_NE(url, std::optional<QString>());
    // Assigning a null text stores an empty path in the optional; it does not clear the optional.
    url = QString();
    EXPECT_EQ(url, std::optional<QString>(QString())) << "an empty path is still a path";
}
