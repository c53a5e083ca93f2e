// The catalog's promise to its views: when they hear of a change, every lookup already answers for the
// list as changed, and the shown list is announced after the captures.
#include "app/model/LibraryCatalog.h"
#include "app/model/LibraryModelFixture.h"
#include "app/model/SampleLibraryItems.h"

#include "support/QtPrinting.h"

#include <gtest/gtest.h>

#include <functional>

namespace tessary::test {
namespace {

using sample::at;
using sample::capture;
using sample::kToday;
using sample::uid;

// Tags in the order the completion gives them, which the expected lists below rely on being
// sorted.
QStringList completionTags(const LibraryCatalog& catalog)
{
    QStringList tags;
    for (const TagCompletion::Entry& entry : catalog.tagCompletion().tags())
        tags.append(entry.tag);
    return tags;
}

// Names only, in the catalog's own order; the expected lists below have them sorted.
QStringList applicationNames(const LibraryCatalog& catalog)
{
    QStringList names;
    for (const SourceApplication& application : catalog.sourceApplications())
        names.append(application.name);
    return names;
}

// What a listener of itemsChanged could read at that moment.
struct Seen {
    // Holds the titles found for the ids asked about, not the ids, with "-" where the catalog has
    // no such capture.
    QStringList ids{};
    // Runs parallel to the titles, with -1 for a capture that is not in the list.
    QList<qsizetype> places{};
    QStringList tags{};
    QStringList applications{};
    qint64 navigation = 0;
    int fixtures = 0;
};

// Asks the lookups in one go, so that calling it inside a signal handler records the catalog as a
// listener finds it. Titles and places are appended in the order of the given ids, whether or not
// the capture exists.
Seen look(const LibraryCatalog& catalog, const QStringList& ids)
{
    Seen seen{.tags = completionTags(catalog),
              .applications = applicationNames(catalog),
              .navigation = catalog.navigationGeneration(),
              .fixtures = catalog.fixtureCount()};
    for (const QString& id : ids) {
        seen.ids.append(catalog.item(id) ? catalog.item(id)->title : QStringLiteral("-"));
        seen.places.append(catalog.itemIndex(id));
    }
    return seen;
}

// The days set the library order: a larger number is older and comes later in the list. Without an
// application the capture gets no capture source here, so it adds nothing to the expected
// applications.
LibraryItem tagged(char letter, int daysAgo, QStringList tags, const QString& application = {})
{
    return capture(letter, at(kToday.addDays(-daysAgo)), [&](LibraryItem& item) {
        item.tags = std::move(tags);
        if (!application.isEmpty())
            item.captureSource =
                CaptureSource(CaptureSource::Kind::window,
                              {SourceApplication{.name = application, .bundleIdentifier = std::nullopt}});
    });
}

// Each case starts from a fresh catalog holding A and C, makes one change and compares what a
// listener read during the signal with the expected lookups. A lookup brought up to date only
// after the signal would show its old answer here.
TEST(LibraryCatalog, EachChangeIsAnnouncedOnceWithEveryLookupAlreadyCurrent)
{
    const QStringList ids{uid('A'), uid('B'), uid('C'), uid('D')};
    struct Case {
        const char* name;
        // Changes the catalog holding A (newest) and C.
        std::function<void(LibraryCatalog&)> change;
        // The titles and places of A, B, C and D, the completion and the applications afterwards.
        QStringList titles;
        QList<qsizetype> places;
        QStringList tags;
        QStringList applications;
        // Whether the set of captures the viewer may move to changed.
        bool navigationMoves;
    };
    const QList<Case> cases{
        {"a new list",
         [](LibraryCatalog& catalog) {
             // A and C are gone and answer -1, while B and D take places 0 and 1. D names no
             // application, so only Editor is left.
             catalog.assign({tagged('B', 1, {"beta"}, "Editor"), tagged('D', 3, {"delta"})});
         },
         {"-", "Capture B", "-", "Capture D"},
         {-1, 0, -1, 1},
         {"beta", "delta"},
         {"Editor"},
         true},
        {"the same captures again",
         [](LibraryCatalog& catalog) { catalog.assign(catalog.items()); },
         {"Capture A", "-", "Capture C", "-"},
         {0, -1, 1, -1},
         {"alpha", "gamma"},
         {"Terminal"},
         false},
        {"captures inserted in library order",
         [](LibraryCatalog& catalog) {
             // Handed over oldest first, D before B, yet B lands between A and C and D at the end:
             // the places become 0, 1, 2 and 3.
             catalog.insert({tagged('D', 3, {"delta"}, "Editor"), tagged('B', 1, {"beta"})},
                            &LibraryItem::libraryOrder);
         },
         {"Capture A", "Capture B", "Capture C", "Capture D"},
         {0, 1, 2, 3},
         {"alpha", "beta", "delta", "gamma"},
         {"Editor", "Terminal"},
         true},
        {"a capture in the trash inserted",
         [](LibraryCatalog& catalog) {
             LibraryItem trashed = tagged('B', 1, {"beta"});
             // In the trash, B still takes place 1 and is found by its id, but its tag is not
             // offered and the navigation does not move.
             trashed.trashedAt = at(kToday);
             catalog.insert({trashed}, &LibraryItem::libraryOrder);
         },
         {"Capture A", "Capture B", "Capture C", "-"},
         {0, 1, 2, -1},
         {"alpha", "gamma"},
         {"Terminal"},
         false},
        {"a capture changed in place",
         [](LibraryCatalog& catalog) {
             // Starts from a copy of the catalog's own capture, so the id is kept; C stays at
             // place 1 while its title, tag and application are replaced.
             LibraryItem changed = *catalog.item(uid('C'));
             changed.title = QStringLiteral("Renamed");
             changed.tags = {"omega"};
             changed.captureSource =
                 CaptureSource(CaptureSource::Kind::window,
                               {SourceApplication{.name = "Editor", .bundleIdentifier = std::nullopt}});
             catalog.changeInPlace({changed});
         },
         {"Capture A", "-", "Renamed", "-"},
         {0, -1, 1, -1},
         {"alpha", "omega"},
         {"Editor", "Terminal"},
         false},
        {"a capture moved to the trash in place",
         [](LibraryCatalog& catalog) {
             LibraryItem changed = *catalog.item(uid('A'));
             // A keeps place 0 and can still be looked up, and Terminal is still listed. Its tag
             // alpha leaves the completion, and the navigation moves because A may no longer be
             // visited.
             changed.trashedAt = at(kToday);
             catalog.changeInPlace({changed});
         },
         {"Capture A", "-", "Capture C", "-"},
         {0, -1, 1, -1},
         {"gamma"},
         {"Terminal"},
         true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        LibraryCatalog catalog;
        catalog.assign({tagged('A', 0, {"alpha"}, "Terminal"), tagged('C', 2, {"gamma"})});
        // Both counters are read after the setup, so the checks below see only what the change
        // adds to them.
        const qint64 navigation = catalog.navigationGeneration();
        const qint64 generation = catalog.itemsGeneration();
        QList<Seen> heard;
        // Connected after the first assign, so the one expected signal has to come from the
        // change.
        QObject::connect(&catalog, &LibraryCatalog::itemsChanged, [&] { heard.append(look(catalog, ids)); });

        test.change(catalog);

        // Stops the test when nothing was heard, since constFirst needs a list with an entry.
        ASSERT_EQ(heard.size(), 1);
        const Seen& seen = heard.constFirst();
        EXPECT_EQ(seen.ids, test.titles);
        EXPECT_EQ(seen.places, test.places);
        EXPECT_EQ(seen.tags, test.tags);
        EXPECT_EQ(seen.applications, test.applications);
        EXPECT_EQ(seen.navigation - navigation, test.navigationMoves ? 1 : 0);
        // Rises by one for every case, including those in which the navigation stays still.
        EXPECT_EQ(catalog.itemsGeneration(), generation + 1);
        // What was heard is what stays.
        EXPECT_EQ(look(catalog, ids).tags, seen.tags);
    }
}

TEST(LibraryCatalog, AChangeInPlaceTellsWhichTitlesChangedAndKeepsTheRows)
{
    LibraryCatalog catalog;
    catalog.assign({tagged('A', 0, {}), tagged('B', 1, {}), tagged('C', 2, {})});
    // Shows all three captures, with rows that refer into the catalog's list: A is row 0 and C is
    // row 2.
    catalog.list().resetEntries(LibraryRows(catalog.items()), nullptr);
    const qint64 order = catalog.list().orderGeneration();

    LibraryItem renamed = *catalog.item(uid('C'));
    renamed.title = QStringLiteral("Renamed");
    LibraryItem favourite = *catalog.item(uid('A'));
    favourite.favorite = true;
    // The answer follows the order of the captures passed in, not their places: C comes first and
    // was renamed, A comes second and only became a favourite.
    const std::vector<bool> retitled = catalog.changeInPlace({renamed, favourite});

    EXPECT_EQ(retitled, (std::vector<bool>{true, false}));
    // The shown rows refer into the captures, so they read the changes without being made again.
    ASSERT_TRUE(catalog.visibleItems().refersTo(catalog.items()));
    EXPECT_EQ(catalog.visibleItems().at(2).title, QStringLiteral("Renamed"));
    EXPECT_TRUE(catalog.visibleItems().at(0).favorite);
    // No row moved, so the shown order counts as the same one.
    EXPECT_EQ(catalog.list().orderGeneration(), order);
}

// Inserting changes the captures but adds nothing to the shown list; the rows already there have
// to be carried along to the new places.
TEST(LibraryCatalog, InsertedCapturesTakeTheirRowsPlacesInTheShownList)
{
    LibraryCatalog catalog;
    catalog.assign({tagged('A', 0, {}), tagged('C', 2, {})});
    catalog.list().resetEntries(LibraryRows(catalog.items()), nullptr);

    // B is one day old and falls between A and C, so its place is 1 and C moves from place 1 to 2.
    const qsizetype place = catalog.insert({tagged('B', 1, {})}, &LibraryItem::libraryOrder);

    EXPECT_EQ(place, 1);
    // The rows follow their entries: A and C are read where they now are.
    ASSERT_TRUE(catalog.visibleItems().refersTo(catalog.items()));
    QStringList shown;
    for (const LibraryItem& item : catalog.visibleItems())
        shown.append(item.title);
    // C's row must now read place 2; a row left at place 1 would show B.
    EXPECT_EQ(shown, (QStringList{"Capture A", "Capture C"}));
}

TEST(LibraryCatalog, WhileOnlyTheFirstPageIsInTheCompletionWaitsForTheWholeLibrary)
{
    LibraryCatalog catalog;
    // Set before the list is assigned, so that assign already knows the library is only partly
    // loaded and leaves the completion empty.
    catalog.setLoadedThrough(LibraryPlace::of(tagged('A', 0, {})));
    catalog.assign({tagged('A', 0, {"alpha"})});
    EXPECT_TRUE(catalog.firstPageOnly());
    EXPECT_TRUE(completionTags(catalog).isEmpty());

    LibraryItem edited = *catalog.item(uid('A'));
    edited.tags = {"edited"};
    // An edit on the first page must not slip its tag into the completion either.
    catalog.changeInPlace({edited});
    EXPECT_TRUE(completionTags(catalog).isEmpty());

    // No place means the whole library is in. The assign after it fills the completion, with the
    // tag edited earlier among the rest.
    catalog.setLoadedThrough(std::nullopt);
    catalog.assign({edited, tagged('B', 1, {"beta"})});
    EXPECT_EQ(completionTags(catalog), (QStringList{"beta", "edited"}));
}

TEST(LibraryCatalog, AnAdoptedListReturnsWhatItReplaced)
{
    LibraryCatalog catalog;
    catalog.assign({tagged('A', 0, {}), tagged('B', 1, {})});
    catalog.list().resetEntries(LibraryRows(catalog.items()), nullptr);

    QList<LibraryItem> next{tagged('C', 2, {"gamma"})};
    // Made from the very list that is adopted with it, because the indexes answer with places in
    // that list.
    LibraryIndexes indexes = LibraryIndexes::of(next);
    const PreparedItems replaced = catalog.adopt(next, std::move(indexes), true);

    ASSERT_EQ(replaced.items.size(), 2);
    EXPECT_EQ(replaced.items.at(1).id, uid('B'));
    // The old indexes come back together with the old captures and still fit them: B is at place 1
    // there, though the catalog no longer knows it.
    EXPECT_EQ(replaced.indexes.places.indexOf(replaced.items, uid('B')), 1);
    EXPECT_EQ(replaced.visibleItems.size(), 2);
    EXPECT_EQ(catalog.itemIndex(uid('C')), 0);
    EXPECT_FALSE(catalog.item(uid('A')));
    EXPECT_EQ(completionTags(catalog), QStringList{"gamma"});
}

// Adds nothing to the fixture; it gives these tests a suite name of their own, as GoogleTest does
// not allow TEST and TEST_F to share one.
class LibraryCatalogModelTest : public LibraryModelFixture {};

// Through the model: the captures are announced before the shown list, each once, and a listener of
// either finds the changed capture by id and in the shown rows.
TEST_F(LibraryCatalogModelTest, TheModelsChangesAnnounceTheCapturesThenTheShownList)
{
    // Each capture is 60 seconds older than the one before, so Capture 0 leads the list.
    for (int index = 0; index < 3; ++index)
        addCapture(kStart + -60.0 * index, QStringLiteral("Capture %1").arg(index));
    markRecognised();
    std::unique_ptr<LibraryModel> model = makeModel();
    start(*model);
    // A recognition finishing during a case could announce changes of its own and upset the count
    // of two signals.
    model->ocrQueue().stop();
    const QString first = model->visibleItems().at(0).id;

    struct Case {
        const char* name;
        std::function<void(LibraryModel&)> change;
        QString expectedTitle;
    };
    // The cases run in order on one model, and each puts its own title at the top: Edited, then
    // Listed, then Saved.
    const QList<Case> cases{
        {"an edit",
         [&](LibraryModel& changed) {
             changed.updateItem(*changed.item(first), [](LibraryItem& item) { item.title = "Edited"; });
         },
         "Edited"},
        {"a new list",
         [&](LibraryModel& changed) {
             QList<LibraryItem> items = changed.items();
             items[0].title = QStringLiteral("Listed");
             changed.setItems(items);
         },
         "Listed"},
        {"a saved capture",
         [&](LibraryModel& changed) {
             // Dated 60 seconds after kStart, so it is newer than the other three and goes to the
             // top.
             changed.insertSavedItem(addCapture(kStart + 60.0, QStringLiteral("Saved")));
         },
         "Saved"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QStringList heard;
        // Makes one listener for each signal. The name is captured by value because the inner
        // function is called after this one has returned; the model and the list of what was heard
        // are captured by reference.
        const auto listen = [&](const char* signal) {
            return [&, signal] {
                const LibraryItem shown = model->catalog().visibleItems().at(0);
                // Looks the leading row up by its id as well, so the entry reads "missing" if the
                // rows and the lookup disagree.
                const std::optional<LibraryItem> found = model->catalog().item(shown.id);
                heard.append(QString::fromLatin1(signal) + QLatin1Char(':') +
                             (found ? found->title : QStringLiteral("missing")));
            };
        };
        const auto items =
            QObject::connect(&model->catalog(), &LibraryCatalog::itemsChanged, listen("items"));
        const auto visible =
            QObject::connect(&model->catalog(), &LibraryCatalog::visibleItemsChanged, listen("visible"));

        test.change(*model);

        // The listeners write to a list that ends with this round, so they must be gone before the
        // next case changes the model.
        QObject::disconnect(items);
        QObject::disconnect(visible);
        // At itemsChanged the shown rows are still the old ones, read through the changed captures for
        // an edit in place; by visibleItemsChanged the new capture leads the list.
        ASSERT_EQ(heard.size(), 2);
        EXPECT_TRUE(heard.at(0).startsWith(QStringLiteral("items:")));
        EXPECT_EQ(heard.at(1), QStringLiteral("visible:") + test.expectedTitle);
    }
}

} // namespace
} // namespace tessary::test
