/*
 * Checks the inspector's building blocks one at a time, without a library or a main window. The
 * source details are tested as a pure description first and then as a view that must show the same
 * texts, while the notes editor and the disclosure are watched through signal spies to tell user
 * input from values set by code. The style and section tests pin exact opacities, colours and
 * distances, and widgets whose geometry matters are sized and shown before they are measured or
 * clicked.
 */
#include "app/inspector/CaptureNotesEditor.h"
#include "app/inspector/CaptureSourceDetails.h"
#include "app/inspector/InspectorSection.h"
#include "app/inspector/InspectorStyles.h"

#include "support/QtPrinting.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace tessary;

namespace {

// An application known by name alone, which is all the descriptions below depend on.
SourceApplication app(const char* name)
{
    return SourceApplication{.name = QString::fromUtf8(name), .bundleIdentifier = std::nullopt};
}

} // namespace

TEST(CaptureSourceDetailsTest, ExplainsWhereTheApplicationCameFrom)
{
    using Kind = CaptureSource::Kind;
    // Both inputs are optional on their own: a missing source means nothing was recorded, and a
    // missing identified name means AI gave none. The name only labels a failure.
    struct Case {
        const char* name;
        std::optional<CaptureSource> source;
        std::optional<QString> identified;
        CaptureSourceDetails::Content expected;
    };
    // With no identified name the title is "Unknown" for no application, the name for one, and
    // "Multiple apps" for more, with the names listed in a row. An identified name takes the
    // title, and the recorded title moves into a row below it. Regions and displays add a note on
    // how the applications were found; windows and web pages add none.
    const Case cases[] = {
        {"a region without applications",
         CaptureSource::decoded(Kind::region, {}),
         std::nullopt,
         {QStringLiteral("Unknown"), {QStringLiteral("Estimated from visible window bounds.")}}},
        {"one window",
         CaptureSource::decoded(Kind::window, {app("Terminal")}),
         std::nullopt,
         {QStringLiteral("Terminal"), {}}},
        {"three applications on a display",
         CaptureSource::decoded(Kind::display, {app("Zed"), app("Files"), app("Mail")}),
         std::nullopt,
         {QStringLiteral("Multiple apps"),
          {QStringLiteral("Zed, Files, Mail"),
           QStringLiteral("Active app before capture; the display may contain other apps.")}}},
        {"identified by AI alone",
         std::nullopt,
         QStringLiteral("Figma"),
         {QStringLiteral("Figma"), {QStringLiteral("Identified by AI")}}},
        {"identified by AI with a recorded source",
         CaptureSource::decoded(Kind::region, {app("Safari"), app("Notes")}),
         QStringLiteral("Figma"),
         {QStringLiteral("Figma"),
          {QStringLiteral("Identified by AI"), QStringLiteral("Recorded at capture: Multiple apps"),
           QStringLiteral("Safari, Notes"), QStringLiteral("Estimated from visible window bounds.")}}},
        {"a web page",
         CaptureSource::decoded(Kind::webpage, {app("Chrome")}),
         std::nullopt,
         {QStringLiteral("Chrome"), {}}},
        {"nothing recorded",
         std::nullopt,
         std::nullopt,
         {QStringLiteral("Unknown"),
          {QStringLiteral("App information wasn\u2019t recorded for this image.")}}},
    };
    for (const Case& c : cases) {
        // Names the failing case in the output, since the cases share the same checks.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CaptureSourceDetails::describe(c.source, c.identified), c.expected);
        // The view shows exactly those texts, in that order.
        CaptureSourceDetails view(c.source, c.identified);
        EXPECT_EQ(view.titleLabel()->text(), c.expected.title);
        QStringList shown;
        for (QLabel* row : view.rowLabels())
            shown.append(row->text());
        EXPECT_EQ(shown, c.expected.rows);
    }
}

TEST(CaptureNotesEditorTest, AnnouncesEveryEditAndShowsThePlaceholderOnlyWhenEmpty)
{
    CaptureNotesEditor editor;
    QSignalSpy edits(&editor, &CaptureNotesEditor::textEdited);
    // isHidden() is used because the editor is never shown here: isVisible() would be false for
    // the placeholder in either state.
    EXPECT_FALSE(editor.placeholder()->isHidden());
    EXPECT_EQ(editor.placeholder()->text(), QStringLiteral("Add a note\u2026"));
    EXPECT_EQ(editor.editor()->accessibleName(), QStringLiteral("Capture notes"));
    EXPECT_EQ(editor.height(), 120);

    // A text of one space is not empty.
    editor.setText(QStringLiteral(" "));
    EXPECT_TRUE(editor.placeholder()->isHidden());
    EXPECT_EQ(edits.count(), 0) << "showing a value is not an edit";

    editor.editor()->setFocus();
    // The caret goes behind the space already there, so typing gives " a" and then " ab". From the
    // start it would give "a " instead.
    editor.editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor.editor(), QStringLiteral("ab"));
    // One signal for each key, carrying the whole text so far. The count is asserted first because
    // the next lines index into the list.
    ASSERT_EQ(edits.count(), 2);
    EXPECT_EQ(edits.at(0).at(0).toString(), QStringLiteral(" a"));
    EXPECT_EQ(edits.at(1).at(0).toString(), QStringLiteral(" ab"));

    // Showing the text it already has leaves the caret where the user put it.
    editor.editor()->moveCursor(QTextCursor::Start);
    editor.setText(QStringLiteral(" ab"));
    EXPECT_EQ(editor.editor()->textCursor().position(), 0);

    editor.setText({});
    EXPECT_FALSE(editor.placeholder()->isHidden());
}

TEST(InspectorStylesTest, ActionButtonsFadeWhenDisabledWhetherPressedOrNot)
{
    // The arguments are enabled and then pressed. Being disabled outweighs being pressed, so both
    // disabled cases give 0.45, and pressing dims only an enabled button.
    EXPECT_DOUBLE_EQ(InspectorActionStyle::opacity(false, false), 0.45);
    EXPECT_DOUBLE_EQ(InspectorActionStyle::opacity(false, true), 0.45);
    EXPECT_DOUBLE_EQ(InspectorActionStyle::opacity(true, true), 0.75);
    EXPECT_DOUBLE_EQ(InspectorActionStyle::opacity(true, false), 1.0);

    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    // The foreground of a primary button follows the window colour: white on a light window, black
    // on a dark one.
    EXPECT_EQ(InspectorActionStyle{.primary = true}.colors(light).foreground, QColor(Qt::white));
    EXPECT_EQ(InspectorActionStyle{.primary = true}.colors(dark).foreground, QColor(Qt::black));
    // QColor stores alpha as a 16-bit integer, so 0.16 does not come back exactly. Comparing with
    // a colour made the same way gives both sides the same rounding.
    EXPECT_EQ(InspectorActionStyle{.primary = false}.colors(light).border.alphaF(),
              withOpacity(inspectorSecondaryColor(light), 0.16).alphaF());
}

TEST(InspectorStylesTest, DisclosureFlipsFromItsWholeHeaderRow)
{
    auto* content = new QLabel(QStringLiteral("inside"));
    InspectorDisclosure disclosure(new QLabel(QStringLiteral("Extracted text")), content, true);
    disclosure.resize(300, 100);
    // Shown before the click so that the header has its final size when its middle is worked out.
    disclosure.show();
    QSignalSpy toggles(&disclosure, &InspectorDisclosure::toggled);
    EXPECT_FALSE(content->isHidden());
    EXPECT_EQ(disclosure.headerButton()->accessibleDescription(), QStringLiteral("Expanded"));

    // A click in the space between the label and the chevron counts.
    QPushButton* header = disclosure.headerButton();
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() / 2, header->height() / 2));
    EXPECT_FALSE(disclosure.isExpanded());
    EXPECT_TRUE(content->isHidden());
    EXPECT_EQ(header->accessibleDescription(), QStringLiteral("Collapsed"));
    // The signal carries the new state, which is false for collapsed.
    ASSERT_EQ(toggles.count(), 1);
    EXPECT_FALSE(toggles.at(0).at(0).toBool());

    // Setting it from outside is no user toggle.
    disclosure.setExpanded(true);
    EXPECT_FALSE(content->isHidden());
    EXPECT_EQ(toggles.count(), 1);
}

TEST(InspectorSectionTest, PadsTheSameWithOrWithoutATitle)
{
    InspectorSection titled(QStringLiteral("Notes"), new QLabel(QStringLiteral("x")));
    InspectorSection untitled(std::nullopt, new QLabel(QStringLiteral("x")));
    ASSERT_NE(titled.titleLabel(), nullptr);
    EXPECT_EQ(titled.titleLabel()->text(), QStringLiteral("Notes"));
    EXPECT_EQ(untitled.titleLabel(), nullptr);
    // At a width of 300, a margin of 20 on each side leaves 260 for the content. Showing the
    // sections makes their layouts run, without which the geometries would not be settled.
    titled.resize(300, 200);
    untitled.resize(300, 200);
    titled.show();
    untitled.show();
    // QRect::bottom() is the last row inside a rectangle, so the edge below it is one further. A
    // title from 20 with a height of 16 has its bottom at 35, its edge at 36 and the content at
    // 48.
    const QRect titledContent = titled.content()->geometry();
    const QRect untitledContent = untitled.content()->geometry();
    EXPECT_EQ(untitledContent.left(), 20);
    EXPECT_EQ(untitledContent.width(), 260);
    EXPECT_EQ(titledContent.left(), 20);
    // Below the title, 12 points further down.
    EXPECT_EQ(titledContent.top(), titled.titleLabel()->geometry().bottom() + 1 + 12);
}
