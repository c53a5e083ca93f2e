/*
 * Checks the selection of the library list: one focused capture and a set of selected ones.
 * Setting the focus narrows the set to that capture, while setting the set can widen it again.
 * When the list changes, keepShown() trims both to what is still visible. A selection made for the
 * opening is marked as such until a choice is made or the opening is ended, and trimming does not
 * count as a choice.
 */
#include "app/model/LibrarySelection.h"

#include "app/model/SampleLibraryItems.h"
#include "support/QtPrinting.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tessary;
using sample::at;
using sample::capture;
using sample::kToday;
using sample::uid;

namespace {

// Builds rows in the order of the letters. The captures share one date, so they differ by letter
// alone.
LibraryRows listOf(std::initializer_list<char> letters)
{
    QList<LibraryItem> items;
    for (char letter : letters)
        items.append(capture(letter, at(kToday)));
    return LibraryRows(items);
}

} // namespace

TEST(LibrarySelection, FocusingNarrowsTheSelectionToTheFocusedCaptureEvenWhenFocusedAlready)
{
    LibrarySelection selection;
    QSignalSpy focus(&selection, &LibrarySelection::selectedIDChanged);
    QSignalSpy selected(&selection, &LibrarySelection::selectedIDsChanged);
    selection.setSelectedID(uid('A'));
    // Widens the set without touching the focus: the focus signal stays at 1 and the set signal
    // goes to 2.
    selection.setSelectedIDs({uid('A'), uid('B')});
    EXPECT_EQ(focus.count(), 1);
    EXPECT_EQ(selected.count(), 2);

    // The focus is on A already, so its signal stays silent, but the set shrinks from A and B to A
    // and is announced a third time.
    selection.setSelectedID(uid('A'));
    EXPECT_EQ(focus.count(), 1);
    EXPECT_EQ(selected.count(), 3);
    EXPECT_EQ(selection.selectedIDs(), QSet<QString>{uid('A')});

    // Clearing the focus empties the set as well.
    selection.setSelectedID(std::nullopt);
    EXPECT_EQ(focus.count(), 2);
    EXPECT_TRUE(selection.selectedIDs().isEmpty());
}

TEST(LibrarySelection, KeepShownDropsWhatTheListNoLongerShowsAndMovesTheFocusOnlyWhenItGoes)
{
    const struct {
        const char* label;
        std::optional<QString> focus;
        QSet<QString> selected;
        LibraryRows visible;
        std::optional<QString> focusAfter;
        QSet<QString> selectedAfter;
    } cases[] = {
        {"all shown",
         uid('B'),
         {uid('A'), uid('B')},
         listOf({'A', 'B', 'C'}),
         uid('B'),
         {uid('A'), uid('B')}},
        {"one of several gone", uid('B'), {uid('A'), uid('B')}, listOf({'B', 'C'}), uid('B'), {uid('B')}},
        {"the focus gone",
         uid('B'),
         {uid('A'), uid('B'), uid('C')},
         listOf({'C', 'A'}),
         uid('C'),
         {uid('A'), uid('C')}},
        {"all gone", uid('A'), {uid('A')}, listOf({'C'}), std::nullopt, {}},
    };
    // When the focus goes, it moves to the first visible row that is still selected. With A, B and
    // C selected, B focused and C, A shown, that is C. With A selected and C shown, nothing
    // selected is left, so the focus becomes empty and does not jump to C.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LibrarySelection selection;
        // The focus must be set first, because setting it reduces the set to one capture and would
        // undo the line below.
        selection.setSelectedID(c.focus);
        selection.setSelectedIDs(c.selected);
        QSignalSpy focus(&selection, &LibrarySelection::selectedIDChanged);
        selection.keepShown(c.visible);
        EXPECT_EQ(selection.selectedID(), c.focusAfter);
        EXPECT_EQ(selection.selectedIDs(), c.selectedAfter);
        // The focus signal is expected just where the focus differs afterwards, which is so in the
        // last two cases.
        EXPECT_EQ(focus.count(), c.focusAfter == c.focus ? 0 : 1);
    }
}

TEST(LibrarySelection, ATrimIsNoChoiceOfTheUsersButAnyChoiceEndsTheOpeningsSelection)
{
    LibrarySelection trimmed;
    trimmed.selectForOpening(uid('A'));
    // Even a trim that leaves nothing selected keeps the mark of the opening.
    trimmed.keepShown(listOf({'B'}));
    EXPECT_EQ(trimmed.selectedID(), std::nullopt);
    EXPECT_TRUE(trimmed.openingSelected());

    // The second choice picks the capture that is focused already. It changes no value but must
    // still end the opening's selection.
    const std::function<void(LibrarySelection&)> choices[] = {
        [](LibrarySelection& s) { s.setSelectedID(uid('B')); },
        [](LibrarySelection& s) { s.setSelectedID(uid('A')); },
        [](LibrarySelection& s) {
            s.setSelectedIDs({uid('A'), uid('B')});
        },
        [](LibrarySelection& s) { s.endOpening(); },
    };
    for (const auto& choose : choices) {
        LibrarySelection selection;
        selection.selectForOpening(uid('A'));
        ASSERT_TRUE(selection.openingSelected());
        choose(selection);
        EXPECT_FALSE(selection.openingSelected());
    }
}
