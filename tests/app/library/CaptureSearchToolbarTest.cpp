/*
 * Checks a search toolbar and its filters popover against the state they edit. The fixture's tests
 * drive real widgets with clicks and key presses and then read the library model, or change the
 * model and read the widgets, with FiltersLibraryHost between the two. Tag text still being typed
 * is a draft on the toolbar until it is added or dropped. The last test swaps in a small in-memory
 * host to check what the toolbar leaves out for a protected area. Where events may still be
 * queued, settle() runs before results are read.
 */
#include "app/library/CaptureSearchToolbar.h"

#include "app/library/FiltersLibraryHost.h"
#include "app/library/FiltersPopover.h"
#include "app/model/LibraryModelFixture.h"
#include "app/widgets/TagAutocompleteInput.h"
#include "support/TestValues.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace tessary {
namespace {

using test::kEnglish;
using test::waitUntil;

// Handling one event can post another, as layout and popup changes do, so a single pass may stop
// short; four passes let short chains run out.
void settle()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

// Types the text as key presses, one character at a time, as a keyboard would.
void typeInto(QWidget* widget, const QString& text)
{
    // The key code is unknown and the character travels as the event's text, so commas, capitals
    // and é arrive the same way. A field that already holds text keeps it, and the new characters
    // are added to it.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    settle();
}

QStringList textsOf(const QList<QAbstractButton*>& buttons)
{
    QStringList texts;
    for (const QAbstractButton* button : buttons)
        texts.append(button->text());
    return texts;
}

// The toolbar over a real library model (no library opened: the model's values are what it edits), in
// a window whose width is the toolbar's.
class CaptureSearchToolbarTest : public test::LibraryModelFixture {
protected:
    void SetUp() override
    {
        // The host gets references into the model, and the calendar's lambdas refer to it too, so
        // the model has to outlive the host.
        model = makeModel();
        LibraryModel& library = *model;
        host = std::make_unique<FiltersLibraryHost>(
            library.catalog(), library.query(), library.search(),
            GridCalendar{.now = [&library] { return library.clock().now(); },
                         .timeZone = [&library] { return library.timeZone(); }});
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // Without margins the toolbar is exactly as wide as the window, which the test of the
        // layout widths relies on; the stretch below takes up the spare height.
        layout->setContentsMargins(0, 0, 0, 0);
        // The window owns the toolbar as its parent, so the raw pointer is valid until TearDown()
        // resets the window.
        toolbar = new CaptureSearchToolbar(*host, window.get());
        toolbar->setLocale(kEnglish);
        layout->addWidget(toolbar);
        layout->addStretch();
        window->resize(1000, 300);
        window->show();
        window->activateWindow();
        // Focus checks need an active window. A failed ASSERT in SetUp() keeps the test body from
        // running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // The toolbar goes with its window first, while the host and model it works on still exist.
    void TearDown() override { window.reset(); }

    void setWidth(int width)
    {
        window->resize(width, window->height());
        settle();
    }

    // The result is null when the click opened no popover, so callers assert on it before using
    // it.
    FiltersPopover* openFilters()
    {
        toolbar->filtersButton()->click();
        settle();
        return toolbar->popover();
    }

    // The widgets may sit in different parents, so their places are mapped to the window before
    // they are compared.
    QRect placeOf(const QWidget* widget) const
    {
        return QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size());
    }

    // Edits a copy of the model's current filters and returns it; the model changes when the
    // caller hands the result to setFilters(). Fields the callback leaves alone keep their present
    // values.
    CaptureSearchFilters filtersWith(const std::function<void(CaptureSearchFilters&)>& change)
    {
        CaptureSearchFilters filters = model->query().filters();
        change(filters);
        return filters;
    }

    std::unique_ptr<LibraryModel> model;
    std::unique_ptr<FiltersLibraryHost> host;
    std::unique_ptr<QWidget> window;
    CaptureSearchToolbar* toolbar = nullptr;
};

// The draft is split at commas, trimmed and stripped of empty parts. Tags compare without regard
// to case or accents, and the first spelling stays: "work" repeats "Work", and "Café" meets the
// "cafe" already chosen, so Work is the one addition.
TEST_F(CaptureSearchToolbarTest, DoneAddsOnlyNewTagsAndTheBadgeCountsEveryActiveFilter)
{
    EXPECT_FALSE(toolbar->filtersBadge()->isVisible());
    EXPECT_EQ(toolbar->filtersButton()->accessibleName(), QStringLiteral("Filters, 0 active"));
    EXPECT_FALSE(toolbar->chipRow()->isVisible());

    model->query().setFilters(
        filtersWith([](CaptureSearchFilters& f) { f.tags = {QStringLiteral("cafe")}; }));
    FiltersPopover* popover = openFilters();
    ASSERT_NE(popover, nullptr);
    ASSERT_TRUE(popover->isVisible());
    typeInto(popover->tagInput()->field(), QStringLiteral("Work, work ,, Café"));
    EXPECT_EQ(toolbar->tagDraft(), QStringLiteral("Work, work ,, Café"));
    QTest::mouseClick(popover->doneButton(), Qt::LeftButton);
    settle();

    EXPECT_EQ(model->query().filters().tags, (QStringList{QStringLiteral("cafe"), QStringLiteral("Work")}));
    EXPECT_FALSE(toolbar->showingFilters());
    EXPECT_EQ(toolbar->popover(), nullptr);
    EXPECT_EQ(toolbar->tagDraft(), QString());
    EXPECT_EQ(textsOf(toolbar->chipButtons()),
              (QStringList{QStringLiteral("#cafe"), QStringLiteral("#Work"), QStringLiteral("Clear all")}));

    model->query().setFilters(filtersWith([](CaptureSearchFilters& f) {
        f.tags.append(QStringLiteral("zeta"));
        f.favoritesOnly = true;
    }));
    EXPECT_TRUE(toolbar->filtersBadge()->isVisible());
    // Three tags and Favorites make 4; the Clear all chip is not counted.
    EXPECT_EQ(toolbar->filtersBadge()->text(), QStringLiteral("4"));
    EXPECT_EQ(toolbar->filtersButton()->accessibleName(), QStringLiteral("Filters, 4 active"));
    const QList<QAbstractButton*> chips = toolbar->chipButtons();
    EXPECT_EQ(textsOf(chips),
              (QStringList{QStringLiteral("#cafe"), QStringLiteral("#Work"), QStringLiteral("#zeta"),
                           QStringLiteral("Favorites"), QStringLiteral("Clear all")}));
    EXPECT_EQ(chips[0]->accessibleName(), QStringLiteral("Remove filter: #cafe"));
    EXPECT_TRUE(toolbar->chipRow()->isVisible());

    // Removing a tag chip removes that tag only, in place.
    QTest::mouseClick(chips[1], Qt::LeftButton);
    settle();
    EXPECT_EQ(model->query().filters().tags, (QStringList{QStringLiteral("cafe"), QStringLiteral("zeta")}));
    EXPECT_EQ(toolbar->filtersButton()->accessibleName(), QStringLiteral("Filters, 3 active"));
}

// The date field edited last wins and the other follows it, so From does not end up after To. A
// preset fills both fields, and editing From afterwards turns it into a custom range.
TEST_F(CaptureSearchToolbarTest, PresetsAndDateFieldsKeepARangeInOrder)
{
    // The fixture's clock stands at 29 May 2024, 16:26 UTC.
    FiltersPopover* popover = openFilters();
    ASSERT_NE(popover, nullptr);
    QTest::mouseClick(popover->presetButton(CaptureDatePreset::last7Days), Qt::LeftButton);
    settle();
    const QTimeZone utc = QTimeZone::utc();
    EXPECT_EQ(model->query().filters().datePreset, CaptureDatePreset::last7Days);
    // Today counts as one of the seven days: 23 to 29 May, with both bounds stored as the midnight
    // that starts the day.
    EXPECT_EQ(model->query().filters().from,
              Timestamp::fromDateTime(QDateTime(QDate(2024, 5, 23), QTime(0, 0), utc)));
    EXPECT_EQ(model->query().filters().to,
              Timestamp::fromDateTime(QDateTime(QDate(2024, 5, 29), QTime(0, 0), utc)));
    EXPECT_EQ(popover->fromField()->date(), QDate(2024, 5, 23));
    EXPECT_EQ(popover->toField()->date(), QDate(2024, 5, 29));
    EXPECT_TRUE(popover->presetButton(CaptureDatePreset::last7Days)->isChecked());
    EXPECT_TRUE(popover->customRangeButton()->isVisible());
    EXPECT_EQ(textsOf(toolbar->chipButtons()).first(), QStringLiteral("Last 7 days"));

    // A From after To moves To along and turns the preset off.
    popover->fromField()->setDate(QDate(2024, 5, 31));
    settle();
    EXPECT_EQ(model->query().filters().datePreset, CaptureDatePreset::custom);
    EXPECT_EQ(popover->toField()->date(), QDate(2024, 5, 31));
    EXPECT_EQ(model->query().filters().to,
              Timestamp::fromDateTime(QDateTime(QDate(2024, 5, 31), QTime(0, 0), utc)));
    for (CaptureDatePreset preset : CaptureDatePreset::allCases()) {
        // A preset without a button, for which presetButton() returns null, is passed over.
        if (QAbstractButton* button = popover->presetButton(preset)) {
            EXPECT_FALSE(button->isChecked()) << preset.rawValue().toStdString();
        }
    }
    EXPECT_FALSE(popover->customRangeButton()->isVisible());
    // To now lies before From, 31 May, so From is pulled back to the same day.
    popover->toField()->setDate(QDate(2024, 5, 20));
    settle();
    EXPECT_EQ(popover->fromField()->date(), QDate(2024, 5, 20));

    // "Any time" keeps the range, and "Use custom range" shows it again.
    QTest::mouseClick(popover->presetButton(CaptureDatePreset::anyTime), Qt::LeftButton);
    settle();
    EXPECT_EQ(model->query().filters().datePreset, CaptureDatePreset::anyTime);
    EXPECT_TRUE(popover->customRangeButton()->isVisible());
    QTest::mouseClick(popover->customRangeButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(model->query().filters().datePreset, CaptureDatePreset::custom);
    EXPECT_EQ(popover->fromField()->date(), QDate(2024, 5, 20));
    EXPECT_EQ(popover->toField()->date(), QDate(2024, 5, 20));

    // A custom range chip names both days; removing it leaves them as they were.
    model->query().setFilters(filtersWith([&](CaptureSearchFilters& f) {
        // The time of 13:00 does not show in the chip, which names days, but has to survive the
        // chip's removal.
        f.from = Timestamp::fromDateTime(QDateTime(QDate(2025, 3, 4), QTime(13, 0), utc));
        f.to = Timestamp::fromDateTime(QDateTime(QDate(2025, 3, 9), QTime(0, 0), utc));
    }));
    const QList<QAbstractButton*> chips = toolbar->chipButtons();
    // The range chip and Clear all.
    ASSERT_EQ(chips.size(), 2);
    EXPECT_EQ(chips[0]->text(), QStringLiteral("Mar 4, 2025 \u2013 Mar 9, 2025"));
    const CaptureSearchFilters before = model->query().filters();
    QTest::mouseClick(chips[0], Qt::LeftButton);
    settle();
    // Removing the chip switches the preset to any time, and that alone makes the filter inactive;
    // the stored bounds no longer count.
    EXPECT_EQ(model->query().filters().datePreset, CaptureDatePreset::anyTime);
    EXPECT_EQ(model->query().filters().from, before.from);
    EXPECT_EQ(model->query().filters().to, before.to);
    EXPECT_FALSE(toolbar->chipRow()->isVisible());
}

// Typing is checked without settle(), so the model has to follow within the key event itself. Two
// letters give two changes, "a" and then "ab", with no delay that would merge them.
TEST_F(CaptureSearchToolbarTest, TheSearchFieldWritesEveryKeystrokeAndCtrlFFocusesIt)
{
    QStringList written;
    QObject::connect(&model->query(), &LibraryQuery::queryChanged,
                     [&] { written.append(model->query().query()); });
    QTest::keyClicks(toolbar->searchField(), QStringLiteral("ab"));
    EXPECT_EQ(written, (QStringList{QStringLiteral("a"), QStringLiteral("ab")}));
    EXPECT_EQ(toolbar->countLabel()->text(), QStringLiteral("Searching\u2026"));
    EXPECT_TRUE(toolbar->clearSearchButton()->isVisible());
    EXPECT_FALSE(toolbar->findHint()->isVisible());

    QTest::mouseClick(toolbar->clearSearchButton(), Qt::LeftButton);
    EXPECT_EQ(model->query().query(), QString());
    EXPECT_EQ(toolbar->searchField()->text(), QString());
    EXPECT_EQ(toolbar->countLabel()->text(), QStringLiteral("0 captures"));
    EXPECT_FALSE(toolbar->clearSearchButton()->isVisible());
    EXPECT_TRUE(toolbar->findHint()->isVisible());

    // Blanks are text too: they show the clear button.
    model->query().setQuery(QStringLiteral("  "));
    EXPECT_EQ(toolbar->searchField()->text(), QStringLiteral("  "));
    EXPECT_TRUE(toolbar->clearSearchButton()->isVisible());
    EXPECT_FALSE(toolbar->findHint()->isVisible());

    // Focus is parked elsewhere first, so the shortcut has something to move; the key goes to the
    // window, not to the field.
    toolbar->sortPicker()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return toolbar->sortPicker()->hasFocus(); }));
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(toolbar->searchField()->hasFocus());
}

// Values flow both ways: a choice in the sort picker writes the model, and a sort set on the model
// shows in the picker.
TEST_F(CaptureSearchToolbarTest, TheCountLineAndSortPickerFollowTheModel)
{
    LibraryItem first{.id = QStringLiteral("A"), .createdAt = clock.now()};
    LibraryItem second{.id = QStringLiteral("B"), .createdAt = clock.now()};
    model->setItems({first, second});
    EXPECT_EQ(toolbar->titleLabel()->text(), QStringLiteral("All captures"));
    EXPECT_EQ(toolbar->countLabel()->text(), QStringLiteral("2 captures"));
    // Neither item is a favorite, so the section is empty.
    model->query().setSection(QStringLiteral("Favorites"));
    EXPECT_EQ(toolbar->titleLabel()->text(), QStringLiteral("Favorites"));
    EXPECT_EQ(toolbar->countLabel()->text(), QStringLiteral("0 captures"));

    QComboBox* sort = toolbar->sortPicker();
    ASSERT_EQ(sort->count(), 3);
    EXPECT_EQ(sort->itemText(2), QStringLiteral("Most relevant"));
    // QComboBox emits activated() for a user's choice and not for a change from code, so the test
    // emits it directly. Entry 1 is the oldest-first order.
    sort->activated(1);
    EXPECT_EQ(model->query().sort(), LibrarySearchSort::oldest);
    model->query().setSort(LibrarySearchSort::relevance);
    EXPECT_EQ(sort->currentText(), QStringLiteral("Most relevant"));
}

// From 800 up, title and controls share one row; from 400 to 799 the controls form a row below the
// title; under 400 the filters button drops below the search field as well.
TEST_F(CaptureSearchToolbarTest, LayoutsSwitchAtTheirWidthsWithoutLosingState)
{
    QTest::keyClicks(toolbar->searchField(), QStringLiteral("query"));
    toolbar->searchField()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return toolbar->searchField()->hasFocus(); }));
    // Beside means right of the title and level with it: the field starts above the bottom of the
    // count line. Without the vertical half, a field in a row below could pass.
    const auto titleBesideControls = [&] {
        return placeOf(toolbar->searchField()).left() > placeOf(toolbar->titleLabel()).right() &&
               placeOf(toolbar->searchField()).top() < placeOf(toolbar->countLabel()).bottom();
    };
    const auto fieldBesideButtons = [&] {
        return placeOf(toolbar->filtersButton()).left() > placeOf(toolbar->searchField()).right() &&
               placeOf(toolbar->filtersButton()).top() < placeOf(toolbar->searchField()).bottom();
    };
    struct Case {
        int width;
        bool oneRow;
        bool controlsInRow;
    };
    // The widths step over both thresholds by one pixel and end at 1000, so the way back from the
    // narrowest layout is tried too.
    for (const Case& c : {Case{800, true, true}, Case{799, false, true}, Case{400, false, true},
                          Case{399, false, false}, Case{1000, true, true}}) {
        SCOPED_TRACE(c.width);
        setWidth(c.width);
        EXPECT_EQ(toolbar->availableWidth(), c.width);
        EXPECT_EQ(titleBesideControls(), c.oneRow);
        EXPECT_EQ(fieldBesideButtons(), c.controlsInRow);
        if (!c.oneRow) {
            EXPECT_GE(placeOf(toolbar->searchField()).top(), placeOf(toolbar->countLabel()).bottom());
        }
        if (!c.controlsInRow) {
            EXPECT_GE(placeOf(toolbar->filtersButton()).top(), placeOf(toolbar->searchField()).bottom());
        }
        EXPECT_EQ(toolbar->searchField()->text(), QStringLiteral("query"));
        EXPECT_TRUE(toolbar->searchField()->hasFocus());
    }

    // The open popover and what was typed into it survive a switch too.
    FiltersPopover* popover = openFilters();
    ASSERT_NE(popover, nullptr);
    typeInto(popover->tagInput()->field(), QStringLiteral("draft"));
    // 390 is below the lower threshold and 900 above the upper one, so the layout changes twice
    // while the popover stays open.
    setWidth(390);
    setWidth(900);
    EXPECT_EQ(toolbar->popover(), popover);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(popover->tagInput()->text(), QStringLiteral("draft"));
}

// Reset clears the filters, category, application and tag draft but leaves the search text and
// sort order alone, which have no chip either.
TEST_F(CaptureSearchToolbarTest, ClearAllDiscardsTheTagDraftAndKeepsQueryAndSort)
{
    model->query().setQuery(QStringLiteral("invoice"));
    model->query().setSort(LibrarySearchSort::oldest);
    model->query().setCategory(QStringLiteral("Receipt"));
    model->query().setSourceApplicationID(QStringLiteral("org.example.Gone"));
    model->query().setFilters(filtersWith([](CaptureSearchFilters& f) {
        f.mediaKind = MediaKind::video;
        f.tags = {QStringLiteral("x")};
    }));
    // With no item in the model to name the application, its chip shows the id.
    EXPECT_EQ(textsOf(toolbar->chipButtons()),
              (QStringList{QStringLiteral("Recordings"), QStringLiteral("org.example.Gone"),
                           QStringLiteral("Receipt"), QStringLiteral("#x"), QStringLiteral("Clear all")}));

    FiltersPopover* popover = openFilters();
    ASSERT_NE(popover, nullptr);
    // The chosen application is gone from the list, yet stays offered and chosen.
    QComboBox* apps = popover->sourceApplicationPicker();
    ASSERT_EQ(apps->count(), 2);
    EXPECT_EQ(apps->itemText(0), QStringLiteral("All apps"));
    EXPECT_EQ(apps->currentText(), QStringLiteral("org.example.Gone"));
    typeInto(popover->tagInput()->field(), QStringLiteral("half typed"));
    // Closing it some other way than Done keeps the draft for next time.
    // Through the window system, as a real click outside reaches the popup.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(2, window->height() - 2));
    settle();
    EXPECT_FALSE(toolbar->showingFilters());
    EXPECT_EQ(toolbar->tagDraft(), QStringLiteral("half typed"));
    // The half-typed text must not have turned into a tag.
    EXPECT_EQ(model->query().filters().tags, QStringList{QStringLiteral("x")});
    popover = openFilters();
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(popover->tagInput()->text(), QStringLiteral("half typed"));

    QTest::mouseClick(popover->resetButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(toolbar->tagDraft(), QString());
    EXPECT_EQ(popover->tagInput()->text(), QString());
    // Default filters are built from a moment, here the fixture's clock; because that clock stands
    // still, the two sides can be equal.
    EXPECT_EQ(model->query().filters(), CaptureSearchFilters(clock.now()));
    EXPECT_EQ(model->query().category(), QStringLiteral("All"));
    EXPECT_EQ(model->query().sourceApplicationID(), std::nullopt);
    EXPECT_EQ(model->query().query(), QStringLiteral("invoice"));
    EXPECT_EQ(model->query().sort(), LibrarySearchSort::oldest);
    // With no filter and no draft left, the button has nothing to reset.
    EXPECT_FALSE(popover->resetButton()->isEnabled());
    EXPECT_FALSE(toolbar->chipRow()->isVisible());
}

TEST_F(CaptureSearchToolbarTest, ThePopoversPickersAndSwitchWriteTheModel)
{
    FiltersPopover* popover = openFilters();
    ASSERT_NE(popover, nullptr);
    ASSERT_NE(popover->captureTypePicker(), nullptr);
    popover->captureTypePicker()->activated(1);
    EXPECT_EQ(model->query().filters().mediaKind, MediaKind::image);
    QComboBox* categories = popover->categoryPicker();
    ASSERT_EQ(categories->count(), 10);
    EXPECT_EQ(categories->itemText(0), QStringLiteral("All categories"));
    EXPECT_EQ(categories->itemText(4), QStringLiteral("Web page"));
    categories->activated(1);
    EXPECT_EQ(model->query().category(), QStringLiteral("Code"));
    popover->favoritesSwitch()->click();
    EXPECT_TRUE(model->query().filters().favoritesOnly);
    // Type, category and favorites count one each, the same three that get chips.
    EXPECT_EQ(toolbar->activeFilterCount(), 3);
    EXPECT_EQ(textsOf(toolbar->chipButtons()),
              (QStringList{QStringLiteral("Screenshots"), QStringLiteral("Code"), QStringLiteral("Favorites"),
                           QStringLiteral("Clear all")}));
    // Return that no control takes is Done.
    QTest::keyClick(popover->favoritesSwitch(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(toolbar->showingFilters());
}

// Suggestions complete the part after the last comma and come in alphabetical order. Return does
// one of two things: with suggestions showing it accepts one and drops the rest of the text,
// otherwise it adds the typed tags. Neither way closes the popover, unlike Done.
TEST_F(CaptureSearchToolbarTest, ThePopoversTagInputAddsTagsAndListsThem)
{
    LibraryItem tagged{.id = QStringLiteral("A"), .createdAt = clock.now()};
    // Suggestions are drawn from the tags of the model's items, so one item with five tags is
    // enough.
    tagged.tags = {QStringLiteral("beta"), QStringLiteral("bear"), QStringLiteral("alpha"),
                   QStringLiteral("gamma"), QStringLiteral("delta")};
    model->setItems({tagged});
    FiltersPopover* popover = openFilters();
    ASSERT_NE(popover, nullptr);
    EXPECT_FALSE(popover->resetButton()->isEnabled());
    EXPECT_FALSE(popover->tagList()->isVisible());
    EXPECT_FALSE(popover->tagsCaption()->isVisible());

    // Accepting a suggestion adds that tag alone and empties the draft; the earlier part is dropped.
    TagAutocompleteInput* input = popover->tagInput();
    input->field()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return input->isFocused(); }));
    typeInto(input->field(), QStringLiteral("alpha, be"));
    ASSERT_EQ(input->suggestions(), (QStringList{QStringLiteral("bear"), QStringLiteral("beta")}));
    // One Down moves from bear to beta, so Return takes the second suggestion.
    QTest::keyClick(input->field(), Qt::Key_Down);
    QTest::keyClick(input->field(), Qt::Key_Return);
    settle();
    EXPECT_EQ(model->query().filters().tags, QStringList{QStringLiteral("beta")});
    EXPECT_EQ(toolbar->tagDraft(), QString());
    EXPECT_EQ(input->text(), QString());
    EXPECT_TRUE(popover->resetButton()->isEnabled());
    EXPECT_TRUE(toolbar->showingFilters());
    // Tags already chosen are not offered again.
    typeInto(input->field(), QStringLiteral("b"));
    EXPECT_EQ(input->suggestions(), QStringList{QStringLiteral("bear")});

    // Return with nothing offered adds what was typed; the list grows 32 points a tag up to 110.
    typeInto(input->field(), QStringLiteral("x, Gamma"));
    // The field still held the b from before, so it now reads "bx, Gamma". Escape closes the
    // suggestions, where gamma would match, so that Return adds the typed text in its own
    // spelling.
    QTest::keyClick(input->field(), Qt::Key_Escape);
    QTest::keyClick(input->field(), Qt::Key_Return);
    settle();
    EXPECT_EQ(model->query().filters().tags,
              (QStringList{QStringLiteral("beta"), QStringLiteral("bx"), QStringLiteral("Gamma")}));
    EXPECT_TRUE(toolbar->showingFilters());
    // Three tags at 32 each.
    EXPECT_EQ(popover->tagList()->height(), 96);
    EXPECT_TRUE(popover->tagsCaption()->isVisible());
    EXPECT_EQ(textsOf(popover->tagChips()),
              (QStringList{QStringLiteral("beta"), QStringLiteral("bx"), QStringLiteral("Gamma")}));
    EXPECT_EQ(popover->tagChips().first()->accessibleName(), QStringLiteral("Remove filter: beta"));

    // Done adds every tag still typed, then closes.
    typeInto(input->field(), QStringLiteral("alpha, delta"));
    QTest::mouseClick(popover->doneButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(model->query().filters().tags.size(), 5);
    EXPECT_FALSE(toolbar->showingFilters());

    popover = openFilters();
    ASSERT_NE(popover, nullptr);
    // Five tags would need 160, so the cap of 110 applies.
    EXPECT_EQ(popover->tagList()->height(), 110);
    QTest::mouseClick(popover->tagChips().at(1), Qt::LeftButton);
    settle();
    EXPECT_EQ(model->query().filters().tags, (QStringList{QStringLiteral("beta"), QStringLiteral("Gamma"),
                                                          QStringLiteral("alpha"), QStringLiteral("delta")}));
    // The chips are asked for again in each round, because removing the first one makes the next
    // tag the first.
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(popover->tagChips().at(0), Qt::LeftButton);
        settle();
    }
    EXPECT_EQ(model->query().filters().tags, QStringList{QStringLiteral("delta")});
    EXPECT_EQ(popover->tagList()->height(), 32);
}

// Hiding the toolbar differs from a click outside the popover: the draft is dropped instead of
// kept, and it is not added to the tags either.
TEST_F(CaptureSearchToolbarTest, LeavingTheScreenClosesThePopoverAndDropsTheDraft)
{
    FiltersPopover* popover = openFilters();
    ASSERT_NE(popover, nullptr);
    typeInto(popover->tagInput()->field(), QStringLiteral("pending"));
    toolbar->hide();
    settle();
    EXPECT_FALSE(toolbar->showingFilters());
    EXPECT_EQ(toolbar->popover(), nullptr);
    EXPECT_EQ(toolbar->tagDraft(), QString());
    EXPECT_TRUE(model->query().filters().tags.isEmpty());
}

// The protected area's session does not exist yet; this host stands in for it with plain values.
class ProtectedHost : public FiltersHost {
public:
    QString title() const override { return QStringLiteral("Protected"); }
    QString resultLabel() const override { return QStringLiteral("3 captured"); }
    QString query() const override { return m_query; }
    // Stores the value before emitting changed(), so a toolbar that reads back on the signal finds
    // the new text.
    void setQuery(const QString& query) override
    {
        m_query = query;
        emit changed();
    }
    CaptureSearchFilters filters() const override { return m_filters; }
    void setFilters(const CaptureSearchFilters& filters) override
    {
        m_filters = filters;
        emit changed();
    }
    QString category() const override { return QStringLiteral("All"); }
    // The setters for category, application and sort ignore their argument; the matching getters
    // return fixed values.
    void setCategory(const QString&) override {}
    std::optional<QString> sourceApplicationID() const override { return std::nullopt; }
    void setSourceApplicationID(const std::optional<QString>&) override {}
    LibrarySearchSort sort() const override { return LibrarySearchSort::newest; }
    void setSort(LibrarySearchSort) override {}
    QList<SourceApplication> applications() const override { return {}; }
    TagCompletion tagCompletion() const override { return {}; }
    bool isProtected() const override { return true; }
    bool searching() const override { return false; }
    // Goes through setFilters() so that a reset is announced with changed() too.
    void resetFilters() override { setFilters(CaptureSearchFilters(kNow)); }
    Timestamp now() const override { return kNow; }
    QTimeZone timeZone() const override { return QTimeZone::utc(); }

private:
    // One fixed moment serves now(), the initial filters and a reset, so a reset brings back the
    // filters the host began with.
    static constexpr Timestamp kNow = Timestamp::fromUnixSeconds(1'741'500'000);
    QString m_query;
    CaptureSearchFilters m_filters{kNow};
};

// A capture type already set still counts as an active filter and gets a chip, although the
// popover has no picker for it here. The sort picker lacks the relevance entry and holds two.
TEST(CaptureSearchToolbarProtected, OffersNoRelevanceOrCaptureTypeButCountsAnExistingType)
{
    // Declared before the toolbar, so it is destroyed after it. The filters are set before the
    // toolbar exists, so its first state has to be read from the host, not learned from changed().
    ProtectedHost host;
    CaptureSearchFilters filters = host.filters();
    filters.mediaKind = MediaKind::image;
    host.setFilters(filters);
    CaptureSearchToolbar toolbar(host);
    toolbar.show();
    EXPECT_EQ(toolbar.titleLabel()->text(), QStringLiteral("Protected"));
    EXPECT_EQ(toolbar.countLabel()->text(), QStringLiteral("3 captured"));
    EXPECT_EQ(toolbar.searchField()->placeholderText(), QStringLiteral("Search Protected\u2026"));
    EXPECT_EQ(toolbar.searchField()->accessibleName(), QStringLiteral("Search Protected"));
    ASSERT_EQ(toolbar.sortPicker()->count(), 2);
    EXPECT_EQ(toolbar.sortPicker()->itemText(0), QStringLiteral("Newest first"));
    EXPECT_EQ(toolbar.sortPicker()->itemText(1), QStringLiteral("Oldest first"));
    EXPECT_EQ(toolbar.filtersButton()->accessibleName(), QStringLiteral("Filters, 1 active"));
    EXPECT_EQ(textsOf(toolbar.chipButtons()),
              (QStringList{QStringLiteral("Screenshots"), QStringLiteral("Clear all")}));

    toolbar.filtersButton()->click();
    ASSERT_NE(toolbar.popover(), nullptr);
    EXPECT_EQ(toolbar.popover()->captureTypePicker(), nullptr);
    EXPECT_TRUE(toolbar.popover()->tagInput()->field()->isProtected());
    // Closes the popover while the toolbar and the host are still alive.
    toolbar.setShowingFilters(false);
}

} // namespace
} // namespace tessary
