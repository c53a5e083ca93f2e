/*
 * Drives a tag field and its suggestion list in a shown window with simulated keys and mouse
 * clicks, and checks what it offers, reports and holds back. Each test builds a TagInputWindow,
 * calls startEditing() to get the focus and type the text, sends more input, then reads the
 * suggestions, the visible rows and the signals the window recorded. The input's reports can
 * arrive a turn of the event loop late, so the helpers settle after each step. The clipboard test
 * also needs an X server and the xclip program, because it checks what another process can paste.
 */
#include "app/widgets/TagAutocompleteInput.h"

#include "support/EventLoop.h"
#include "support/XServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace tessary {
namespace {

using test::waitUntil;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Seven tags that begin with "ca" once folded, in an order no collation disputes.
const QStringList kTags = {QStringLiteral("cap"), QStringLiteral("café"), QStringLiteral("cab"),
                           QStringLiteral("can"), QStringLiteral("cad"),  QStringLiteral("car"),
                           QStringLiteral("cam"), QStringLiteral("work"), QStringLiteral("Workshop")};

// A window holding the input (its text owned here, as a caller owns it) and a second field that the
// focus can move to.
class TagInputWindow : public QWidget {
public:
    // Both fields are children of the window, so Qt deletes them with it and the raw pointers stay
    // valid as long as the window lives.
    explicit TagInputWindow(bool isProtected = false)
    {
        auto* layout = new QVBoxLayout(this);
        input = new TagAutocompleteInput(QStringLiteral("Add a tag…"), isProtected, this);
        next = new QLineEdit(this);
        layout->addWidget(input);
        layout->addWidget(next);
        input->setCompletion(TagCompletion(kTags));
        // Acceptance is only recorded here and the text is left alone, so after accepting "cab"
        // for "ca" the field still reads "ca" and the list starts again from its first row.
        connect(input, &TagAutocompleteInput::suggestionAccepted, this,
                [this](const QString& tag) { completed.append(tag); });
        connect(input, &TagAutocompleteInput::textEdited, this,
                [this](const QString& text) { owned = text; });
        resize(320, 240);
    }

    // Shows the window with the input's field focused and holding the text, caret at the end.
    void startEditing(const QString& text)
    {
        show();
        activateWindow();
        // A fatal assertion returns from this helper only, and the test that called it carries on
        // with its own checks.
        ASSERT_TRUE(QTest::qWaitForWindowActive(this));
        input->field()->setFocus();
        // setFocus() acts on the inner field while isFocused() is the input's own state, so typing
        // waits until the input has noticed the focus.
        ASSERT_TRUE(waitUntil([&] { return input->isFocused(); }));
        type(text);
    }

    // Sends the keys straight to the input's field, wherever the focus is. press() differs in
    // this.
    void type(const QString& text)
    {
        QTest::keyClicks(input->field(), text);
        settle();
    }

    // Sends the key to whichever widget has the focus at that moment, so a sequence such as Tab
    // then Shift+Tab follows the focus from one field to the other. Some widget must have the
    // focus when this is called.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        settle();
    }

    // Lets the reports queued for the next turn of the event loop arrive.
    static void settle()
    {
        // Handling one queued report can post another, which a later pass then delivers.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // Searches the input's descendants at any depth and keeps the buttons now on screen, so a
    // button that exists but is hidden does not count as a row. The order is that of
    // findChildren(), and the tests take the first one as the top suggestion.
    QList<QAbstractButton*> rows() const
    {
        QList<QAbstractButton*> visible;
        for (QAbstractButton* row : input->findChildren<QAbstractButton*>()) {
            if (row->isVisible())
                visible.append(row);
        }
        return visible;
    }

    TagAutocompleteInput* input;
    QLineEdit* next;
    // Follows textEdited, so comparing it with the field's text shows whether an edit was
    // reported.
    QString owned;
    QStringList completed;
};

// The matches for "ca" in sorted order, with "café" placed as if it were "cafe". The seventh
// match, "car", falls beyond the limit of six.
const QStringList kFirstSix = {QStringLiteral("cab"), QStringLiteral("cad"), QStringLiteral("café"),
                               QStringLiteral("cam"), QStringLiteral("can"), QStringLiteral("cap")};

TEST(TagAutocompleteInput, ListsAtMostSixTagsForThePartAfterTheLastCommaAsRows)
{
    TagInputWindow window;
    window.startEditing(QStringLiteral("CA"));
    EXPECT_EQ(window.input->suggestions(), kFirstSix);
    EXPECT_EQ(window.owned, QStringLiteral("CA"));
    const QList<QAbstractButton*> rows = window.rows();
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows.first()->accessibleName(), QStringLiteral("Use tag cab"));
    // A row that took the focus on a click would end the editing it belongs to.
    EXPECT_EQ(rows.first()->focusPolicy(), Qt::NoFocus);

    // Earlier parts and excluded tags are never offered, whatever their case or accents.
    window.input->setExcluding({QStringLiteral("CAB"), QStringLiteral("Cafe")});
    // The text is now "CA, work, wo". The last part, "wo", begins both "work" and "Workshop", but
    // "work" is already an earlier part, so one tag is left.
    window.type(QStringLiteral(", work, wo"));
    EXPECT_THAT(window.input->suggestions(), ElementsAre(QStringLiteral("Workshop")));
    window.input->setText(QStringLiteral("x, ca"));
    window.settle();
    // "cab" and "café" are excluded through "CAB" and "Cafe", which moves "cad" up to the first
    // place.
    EXPECT_EQ(window.input->suggestions().first(), QStringLiteral("cad"));
    EXPECT_FALSE(window.input->suggestions().contains(QStringLiteral("café")));
}

TEST(TagAutocompleteInput, MatchesWithoutRegardToCaseOrDiacritics)
{
    TagInputWindow window;
    // Replaces the tags given in the constructor before anything is typed.
    window.input->setCompletion(
        TagCompletion({QStringLiteral("Café"), QStringLiteral("CAD"), QStringLiteral("x")}));
    window.startEditing(QStringLiteral("ca"));
    EXPECT_THAT(window.input->suggestions(),
                UnorderedElementsAre(QStringLiteral("Café"), QStringLiteral("CAD")));
    // The prefix is now as long as the tag itself and differs in case only, and the tag is still
    // offered.
    window.input->setText(QStringLiteral("CAFÉ"));
    window.settle();
    EXPECT_THAT(window.input->suggestions(), ElementsAre(QStringLiteral("Café")));
}

TEST(TagAutocompleteInput, ShowsNoListWithoutAPrefixAtTheCaretOfAFocusedField)
{
    struct Case {
        const char* name;
        QString text;
        int leftPresses;
    };
    // An empty prefix begins any tag, so without a rule of its own it would list them all. Blanks
    // after the comma count as no prefix. In the last case "cab" would match, but one Left puts
    // the caret at 2 of 3.
    const Case cases[] = {
        {"empty", QString(), 0},
        {"ending in a comma", QStringLiteral("cab,"), 0},
        {"ending in a comma and blanks", QStringLiteral("cab,  "), 0},
        {"caret not at the end", QStringLiteral("cab"), 1},
    };
    // A new window for each case keeps text, caret and focus from carrying over to the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TagInputWindow window;
        window.startEditing(c.text);
        for (int i = 0; i < c.leftPresses; ++i)
            window.press(Qt::Key_Left);
        // The suggestions and the row widgets are checked separately, since either could be left
        // behind when the other is cleared.
        EXPECT_THAT(window.input->suggestions(), IsEmpty());
        EXPECT_THAT(window.rows(), IsEmpty());
    }

    // A selection hides the list too, and the caret back at the end shows it again.
    TagInputWindow window;
    window.startEditing(QStringLiteral("ca"));
    // Shift+Left selects the final "a". End then drops the selection and returns the caret to
    // position 2, which meets both conditions again.
    window.press(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_THAT(window.input->suggestions(), IsEmpty());
    window.press(Qt::Key_End);
    EXPECT_EQ(window.input->suggestions(), kFirstSix);
}

// What each key does with the list "cab, cad, café, cam, can, cap" shown for "ca", or with "zz" that
// matches nothing.
TEST(TagAutocompleteInput, KeysChooseAcceptAndHideSuggestions)
{
    struct Case {
        const char* name;
        QString text;
        std::vector<Qt::Key> keys;
        // Whether the input is told that Return has a submit action. If so, the submitted signal
        // is counted as well.
        bool withSubmit;
        QStringList completed;
        int submits;
        // The row expected to be active after the last key, or nullopt where no list is shown.
        // After an acceptance it is "cab", because the text is still "ca" and the choice goes back
        // to the first row.
        std::optional<QString> active;
        bool fieldKeepsFocus;
    };
    const QString ca = QStringLiteral("ca");
    const QString zz = QStringLiteral("zz");
    // The first row is active as soon as the list appears, so one Down already reaches "cad". Six
    // Downs over six rows step through 1, 2, 3, 4, 5 and back to 0, "cab". Return, Enter and Tab
    // belong to the list while it is open and get their ordinary meaning once it is hidden or has
    // nothing to offer.
    const Case cases[] = {
        {"first Down makes the second row active", ca, {Qt::Key_Down}, false, {}, 0, "cad", true},
        {"Down on the last row wraps to the first",
         ca,
         std::vector<Qt::Key>(6, Qt::Key_Down),
         false,
         {},
         0,
         "cab",
         true},
        {"Up on the first row wraps to the last", ca, {Qt::Key_Up}, false, {}, 0, "cap", true},
        {"Return accepts the first row", ca, {Qt::Key_Return}, false, {"cab"}, 0, "cab", true},
        {"Enter accepts the chosen row", ca, {Qt::Key_Down, Qt::Key_Enter}, true, {"cad"}, 0, "cab", true},
        {"Tab accepts the chosen row and keeps the focus",
         ca,
         {Qt::Key_Up, Qt::Key_Tab},
         false,
         {"cap"},
         0,
         "cab",
         true},
        {"Escape hides the list", ca, {Qt::Key_Escape}, false, {}, 0, std::nullopt, true},
        {"Return after Escape submits",
         ca,
         {Qt::Key_Escape, Qt::Key_Return},
         true,
         {},
         1,
         std::nullopt,
         true},
        {"Return with nothing to accept submits", zz, {Qt::Key_Return}, true, {}, 1, std::nullopt, true},
        {"Return without a submit action does nothing",
         zz,
         {Qt::Key_Return},
         false,
         {},
         0,
         std::nullopt,
         true},
        {"Down with nothing offered does nothing", zz, {Qt::Key_Down}, false, {}, 0, std::nullopt, true},
        {"Tab with nothing offered moves the focus on", zz, {Qt::Key_Tab}, true, {}, 0, std::nullopt, false},
        {"Tab after Escape moves the focus on",
         ca,
         {Qt::Key_Escape, Qt::Key_Tab},
         true,
         {},
         0,
         std::nullopt,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TagInputWindow window;
        int submits = 0;
        if (c.withSubmit) {
            window.input->setSubmits(true);
            QObject::connect(window.input, &TagAutocompleteInput::submitted, [&] { ++submits; });
        }
        window.startEditing(c.text);
        for (Qt::Key key : c.keys)
            window.press(key);
        EXPECT_EQ(window.completed, c.completed);
        EXPECT_EQ(submits, c.submits);
        EXPECT_EQ(window.input->activeSuggestion(), c.active);
        EXPECT_EQ(window.input->field()->hasFocus(), c.fieldKeepsFocus);
        // Accepting a row reports the tag but does not write it into the field, so the text is the
        // same after each of these sequences. Changing it is up to the caller.
        EXPECT_EQ(window.input->text(), c.text);
        EXPECT_EQ(window.next->hasFocus(), !c.fieldKeepsFocus);
    }
}

TEST(TagAutocompleteInput, EscapeHidesTheListUntilTheTextChangesAndThenPassesOn)
{
    TagInputWindow window;
    int parentSawEscape = 0;
    // Counts the Escape presses that reach the input itself. It is installed on the input and not
    // on its field, so a press the field side has used up does not show here, while one passed on
    // to the parent does.
    class EscapeWatcher : public QObject {
    public:
        explicit EscapeWatcher(int& count)
            : m_count(count)
        {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            // Just the key press is counted, because Qt can send a shortcut override event for the
            // same key beforehand.
            if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
                ++m_count;
            // Returning false lets the event continue, so watching does not change what the input
            // does.
            return false;
        }

    private:
        int& m_count;
    } watcher(parentSawEscape);
    window.input->installEventFilter(&watcher);
    window.startEditing(QStringLiteral("ca"));

    window.press(Qt::Key_Escape);
    EXPECT_THAT(window.rows(), IsEmpty());
    EXPECT_EQ(window.input->text(), QStringLiteral("ca"));
    EXPECT_EQ(parentSawEscape, 0);

    // The second Escape is the field's: it goes on to the parent.
    window.press(Qt::Key_Escape);
    EXPECT_EQ(parentSawEscape, 1);

    // The text becomes "cab", and this change lifts the hiding that Escape caused.
    window.type(QStringLiteral("b"));
    EXPECT_THAT(window.input->suggestions(), ElementsAre(QStringLiteral("cab")));
    EXPECT_EQ(window.rows().size(), 1);
}

TEST(TagAutocompleteInput, TypingAfterChoosingARowMakesTheFirstRowActiveAgain)
{
    TagInputWindow window;
    // "c" gives the same six rows as "ca". The two Downs move from "cab" over "cad" to "café".
    window.startEditing(QStringLiteral("c"));
    window.press(Qt::Key_Down);
    window.press(Qt::Key_Down);
    EXPECT_EQ(window.input->activeSuggestion(), QStringLiteral("café"));
    // The rows stay the same for "ca", so it is the change of text, not a different list, that
    // brings the choice back to the first row.
    window.type(QStringLiteral("a"));
    EXPECT_EQ(window.input->activeSuggestion(), QStringLiteral("cab"));
}

TEST(TagAutocompleteInput, ACallerThatClearsTheTextOnAcceptanceLeavesAnEmptyFieldWithoutAList)
{
    TagInputWindow window;
    // In place of the window's own record of acceptances.
    QObject::disconnect(window.input, &TagAutocompleteInput::suggestionAccepted, nullptr, nullptr);
    // The text is replaced while the input is still emitting its signal, so the input has to cope
    // with a setText() call from inside its own acceptance.
    QObject::connect(window.input, &TagAutocompleteInput::suggestionAccepted, [&](const QString& tag) {
        window.completed.append(tag);
        window.owned.clear();
        window.input->setText(window.owned);
    });
    // The last part, "ca", is what gets completed. Down moves from "cab" to "cad", which Return
    // then accepts.
    window.startEditing(QStringLiteral("work, ca"));
    window.press(Qt::Key_Down);
    window.press(Qt::Key_Return);
    EXPECT_EQ(window.completed, QStringList{QStringLiteral("cad")});
    EXPECT_EQ(window.input->text(), QString());
    EXPECT_EQ(window.input->field()->cursorPosition(), 0);
    EXPECT_THAT(window.rows(), IsEmpty());

    // A click on a row accepts it too, and the field keeps the focus.
    window.type(QStringLiteral("cam"));
    ASSERT_EQ(window.rows().size(), 1);
    QTest::mouseClick(window.rows().first(), Qt::LeftButton);
    window.settle();
    EXPECT_EQ(window.completed, (QStringList{QStringLiteral("cad"), QStringLiteral("cam")}));
    EXPECT_TRUE(window.input->field()->hasFocus());
    EXPECT_THAT(window.rows(), IsEmpty());
}

TEST(TagAutocompleteInput, ReportsTheEndOfEditingOneEventLoopTurnLater)
{
    TagInputWindow window;
    int ended = 0;
    QObject::connect(window.input, &TagAutocompleteInput::editingEnded, [&] { ++ended; });
    window.startEditing(QStringLiteral("ca"));
    // The list has to be open at this point, or its absence after the focus has left would prove
    // nothing.
    ASSERT_FALSE(window.rows().isEmpty());

    // Qt moves the focus at once, but the input goes on calling itself focused until the event
    // loop has run. Code that reads isFocused() directly after a focus change therefore sees the
    // earlier state.
    window.next->setFocus();
    EXPECT_TRUE(window.input->isFocused());
    EXPECT_EQ(ended, 0);
    window.settle();
    EXPECT_FALSE(window.input->isFocused());
    EXPECT_EQ(ended, 1);
    EXPECT_THAT(window.rows(), IsEmpty());

    // Focus that leaves and comes back within one turn is still focus: the late report is dropped.
    window.input->field()->setFocus();
    window.settle();
    window.next->setFocus();
    window.input->field()->setFocus();
    window.settle();
    EXPECT_TRUE(window.input->isFocused());
    // Still the one report from before: leaving and returning without a turn between them adds
    // none.
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(window.input->suggestions(), kFirstSix);
}

// What another program gets when it pastes the X selection ("primary" or "clipboard").
QString pasted(const QString& selection)
{
    QProcess xclip;
    // Points xclip at the test's own X server. The shared server is used without a check, so
    // callers must make sure that it exists first.
    xclip.setProcessEnvironment(test::XServer::shared()->processEnvironment());
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), selection, QStringLiteral("-o")});
    EXPECT_TRUE(xclip.waitForStarted(20000));
    // Our own event loop serves the selection while xclip reads it.
    EXPECT_TRUE(waitUntil([&] { return xclip.state() == QProcess::NotRunning; }));
    // This is empty both when the selection holds no text and when xclip could not deliver it. The
    // expectations above tell the two apart.
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

// Every way a user selects or copies text in a line edit: selecting with the mouse (drag, double
// click), with the keyboard, all of it, and the copy and cut keys.
void selectAndCopyEverywhichWay(TagInputWindow& window)
{
    QLineEdit* field = window.input->field();
    const int middle = field->height() / 2;
    // Drags from near the left edge to near the right one, so the selection runs across the text.
    QTest::mousePress(field, Qt::LeftButton, {}, QPoint(2, middle));
    QTest::mouseMove(field, QPoint(field->width() - 4, middle));
    QTest::mouseRelease(field, Qt::LeftButton, {}, QPoint(field->width() - 4, middle));
    window.settle();
    // Eight pixels from the left lies within the first word, which the double click selects.
    QTest::mouseDClick(field, Qt::LeftButton, {}, QPoint(8, middle));
    QTest::mouseRelease(field, Qt::LeftButton, {}, QPoint(8, middle));
    window.settle();
    // The selection grows from the end of the text: one character, then back to a word boundary,
    // then to the start.
    window.press(Qt::Key_End);
    window.press(Qt::Key_Left, Qt::ShiftModifier);
    window.press(Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier);
    window.press(Qt::Key_Home, Qt::ShiftModifier);
    // Coming back with Shift+Tab selects the whole text.
    window.press(Qt::Key_Tab);
    // The previous Tab has moved the focus to the second field, so this key is sent there and
    // brings the focus back. That relies on text that matches no tag, since an open list would
    // have taken the Tab.
    window.press(Qt::Key_Backtab, Qt::ShiftModifier);
    // The copy keys come before the cut keys because a cut empties a plain field. By the time
    // Shift+Delete is pressed there, nothing is left to cut, and the clipboard keeps the text from
    // before.
    window.press(Qt::Key_A, Qt::ControlModifier);
    window.press(Qt::Key_C, Qt::ControlModifier);
    window.press(Qt::Key_Insert, Qt::ControlModifier);
    window.press(Qt::Key_A, Qt::ControlModifier);
    window.press(Qt::Key_X, Qt::ControlModifier);
    window.press(Qt::Key_Delete, Qt::ShiftModifier);
}

TEST(TagAutocompleteInput, TheProtectedFieldKeepsItsTextOffTheClipboardAndThePrimarySelection)
{
    // pasted() uses the server without checking it, so the test stops here if there is none.
    ASSERT_NE(test::XServer::shared(), nullptr);
    const QString secret = QStringLiteral("payroll-2026");
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The primary selection is a feature of the platform, and without it half of the checks below
    // would have no meaning.
    ASSERT_TRUE(clipboard->supportsSelection());

    for (bool isProtected : {false, true}) {
        SCOPED_TRACE(isProtected ? "protected" : "plain");
        // Both are refilled for each pass, since the plain pass leaves the secret in them and the
        // protected pass would otherwise find it there.
        clipboard->setText(QStringLiteral("earlier clipboard"), QClipboard::Clipboard);
        clipboard->setText(QStringLiteral("earlier selection"), QClipboard::Selection);
        TagInputWindow window(isProtected);
        window.startEditing(secret);
        selectAndCopyEverywhichWay(window);
        if (isProtected) {
            EXPECT_EQ(pasted(QStringLiteral("primary")), QStringLiteral("earlier selection"));
            EXPECT_EQ(pasted(QStringLiteral("clipboard")), QStringLiteral("earlier clipboard"));
            EXPECT_EQ(window.input->text(), secret) << "copy and cut keys leave the text";
            // Dragging the text and the context menu's copy entry are two more ways out of a line
            // edit, checked by their settings here and not by input.
            EXPECT_FALSE(window.input->field()->dragEnabled());
            EXPECT_FALSE(window.input->field()->acceptDrops());
            EXPECT_EQ(window.input->field()->contextMenuPolicy(), Qt::NoContextMenu);
            EXPECT_TRUE(window.input->field()->inputMethodHints().testFlags(Qt::ImhSensitiveData |
                                                                            Qt::ImhNoPredictiveText));
        } else {
            // The same steps on a plain field do reach both (the last mouse selection is the word
            // double-clicked), so the checks above can see a leak.
            const QString primary = pasted(QStringLiteral("primary"));
            // An empty string is a prefix of any text, so without this check the next one would
            // pass even if nothing had been selected.
            EXPECT_FALSE(primary.isEmpty());
            EXPECT_TRUE(secret.startsWith(primary)) << primary.toStdString();
            // Ctrl+A comes before each pair of copy or cut keys, so the clipboard gets the whole
            // text and not one word.
            EXPECT_EQ(pasted(QStringLiteral("clipboard")), secret);
        }
    }

    // Deleting to the end of the line, which copies in a plain field, only deletes here.
    clipboard->setText(QStringLiteral("earlier clipboard"), QClipboard::Clipboard);
    TagInputWindow window(true);
    window.startEditing(secret);
    // Ctrl+K deletes from the caret onwards, so starting at the beginning it removes the whole
    // text.
    window.press(Qt::Key_Home);
    window.press(Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(window.input->text(), QString());
    EXPECT_EQ(pasted(QStringLiteral("clipboard")), QStringLiteral("earlier clipboard"));
}

TEST(TagAutocompleteInput, TheProtectedFieldStillMovesByWordsAndUndoes)
{
    TagInputWindow window(true);
    window.startEditing(QStringLiteral("alpha beta"));
    // The caret goes from 10 to 6, the start of "beta", and Ctrl+Backspace then removes the six
    // characters of "alpha " before it.
    window.press(Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(window.input->field()->cursorPosition(), 6);
    window.press(Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(window.input->text(), QStringLiteral("beta"));
    // The deletion has to be reported like typed text, or the caller's copy would still hold the
    // longer string.
    EXPECT_EQ(window.owned, QStringLiteral("beta"));
    // One undo brings back the whole deleted word, not a single character.
    window.press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(window.input->text(), QStringLiteral("alpha beta"));
    window.press(Qt::Key_Home);
    // Moving to the start of the next word takes the blank along, so six characters are selected.
    window.press(Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(window.input->field()->selectedText(), QStringLiteral("alpha "));
}

} // namespace
} // namespace tessary
