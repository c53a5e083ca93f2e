/*
 * Pins how a library root and a stored relative path become one cleaned location, and how the
 * stored tag text becomes a list. The path cases go through three routes that must agree: the
 * joined text from a string, the same from raw UTF-8 bytes, and the location built through a text
 * store shared by several rows. Bad input raises no error on these routes: a refused path comes
 * back empty, and undecodable tags come back as no tags.
 */
#include "core/library/database/StoredImageRow.h"

#include "support/QtPrinting.h"

#include <gtest/gtest.h>

using namespace tessary;

TEST(StoredImageRowTest, StoredPathsJoinTheRootCleanedAndNeverLeaveIt)
{
    struct Case {
        const char* root;
        const char* relative;
        const char* joined;
    };
    // An empty third column means the path is refused. A ".." counts only as a whole path
    // component, so "..A.png" is an ordinary name, and it is refused in the relative part while
    // the root may contain one: "/lib/../other" simply becomes "/other".
    const Case cases[] = {
        {"/lib", "Originals/2024/01/A.png", "/lib/Originals/2024/01/A.png"},
        {"/other", "Originals/2024/01/A.png", "/other/Originals/2024/01/A.png"},
        {"/lib", "A.png", "/lib/A.png"},
        {"/lib/", "Originals/A.png", "/lib/Originals/A.png"},
        {"/", "A.png", "/A.png"},
        {"/lib", "Originals//A.png", "/lib/Originals/A.png"},
        {"/lib", "./Originals/A.png", "/lib/Originals/A.png"},
        {"/lib", "Originals/A.png/", "/lib/Originals/A.png"},
        {"/lib/./x", "A.png", "/lib/x/A.png"},
        {"/lib/../other", "A.png", "/other/A.png"},
        {"/lib//x", "A.png", "/lib/x/A.png"},
        {"/lib", "Originals/..A.png", "/lib/Originals/..A.png"},
        {"lib", "A.png", "lib/A.png"},
        // Paths that could leave the root give no location.
        {"/lib", "Originals/../../etc/passwd", ""},
        {"/lib", "..", ""},
        {"/lib", "/etc/passwd", ""},
        {"/lib", "", ""},
        // Names beyond ASCII, as stored in UTF-8.
        {"/lib", "Originals/Caf\u00e9 \u65e5\u672c.png", "/lib/Originals/Caf\u00e9 \u65e5\u672c.png"},
        {"/lib", "Originals/./Caf\u00e9.png", "/lib/Originals/Caf\u00e9.png"},
        {"/lib", "Caf\u00e9/../../x.png", ""},
    };
    // One read's worth of rows, as the whole-library read shares its folders.
    StoredImageRow::SharedTexts texts;
    // The texts live across all cases on purpose. The first two share the folder
    // "Originals/2024/01" under different roots, so a folder remembered for "/lib" must not be
    // handed out for "/other".
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " + " + c.relative);
        EXPECT_EQ(StoredImageRow::joinStoredPath(QString::fromUtf8(c.root), QString::fromUtf8(c.relative)),
                  QString::fromUtf8(c.joined));
        // The same from the stored bytes, as rows are read.
        EXPECT_EQ(StoredImageRow::joinStoredPath(QString::fromUtf8(c.root), QByteArrayView(c.relative)),
                  QString::fromUtf8(c.joined));
        const FilePath location = texts.location(QString::fromUtf8(c.root), QByteArrayView(c.relative));
        EXPECT_EQ(location.toString(), QString::fromUtf8(c.joined));
        EXPECT_EQ(location.isEmpty(), *c.joined == '\0');
    }
}

TEST(StoredImageRowTest, TagListsThatDoNotDecodeReadAsNoTags)
{
    EXPECT_EQ(StoredImageRow::decodeTags(QStringLiteral("[\"invoice\",\"2024\"]")),
              (QStringList{QStringLiteral("invoice"), QStringLiteral("2024")}));
    // "[]" is a valid empty list; the others fail in different ways: null text, no JSON at all, an
    // array whose element is not a string, and an object instead of an array.
    for (const QString& text : {QStringLiteral("[]"), QString(), QStringLiteral("not json"),
                                QStringLiteral("[1]"), QStringLiteral("{\"a\":\"b\"}")}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(StoredImageRow::decodeTags(text).isEmpty());
    }
}
