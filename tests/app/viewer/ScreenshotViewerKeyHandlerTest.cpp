/*
 * Sends key clicks to a window of ordinary controls and checks when the handler takes an arrow key
 * for moving between captures and when it lets the key pass. The handler belongs to a view in that
 * window and calls back with -1 or 1; the callback's answer decides whether the key is consumed.
 * The tests look at two sides: the offsets asked for and the keys that reached the focused
 * control.
 */
#include "app/viewer/ScreenshotViewerKeyHandler.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace tessary {
namespace {

// A focusable control that records the keys that reach it.
class KeyRecorder : public QWidget {
public:
    KeyRecorder() { setFocusPolicy(Qt::StrongFocus); }
    std::vector<int> keys;

protected:
    // The event stays accepted and the base class is not called, so a key is recorded once and
    // does not travel on to the parent.
    void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

class ScreenshotViewerKeyHandlerTest : public ::testing::Test {
protected:
    QWidget window;
    KeyRecorder* control = new KeyRecorder;
    QLineEdit* field = new QLineEdit;
    QTextEdit* notes = new QTextEdit;
    QPlainTextEdit* plain = new QPlainTextEdit;
    QSpinBox* spin = new QSpinBox;
    QComboBox* editableCombo = new QComboBox;
    QWidget* view = new QWidget;
    std::vector<int> offsets;
    // Read by the callback at each call, so a test can change the answer after SetUp.
    bool moves = true;

    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        editableCombo->setEditable(true);
        for (QWidget* widget :
             std::initializer_list<QWidget*>{control, field, notes, plain, spin, editableCombo})
            layout->addWidget(widget);
        // The view stays out of the layout and has no size; the keys go to the controls beside it,
        // so the handler has to see them without its view having the focus.
        view->setParent(&window);
        view->resize(0, 0);
        // Not kept in a variable: the handler lives and dies with the view passed to it.
        new ScreenshotViewerKeyHandler(view, [this](int offset) {
            offsets.push_back(offset);
            return moves;
        });
        activate(window);
        control->setFocus();
    }

    static void activate(QWidget& target)
    {
        target.show();
        target.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&target));
    }

    // A key as the application delivers it: to the focused widget of the active window.
    static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, Qt::Key(key), modifiers);
    }
};

TEST_F(ScreenshotViewerKeyHandlerTest, ArrowsWithoutModifiersMove)
{
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        std::vector<int> offsets;
    };
    const Case cases[] = {
        {"left", Qt::Key_Left, Qt::NoModifier, {-1}},
        {"right", Qt::Key_Right, Qt::NoModifier, {1}},
        {"keypad arrow", Qt::Key_Right, Qt::KeypadModifier, {1}},
        {"shift", Qt::Key_Left, Qt::ShiftModifier, {}},
        {"control", Qt::Key_Right, Qt::ControlModifier, {}},
        {"alt", Qt::Key_Left, Qt::AltModifier, {}},
        {"meta", Qt::Key_Right, Qt::MetaModifier, {}},
        {"up", Qt::Key_Up, Qt::NoModifier, {}},
        {"letter", Qt::Key_A, Qt::NoModifier, {}},
    };
    for (const Case& c : cases) {
        offsets.clear();
        control->keys.clear();
        press(c.key, c.modifiers);
        EXPECT_EQ(offsets, c.offsets) << c.name;
        // A move consumes the key; anything else reaches the focused control.
        const bool reached =
            std::find(control->keys.begin(), control->keys.end(), c.key) != control->keys.end();
        // A search instead of a comparison of the whole list, because QTest also sends a press of
        // the modifier key itself, such as Key_Shift before Key_Left.
        EXPECT_EQ(reached, c.offsets.empty()) << c.name;
    }
}

TEST_F(ScreenshotViewerKeyHandlerTest, RefusedMoveLetsTheKeyThrough)
{
    moves = false;
    press(Qt::Key_Right);
    EXPECT_EQ(offsets, std::vector<int>{1});
    EXPECT_EQ(control->keys, std::vector<int>{Qt::Key_Right});
}

TEST_F(ScreenshotViewerKeyHandlerTest, TextFieldsKeepTheirArrows)
{
    field->setText(QStringLiteral("notes"));
    // The spin box and the editable combo box hold the focus themselves, not their inner line
    // edit, so they have to be recognised as editors in their own right.
    for (QWidget* editor : std::initializer_list<QWidget*>{field, notes, plain, spin, editableCombo}) {
        editor->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), editor);
        press(Qt::Key_Left);
        press(Qt::Key_Right);
        EXPECT_TRUE(offsets.empty()) << editor->metaObject()->className();
    }
    // The caret is at 5, after "notes": the loop moved it left to 4 and back. The next Left must
    // bring it to 4.
    const int caret = field->cursorPosition();
    field->setFocus();
    press(Qt::Key_Left);
    EXPECT_EQ(field->cursorPosition(), caret - 1);
    EXPECT_TRUE(offsets.empty());
}

TEST_F(ScreenshotViewerKeyHandlerTest, OnlyTheActiveViewerWindowCounts)
{
    KeyRecorder* other = new KeyRecorder;
    QWidget otherWindow;
    auto* layout = new QVBoxLayout(&otherWindow);
    layout->addWidget(other);
    activate(otherWindow);
    other->setFocus();
    press(Qt::Key_Left);
    EXPECT_TRUE(offsets.empty());
    EXPECT_EQ(other->keys, std::vector<int>{Qt::Key_Left});

    // A key sent to the viewer's window while another window is active.
    QTest::keyClick(control, Qt::Key_Left);
    EXPECT_TRUE(offsets.empty());
    EXPECT_EQ(control->keys, std::vector<int>{Qt::Key_Left});

    // Activating the window again brings the moves back, so the handler was only idle, not gone.
    activate(window);
    press(Qt::Key_Left);
    EXPECT_EQ(offsets, std::vector<int>{-1});
}

TEST_F(ScreenshotViewerKeyHandlerTest, GoesWithItsView)
{
    delete view;
    press(Qt::Key_Left);
    EXPECT_TRUE(offsets.empty());
    EXPECT_EQ(control->keys, std::vector<int>{Qt::Key_Left});
}

} // namespace
} // namespace tessary
