/*
 * Checks that one change to the library model reaches the views of its list as the rows it
 * touched, as a reset, or not at all. Each case opens its own model, puts a section, order or
 * search in place, attaches listeners, makes one change, and compares what was heard with the
 * visible items before and after. The listeners come after the preparation, so only the change
 * itself is recorded. A second test follows the list's two generation counters and its gathered
 * ids through an edit and an insert.
 */
#include "app/model/LibraryList.h"
#include "app/model/LibraryModelFixture.h"

#include "support/QtPrinting.h"

#include <QSignalSpy>

namespace tessary::test {
namespace {

class LibraryListTest : public LibraryModelFixture {
protected:
    void SetUp() override
    {
        // Index 0 is the newest, at kStart, and index 5 the oldest, at kStart - 300. Shown newest
        // first, a capture's row therefore equals its index.
        for (int index = 0; index < 6; ++index)
            addCapture(kStart + -60.0 * index, QStringLiteral("Capture %1").arg(index));
        markRecognised();
    }

    std::unique_ptr<LibraryModel> openModel()
    {
        std::unique_ptr<LibraryModel> model = makeModel();
        start(*model);
        // Stopped before the test gets the model, so that recognition adds no changes to the ones
        // the test makes and counts.
        model->ocrQueue().stop();
        return model;
    }
};

// Runs of rows, first and last.
using Rows = QList<std::pair<int, int>>;

// What the list told its views of one change.
struct Heard {
    Rows inserted;
    Rows removed;
    Rows changed;
    // Runs parallel to changed: entry n holds the roles sent with span n.
    QList<QList<int>> roles;
    int resets = 0;
};

// The connections keep a reference to heard and last as long as the list does, so heard must be
// alive whenever the list signals.
void listen(LibraryList& list, Heard& heard)
{
    QObject::connect(&list, &LibraryList::rowsInserted, [&](const QModelIndex&, int first, int last) {
        heard.inserted.append({first, last});
    });
    QObject::connect(&list, &LibraryList::rowsRemoved, [&](const QModelIndex&, int first, int last) {
        heard.removed.append({first, last});
    });
    QObject::connect(&list, &LibraryList::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                         heard.changed.append({from.row(), to.row()});
                         heard.roles.append(roles);
                     });
    QObject::connect(&list, &LibraryList::modelReset, [&] { ++heard.resets; });
}

TEST_F(LibraryListTest, EachChangeReachesTheListAsTheRowsItTouched)
{
    enum class Kind { inserted, removed, changed, reset, nothing };
    struct Case {
        const char* name;
        // May be empty, in which case the change meets the list as it was opened.
        std::function<void(LibraryModel&)> before;
        // The change; answers the id of the capture whose row it touched.
        std::function<QString(LibraryModel&)> change;
        Kind kind;
        // Whether the title changed, which the roles of a changed row tell.
        bool retitled = false;
    };
    // The capture is put in the store first and then handed to the model, as a finished save would
    // be. An offset of -150 falls between the captures at -120 and -180.
    const auto save = [this](double offset) {
        return [this, offset](LibraryModel& model) {
            const StoredImage image = addCapture(kStart + offset, QStringLiteral("Saved"));
            model.insertSavedItem(image);
            return image.id;
        };
    };
    const auto rowID = [](int row, std::function<void(LibraryItem&)> edit) {
        return [row, edit](LibraryModel& model) {
            // A copy, because the edit may take the row out of the visible items, and the id is
            // still needed afterwards.
            const LibraryItem item = model.visibleItems().at(row);
            model.updateItem(item, edit);
            return item.id;
        };
    };
    // Two older captures made favourites and the favourites shown: the list shows a few entries from
    // the middle of the item list, whose places move when a newer capture joins the items.
    const auto favorites = [](LibraryModel& m) {
        // The section must be set last: both rows are places in the full list, and Favorites would
        // be too short to hold them. Marking row 4 does not move row 2.
        for (int row : {4, 2})
            m.updateItem(m.visibleItems().at(row), [](LibraryItem& item) { item.favorite = true; });
        m.query().setSection(QStringLiteral("Favorites"));
    };
    const Case cases[] = {
        {"a saved capture, newest first", {}, save(30), Kind::inserted},
        {"a saved capture ahead of the few entries a section shows", favorites, save(10), Kind::nothing},
        {"a saved capture among the few entries a section shows", favorites, save(-150), Kind::nothing},
        {"a renamed capture among the few entries a section shows", favorites,
         rowID(1, [](LibraryItem& item) { item.title = QStringLiteral("Renamed"); }), Kind::changed, true},
        {"a favourite taken from the few entries a section shows", favorites,
         rowID(0, [](LibraryItem& item) { item.favorite = false; }), Kind::removed},
        {"a saved capture between two others", {}, save(-150), Kind::inserted},
        {"a saved capture, oldest first",
         [](LibraryModel& m) { m.query().setSort(LibrarySearchSort::oldest); }, save(-90), Kind::inserted},
        {"a saved capture the section does not show",
         [](LibraryModel& m) { m.query().setSection(QStringLiteral("Favorites")); }, save(10), Kind::nothing},
        {"a saved capture during a search",
         [](LibraryModel& m) { m.query().setQuery(QStringLiteral("Capture")); }, save(20), Kind::reset},
        {"a renamed capture",
         {},
         rowID(2, [](LibraryItem& item) { item.title = QStringLiteral("Renamed"); }),
         Kind::changed,
         true},
        {"a capture made a favourite",
         {},
         rowID(3, [](LibraryItem& item) { item.favorite = true; }),
         Kind::changed},
        {"a trashed capture",
         {},
         rowID(1, [this](LibraryItem& item) { item.trashedAt = clock.now(); }),
         Kind::removed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<LibraryModel> model = openModel();
        if (c.before)
            c.before(*model);
        // Taken before the change, since a removed capture's row can be found only here.
        const QStringList before = idsOf(model->visibleItems());
        Heard heard;
        listen(model->list(), heard);
        QSignalSpy told(&model->catalog(), &LibraryCatalog::visibleItemsChanged);

        const QString id = c.change(*model);
        const QStringList after = idsOf(model->visibleItems());
        // Looked up by id and not written into the cases, because captures saved by earlier cases
        // stay in the store that later models open. In the first case the capture at +30 lands in
        // row 0, so one is {{0, 0}}. A saved capture that the section hides is in neither list and
        // gives -1, which no expectation uses, as its kind is nothing.
        const int row = int(after.contains(id) ? after.indexOf(id) : before.indexOf(id));

        const Rows one{{row, row}};
        EXPECT_EQ(heard.inserted, c.kind == Kind::inserted ? one : Rows());
        EXPECT_EQ(heard.removed, c.kind == Kind::removed ? one : Rows());
        EXPECT_EQ(heard.changed, c.kind == Kind::changed ? one : Rows());
        EXPECT_EQ(heard.resets, c.kind == Kind::reset ? 1 : 0);
        // A change outside the shown entries must stay silent here too, although the item list
        // behind them has grown.
        EXPECT_EQ(told.count(), c.kind == Kind::nothing ? 0 : 1);
        EXPECT_EQ(model->list().rowCount(), after.size());
        if (c.kind == Kind::changed) {
            EXPECT_EQ(
                model->list().data(model->list().index(row), LibraryList::ItemRole).value<LibraryItem>(),
                *model->item(id));
            EXPECT_EQ(heard.roles.constFirst().contains(Qt::DisplayRole), c.retitled);
        }
        // The rows read the model's one item list, and show what a whole computation shows, entry for
        // entry.
        EXPECT_TRUE(model->visibleItems().refersTo(model->items()));
        // Copied out before the recomputation replaces the visible items, so that the result of
        // the stepwise update can be held against the full one.
        const QList<LibraryItem> shown = model->visibleItems().toList();
        model->recomputeVisibleItems();
        EXPECT_EQ(after, idsOf(model->visibleItems()));
        EXPECT_EQ(shown, model->visibleItems().toList());
    }
}

// Two counters tell two things apart: generation() rises even for edited notes, while
// orderGeneration() stays until a capture joins. Ids gathered for one order thus remain usable
// through edits and are dropped by an insert.
TEST_F(LibraryListTest, TheOrderGenerationMovesOnlyWhenCapturesJoinOrLeave)
{
    const std::unique_ptr<LibraryModel> model = openModel();
    const qint64 order = model->catalog().list().orderGeneration();
    const qint64 generation = model->catalog().list().generation();
    model->updateItem(model->visibleItems().at(0),
                      [](LibraryItem& item) { item.notes = QStringLiteral("Seen"); });
    EXPECT_EQ(model->catalog().list().orderGeneration(), order);
    EXPECT_GT(model->catalog().list().generation(), generation);
    ASSERT_NE(model->catalog().list().ids(), nullptr) << "an edit in place keeps the gathered ids";

    // Newer than the other captures, so it joins at the front and moves every row below it.
    model->insertSavedItem(addCapture(kStart + 5.0));
    EXPECT_GT(model->catalog().list().orderGeneration(), order);
    EXPECT_EQ(model->catalog().list().ids(), nullptr)
        << "ids gathered before the insert no longer describe it";
}

} // namespace
} // namespace tessary::test
