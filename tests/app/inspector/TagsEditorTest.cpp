/*
 * Tests the tag editor from typed text to the database row. Text enters through key events,
 * setDraft or addTags, the editor turns it into tags on the model's item and into chips, and a
 * write pass later carries them to storage; the tests read these places separately to show that
 * they agree. The rules covered are case folding when adding, exact matching when removing, the
 * limits on count and length, and what becomes of unfinished text when another capture is shown.
 */
#include "app/inspector/InspectorFixture.h"

#include "app/inspector/TagChip.h"
#include "app/inspector/TagsEditor.h"
#include "app/widgets/TagAutocompleteInput.h"
#include "support/TestValues.h"

#include <QLabel>
#include <QTest>

using namespace tessary;
using namespace tessary::test;

namespace {

class TagsEditorTest : public InspectorFixture {
protected:
    // Writes the row directly, past the editor's merging, so a test can start from tags that
    // differ only in case. The two-argument arg() fills both places in one pass, so a %2 inside
    // the JSON would stay as text.
    void setStoredTags(const QString& id, const QString& json)
    {
        execute(QStringLiteral("UPDATE screenshots SET tags = '%1' WHERE id = '%2'").arg(json, id));
    }
    // Reads the database and not the model, so the tests call it after writePass(). The id must
    // name a stored capture, since the result is dereferenced.
    QStringList storedTags(const QString& id) { return seed().loadImage(id)->tags; }
    TagsEditor& tags() { return *view->parts().tags; }
    QStringList chipTags()
    {
        QStringList shown;
        for (TagChip* chip : tags().chips())
            shown.append(chip->tag());
        return shown;
    }
    // Types the text one character at a time as the input reports it.
    void type(const QString& text)
    {
        // The draft is read again for each character because a comma takes text out of it: for
        // "x,y" it holds x, then nothing, then y.
        for (QChar character : text)
            tags().setDraft(tags().draft() + character);
    }
};

} // namespace

TEST_F(TagsEditorTest, CommaSeparatedTagsAreAddedOncePerCaseFold)
{
    const StoredImage image = addCapture(kStart + -kDay, QStringLiteral("Untagged"));
    open();
    show(image.id);
    EXPECT_TRUE(tags().chipArea()->isHidden()) << "no tags: the box holds the input alone";

    TagEntryField* field = tags().input()->field();
    field->setFocus();
    // The first comma adds a, the second drops A as the same tag, and the rest stays in the draft
    // with its leading space. Return then adds it trimmed, as b.
    QTest::keyClicks(field, QStringLiteral("a, A, b"));
    EXPECT_EQ(tags().draft(), QStringLiteral(" b"));
    EXPECT_EQ(field->text(), QStringLiteral(" b"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(tags().draft(), QString());
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(model->item(image.id)->tags, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(chipTags(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(tags().chipArea()->isHidden());
    writePass(1);
    EXPECT_EQ(storedTags(image.id), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    // A tag present in another case changes nothing and writes nothing; three commas add nothing.
    const qint64 generation = model->detailWrites().metadataGeneration();
    tags().addTags(QStringLiteral("B"));
    type(QStringLiteral(",,,"));
    EXPECT_EQ(tags().draft(), QString());
    EXPECT_EQ(model->detailWrites().metadataGeneration(), generation);

    // Typing "x,y" adds x at the comma and keeps y in the input.
    type(QStringLiteral("x,y"));
    EXPECT_EQ(tags().draft(), QStringLiteral("y"));
    EXPECT_EQ(model->item(image.id)->tags.last(), QStringLiteral("x"));
}

TEST_F(TagsEditorTest, ClickingAChipRemovesExactlyThatTag)
{
    const StoredImage image = addCapture(kStart + -kDay, QStringLiteral("Tagged"));
    // Two forms of one tag that reached the library past the editor.
    setStoredTags(image.id, QStringLiteral("[\"Foo\",\"foo\"]"));
    open();
    show(image.id);
    ASSERT_EQ(chipTags(), (QStringList{QStringLiteral("Foo"), QStringLiteral("foo")}));
    EXPECT_EQ(tags().chips().first()->accessibleName(), QStringLiteral("Remove tag Foo"));
    EXPECT_EQ(tags().chips().first()->toolTip(), QStringLiteral("Foo"));

    // Removal compares exactly: foo has to stay, although adding would treat it as the same tag as
    // Foo.
    QTest::mouseClick(tags().chips().first(), Qt::LeftButton);
    EXPECT_EQ(model->item(image.id)->tags, QStringList{QStringLiteral("foo")});
    EXPECT_EQ(chipTags(), QStringList{QStringLiteral("foo")});
    writePass(1);
    EXPECT_EQ(storedTags(image.id), QStringList{QStringLiteral("foo")});
}

TEST_F(TagsEditorTest, TheTagsShownAreTheTagsTheLibraryKeeps)
{
    const StoredImage image = addCapture(kStart + -kDay, QStringLiteral("Full"));
    QStringList thirty;
    for (int i = 1; i <= 30; ++i)
        thirty.append(QStringLiteral("t%1").arg(i));
    // Seeded right at the limit, so the next tag added would be the 31st.
    seed().updateMetadata(image.id, QStringLiteral("Full"), false, thirty, std::nullopt, std::nullopt);
    const StoredImage other = addCapture(kStart + -2 * kDay, QStringLiteral("Long"));
    open();

    show(image.id);
    // Read before the refusal changes it, to compare with the hint once another capture is shown.
    const QString hint = tags().hint()->text();
    tags().addTags(QStringLiteral("one too many"));
    EXPECT_EQ(model->item(image.id)->tags, thirty);
    EXPECT_EQ(chipTags(), thirty);
    EXPECT_EQ(tags().hint()->text(), QStringLiteral("Not added: a capture keeps at most 30 tags"));

    // A long tag is kept as the library keeps it: its first 80 characters (graphemes), trimmed.
    show(other.id);
    EXPECT_EQ(tags().hint()->text(), hint) << "a fresh editor for another capture";
    // Two code points and four UTF-16 units, but one grapheme. The long tag therefore has 79 + 2 =
    // 81 graphemes and loses just the last flag. What is kept is 79 + 4 = 83 QChars long, so a
    // limit counted in QChars would cut the first flag apart.
    const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");
    const QString longTag = QString(79, QLatin1Char('x')) + flag + flag;
    tags().addTags(longTag);
    const QString kept = QString(79, QLatin1Char('x')) + flag;
    EXPECT_EQ(model->item(other.id)->tags, QStringList{kept});
    EXPECT_EQ(chipTags(), QStringList{kept});
    writePass(1);
    EXPECT_EQ(storedTags(other.id), QStringList{kept});
    // The refused tag must not have reached the database either.
    EXPECT_EQ(storedTags(image.id), thirty);
}

TEST_F(TagsEditorTest, TextLeftInTheInputBelongsToTheCaptureItWasTypedFor)
{
    const StoredImage first = addCapture(kStart + -kDay, QStringLiteral("First"));
    const StoredImage second = addCapture(kStart + -2 * kDay, QStringLiteral("Second"));
    open();
    show(first.id);
    type(QStringLiteral("pending"));
    // Showing another capture commits the open draft to the first one, without a comma or Return.
    show(second.id);
    EXPECT_EQ(tags().draft(), QString());
    EXPECT_EQ(model->item(first.id)->tags, QStringList{QStringLiteral("pending")});
    EXPECT_TRUE(model->item(second.id)->tags.isEmpty());
}

TEST(TagsEditorMutationsTest, MergeKeepsThePresentFormAndRemoveMatchesExactly)
{
    const QStringList tags{QStringLiteral("Design"), QStringLiteral("caf\u00E9")};
    // Merging ignores case and keeps the form already present. Accents do count, so cafe is new
    // beside café, and of cafe and CAFE in one call the first form wins.
    EXPECT_EQ(TagsEditor::mergeAddedTags(tags, {QStringLiteral("design"), QStringLiteral("DESIGN")}), tags);
    EXPECT_EQ(TagsEditor::mergeAddedTags(tags, {QStringLiteral("cafe"), QStringLiteral("CAFE")}),
              (QStringList{QStringLiteral("Design"), QStringLiteral("caf\u00E9"), QStringLiteral("cafe")}));
    // Each exact match goes, here both Foo entries, while foo stays.
    EXPECT_EQ(
        TagsEditor::removeMatchingTags({QStringLiteral("Foo"), QStringLiteral("foo"), QStringLiteral("Foo")},
                                       QStringLiteral("Foo")),
        QStringList{QStringLiteral("foo")});
}

TEST_F(TagsEditorTest, ATagWiderThanTheBoxIsOneTruncatedChipOnItsOwnLine)
{
    const StoredImage image = addCapture(kStart + -kDay, QStringLiteral("Wide"));
    const QString wide = QString(80, QLatin1Char('w'));
    seed().updateMetadata(image.id, QStringLiteral("Wide"), false, QStringList{QStringLiteral("ok"), wide},
                          std::nullopt, std::nullopt);
    open();
    show(image.id);
    // Lets pending layout work run before any geometry is read.
    QCoreApplication::processEvents();
    ASSERT_EQ(tags().chips().size(), 2);
    TagChip* shortChip = tags().chips().at(0);
    TagChip* wideChip = tags().chips().at(1);
    EXPECT_EQ(shortChip->shownText(), QStringLiteral("ok"));
    // The chip is held to the width of the box and its text ends in an ellipsis; the tool tip
    // still gives all 80 letters.
    EXPECT_EQ(wideChip->geometry().width(), tags().chipArea()->width());
    EXPECT_GT(wideChip->geometry().top(), shortChip->geometry().top());
    EXPECT_TRUE(wideChip->shownText().endsWith(QChar(0x2026))) << wideChip->shownText().toStdString();
    EXPECT_EQ(wideChip->toolTip(), wide);
}
