// A change of single entries (an edit, a reload of a few captures) touches only those entries; what
// the model shows afterwards must be exactly what publishing the whole changed list shows.
#include "app/model/LibraryModel.h"
#include "app/model/SampleLibraryItems.h"

#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"
#include "support/ManualClock.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tessary;

namespace {

using sample::at;
using sample::capture;
using sample::kToday;
using sample::kZone;
using sample::uid;

// Newest first: A today; B and C yesterday at the same moment (so ordered by id); D a favourite
// receipt with tags; E in the Trash; F a sample whose text mentions an invoice.
QList<LibraryItem> library()
{
    // The two days that matter later are set here: A alone is dated today, and E is dated three
    // days back but trashed yesterday. No two captures except B and C share a createdAt, so their
    // tie is the one the order has to settle by id.
    LibraryItem a = capture('A', at(kToday));
    a.tags = {QStringLiteral("alpha")};
    LibraryItem b = capture('B', at(kToday.addDays(-1)));
    LibraryItem c = capture('C', at(kToday.addDays(-1)));
    c.text = QStringLiteral("invoice 12");
    LibraryItem d = capture('D', at(kToday.addDays(-2)));
    d.favorite = true;
    d.category = QStringLiteral("Receipt");
    d.tags = {QStringLiteral("invoice"), QStringLiteral("2024")};
    LibraryItem e = capture('E', at(kToday.addDays(-3)));
    e.trashedAt = at(kToday.addDays(-1));
    e.tags = {QStringLiteral("hidden")};
    // F is built field by field instead of through capture(). It counts as a fixture, which is why
    // its tags stay out of the completion in the last test. Both its title and its text contain
    // "invoice".
    LibraryItem f{.id = uid('F'), .title = QStringLiteral("Sample invoice")};
    f.createdAt = at(kToday.addDays(-4));
    f.fixtureStyle = 2;
    f.text = QStringLiteral("An invoice sample");
    return {a, b, c, d, e, f};
}

// The view the change happens in: the sidebar, the filters, the query and the search hits.
struct View {
    // A case that passes {} runs with these defaults, and the others name just the fields they
    // change. Designated initializers must follow the order of declaration, so moving a field here
    // means reordering the cases too.
    QString section = QStringLiteral("All captures");
    QString category = QStringLiteral("All");
    LibrarySearchSort sort = LibrarySearchSort::newest;
    QString query{};
    QList<LibrarySearchResult> hits{};
    QSet<QString> selected{};
};

// Flattens each item into one string, so that lists compare by content and order and a failure
// prints readable rows. D's row ends in "Receipt:fav:invoice,2024", E's in ":hidden:trashed".
// Dates, text, revision and capture source are left out, so a change to one of those shows only
// through its effect on order, membership or the other checks.
template <typename Items> QStringList shown(const Items& items)
{
    QStringList rows;
    for (const LibraryItem& item : items)
        rows.append(item.id.left(1) + QLatin1Char(':') + item.title + QLatin1Char(':') + item.category +
                    QLatin1Char(':') + (item.favorite ? QStringLiteral("fav") : QString()) +
                    QLatin1Char(':') + item.tags.join(QLatin1Char(',')) +
                    (item.trashedAt ? QStringLiteral(":trashed") : QString()));
    return rows;
}

// Keeps the order in which the completion lists its tags, so comparing two results checks the
// sorting as well as the content.
QStringList completion(const LibraryModel& model)
{
    QStringList tags;
    for (const TagCompletion::Entry& entry : model.catalog().tagCompletion().tags())
        tags.append(entry.tag);
    return tags;
}

// The listed ids the viewer may move to.
QSet<QString> navigable(const LibraryModel& model)
{
    // The catalog is asked about every listed id. Its answer becomes a set, so two models agree
    // when they allow the same places, whatever order they name them in.
    QList<QString> ids;
    for (const LibraryItem& item : model.items())
        ids.append(item.id);
    const QList<QString> navigable = model.catalog().navigableIDs(ids);
    return QSet<QString>(navigable.cbegin(), navigable.cend());
}

// The order of the applications is kept, so it is part of the comparison.
QStringList applications(const LibraryModel& model)
{
    QStringList names;
    for (const SourceApplication& application : model.catalog().sourceApplications())
        names.append(application.name);
    return names;
}

class LibraryModelReplacingTest : public ::testing::Test {
protected:
    // The folder must be declared before settings, whose file path is taken from it during
    // construction. The models are locals of the tests, so they are destroyed before these
    // members.
    test::TemporaryFolder folder;
    // Six in the evening, so the capture that a case moves to 13:00 today does not lie in the
    // future.
    ManualClock clock{at(kToday, QTime(18, 0))};
    ApplicationActivity activity;
    SettingsStore settings{folder.file("defaults.json")};

    // Builds a model and brings it into the given view. The items are published first, then the
    // view narrows them, and the selection comes last, once the list it refers to stands. Each
    // case calls this twice with the same arguments, so both models start out equal.
    std::unique_ptr<LibraryModel> makeModel(const QList<LibraryItem>& items, const View& view)
    {
        // The time zone is fixed to kZone, so that where a day begins does not depend on the
        // machine running the test.
        auto model = std::make_unique<LibraryModel>(LibraryModel::Services{
            .settings = settings,
            .activity = activity,
            .clock = clock,
            .folders = LibraryFolders{.applicationData = folder.file(QStringLiteral("data")),
                                      .pictures = folder.file(QStringLiteral("Pictures"))},
            .timeZone = [] { return kZone; },
        });
        model->setItems(items);
        model->query().setSection(view.section);
        model->query().setCategory(view.category);
        model->query().setSort(view.sort);
        model->query().setQuery(view.query);
        model->search().setSearchResults(view.hits);
        // An empty set has no first element to dereference, hence the check. With two ids
        // selected, which one begin() yields is up to the hash, but both models of a case read the
        // same unchanged set and so get the same selectedID.
        if (!view.selected.isEmpty()) {
            model->selection().setSelectedID(*view.selected.begin());
            model->selection().setSelectedIDs(view.selected);
        }
        return model;
    }
};

} // namespace

// Makes the same change along two paths and compares the results: updateItem() on one model, and
// setItems() with the whole changed list on another. The expected values come from the second
// model, so a new case needs only a view, an id and a change.
TEST_F(LibraryModelReplacingTest, AnEditLeavesTheModelAsPublishingTheWholeEditedListWould)
{
    // D stands before C here although C is the newer capture, so sorting by relevance and sorting
    // by date give different lists. F has no hit, although its own title and text contain the
    // query.
    const QList<LibrarySearchResult> invoiceHits{
        LibrarySearchResult(uid('D'), uid('d'), {}, QStringLiteral("invoice")),
        LibrarySearchResult(uid('C'), uid('c'), {}, QStringLiteral("invoice 12")),
    };
    struct Case {
        const char* name;
        View view;
        char edited;
        std::function<void(LibraryItem&)> change;
    };
    // The cases pair an edit with a view in which it matters: it adds an item to the list, removes
    // one, moves one or leaves the list's membership alone. Several also select the edited
    // capture, to check what becomes of the selection.
    const Case cases[] = {
        {"a title in the whole library",
         {},
         'B',
         [](LibraryItem& item) { item.title = QStringLiteral("Renamed"); }},
        {"the later of two captures of the same moment, oldest first",
         {.sort = LibrarySearchSort::oldest},
         'C',
         [](LibraryItem& item) { item.title = QStringLiteral("Renamed"); }},
        {"a capture that is not shown",
         {.section = QStringLiteral("Favorites")},
         'A',
         [](LibraryItem& item) { item.title = QStringLiteral("Renamed"); }},
        {"a favourite taken back while Favorites is shown and it is selected",
         {.section = QStringLiteral("Favorites"), .selected = {uid('D')}},
         'D',
         [](LibraryItem& item) { item.favorite = false; }},
        {"a new favourite while Favorites is shown",
         {.section = QStringLiteral("Favorites")},
         'B',
         [](LibraryItem& item) { item.favorite = true; }},
        {"a category that leaves the chosen category",
         {.category = QStringLiteral("Receipt"), .selected = {uid('D')}},
         'D',
         [](LibraryItem& item) { item.category = QStringLiteral("Work"); }},
        {"new tags",
         {},
         'A',
         [](LibraryItem& item) {
             // "alpha" was there before and "Beta" is new, so the edit has to add one tag without
             // losing the other.
             item.tags = {QStringLiteral("Beta"), QStringLiteral("alpha")};
         }},
        {"a capture moved to the Trash while selected",
         {.selected = {uid('A'), uid('B')}},
         'A',
         [](LibraryItem& item) { item.trashedAt = at(kToday); }},
        {"a capture back from the Trash while the Trash is shown",
         {.section = QStringLiteral("Trash")},
         'E',
         [](LibraryItem& item) { item.trashedAt.reset(); }},
        {"a new source application",
         {},
         'C',
         [](LibraryItem& item) {
             // shown() does not print the source, so the comparison of applications() is what
             // notices this change.
             item.captureSource =
                 CaptureSource(CaptureSource::Kind::window, {{QStringLiteral("Gimp"), std::nullopt}});
         }},
        {"a search hit renamed",
         {.query = QStringLiteral("invoice"), .hits = invoiceHits},
         'C',
         [](LibraryItem& item) { item.title = QStringLiteral("Renamed"); }},
        {"a search hit renamed, by relevance",
         {.sort = LibrarySearchSort::relevance, .query = QStringLiteral("invoice"), .hits = invoiceHits},
         'D',
         [](LibraryItem& item) { item.title = QStringLiteral("Renamed"); }},
        {"a hit whose revision the search did not see",
         {.query = QStringLiteral("invoice"), .hits = invoiceHits},
         'C',
         [](LibraryItem& item) { item.revisionID = uid('z'); }},
        {"a sample that no longer matches the query",
         {.query = QStringLiteral("invoice"), .hits = invoiceHits},
         'F',
         [](LibraryItem& item) {
             // Both fields have to change, because the query word occurs in each: with either one
             // left alone F would still mention an invoice.
             item.title = QStringLiteral("Sample");
             item.text = QStringLiteral("nothing");
         }},
        {"a new date, which moves the capture",
         {},
         'D',
         [](LibraryItem& item) { item.createdAt = at(kToday, QTime(13, 0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<LibraryItem> before = library();
        const auto edited = makeModel(before, c.view);
        // The counters are read before the edit, because the checks below look at how far they
        // move and not at their absolute values.
        const qint64 navigation = edited->catalog().navigationGeneration();
        const QSet<QString> navigableBefore = navigable(*edited);
        const qint64 visible = edited->catalog().list().generation();
        edited->updateItem(*edited->item(uid(c.edited)), c.change);

        // The same change is applied by hand to a copy of the list, which gives the list that a
        // full reload would publish.
        QList<LibraryItem> after = before;
        for (LibraryItem& item : after) {
            if (item.id == uid(c.edited))
                c.change(item);
        }
        // Only a new createdAt can call for another place: D, moved from two days ago to today,
        // has to go ahead of B and C. The sort puts the list in library order before it is
        // published.
        std::stable_sort(after.begin(), after.end(), &LibraryItem::libraryOrder);
        // This model also starts from the list before the change, with the same selection, so that
        // it goes through the same transition and not straight to the final state.
        const auto published = makeModel(before, c.view);
        published->setItems(after);

        EXPECT_EQ(shown(edited->items()), shown(published->items()));
        EXPECT_EQ(shown(edited->visibleItems()), shown(published->visibleItems()));
        // One edit counts as exactly one new visible list, even in the case where the edited
        // capture is not shown.
        EXPECT_EQ(edited->catalog().list().generation(), visible + 1);
        EXPECT_EQ(shown(QList{*edited->item(uid(c.edited))}), shown(QList{*published->item(uid(c.edited))}));
        // Checks the lookup from id to position for each item, since an edit that moves one
        // capture shifts the positions of those it passes.
        for (const LibraryItem& item : published->items())
            EXPECT_EQ(edited->catalog().itemIndex(item.id), published->catalog().itemIndex(item.id));
        EXPECT_EQ(navigable(*edited), navigable(*published));
        // The viewer hears of the places it can move to only when they change.
        EXPECT_EQ(edited->catalog().navigationGeneration() - navigation,
                  navigable(*edited) == navigableBefore ? 0 : 1);
        EXPECT_EQ(completion(*edited), completion(*published));
        EXPECT_EQ(applications(*edited), applications(*published));
        // Matters most where the edited capture is selected, such as A going to the Trash while A
        // and B are selected.
        EXPECT_EQ(edited->selection().selectedIDs(), published->selection().selectedIDs());
        EXPECT_EQ(edited->selection().selectedID(), published->selection().selectedID());
    }
}

TEST_F(LibraryModelReplacingTest, ListenersOfAnEditReadTheNewValueOnceForEachList)
{
    const auto model = makeModel(library(), {});
    // Taken before the edit, when B is at index 1, right after A.
    const LibraryRows heldByAView = model->visibleItems();
    QStringList heard;
    // Reads B both by id and by position while the signal is being delivered, so the two lookups
    // must already agree on the new value at that moment. Each signal adds one entry to heard, so
    // a repeated signal would show as an extra one.
    QObject::connect(&model->catalog(), &LibraryCatalog::itemsChanged, [&] {
        heard.append(QStringLiteral("items ") + model->item(uid('B'))->title + QLatin1Char(' ') +
                     model->items().at(model->catalog().itemIndex(uid('B'))).title);
    });
    QObject::connect(&model->catalog(), &LibraryCatalog::visibleItemsChanged, [&] {
        for (const LibraryItem& item : model->visibleItems()) {
            if (item.id == uid('B'))
                heard.append(QStringLiteral("visible ") + item.title);
        }
    });

    model->updateItem(*model->item(uid('B')),
                      [](LibraryItem& item) { item.title = QStringLiteral("Renamed"); });

    // Also fixes the order: listeners of the whole list hear of the edit before those of the
    // visible list.
    EXPECT_EQ(heard,
              (QStringList{QStringLiteral("items Renamed Renamed"), QStringLiteral("visible Renamed")}));
    // A list a view kept from before is its own value and still shows what it showed.
    EXPECT_EQ(heldByAView.at(1).title, QStringLiteral("Capture B"));
    // The edit is not only shown: the new title also waits among the pending metadata under the
    // capture's id.
    EXPECT_EQ(model->detailWrites().pendingMetadata().value(uid('B')).title, QStringLiteral("Renamed"));
}

// Runs a chain of edits on a single model and, after each one, compares its completion with one
// counted afresh from all items. This catches an error that builds up over several edits.
TEST_F(LibraryModelReplacingTest, TagEditsOneAfterAnotherKeepTheCompletionOfTheWholeLibrary)
{
    const auto model = makeModel(library(), {});
    // Includes the key next to the tag, so two completions that show the same spelling under
    // different keys still count as different.
    const auto entries = [](const TagCompletion& completion) {
        QStringList rows;
        for (const TagCompletion::Entry& entry : completion.tags())
            rows.append(entry.tag + QLatin1Char('|') + entry.key);
        return rows;
    };
    struct Step {
        char edited;
        std::function<void(LibraryItem&)> change;
    };
    // The list is captured by value, because the returned function is called long after the
    // parameter is gone.
    const auto tags = [](QStringList tags) { return [tags](LibraryItem& item) { item.tags = tags; }; };
    // Each step builds on the ones before, so their order matters. They mix spellings of one tag,
    // take a tag from its last holder, and move captures with tags into and out of the Trash.
    const Step steps[] = {
        {'B', tags({QStringLiteral("Invoice"), QStringLiteral("beta")})},
        {'A', tags({QStringLiteral("INVOICE")})},
        {'D', tags({QStringLiteral("2024")})},
        {'A', [](LibraryItem& item) { item.trashedAt = at(kToday); }},
        {'E', [](LibraryItem& item) { item.trashedAt.reset(); }},
        {'F', tags({QStringLiteral("sample only")})},
        {'C', tags({QStringLiteral(" invoice "), QStringLiteral("Beta")})},
        {'B', tags({})},
        {'A', [](LibraryItem& item) { item.trashedAt.reset(); }},
        {'A', [](LibraryItem& item) { item.title = QStringLiteral("Only a title"); }},
    };
    for (const Step& step : steps) {
        model->updateItem(*model->item(uid(step.edited)), step.change);
        QStringList counted;
        for (const LibraryItem& item : model->items()) {
            // Tags of samples and of trashed captures do not count, so "sample only" never
            // appears, and "hidden" does so only once E is restored.
            if (!item.isFixture() && !item.trashedAt)
                counted.append(item.tags);
        }
        // Stops at the first step that differs, as all later ones would start from a wrong state.
        ASSERT_EQ(entries(model->catalog().tagCompletion()), entries(TagCompletion(counted)))
            << "after editing " << step.edited;
    }
    // At the end A holds "INVOICE", C " invoice " and "Beta", D "2024" and E "hidden", while B has
    // none. The two spellings of invoice, differing in case and spaces, share one entry that shows
    // A's, and the order ignores case: "hidden" comes before "INVOICE".
    EXPECT_EQ(completion(*model), (QStringList{QStringLiteral("2024"), QStringLiteral("Beta"),
                                               QStringLiteral("hidden"), QStringLiteral("INVOICE")}));
}
