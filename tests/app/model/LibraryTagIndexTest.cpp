// The tag completion kept one item at a time must always be the one made from every counted tag of the
// library again: the same tags, spelt as first met in library order, in the same order.
#include "app/model/LibraryTagIndex.h"
#include "app/model/SampleLibraryItems.h"

#include "support/QtPrinting.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace tessary;

namespace {

using sample::at;
using sample::capture;
using sample::kToday;

// The completion as "tag|key" rows, in its order.
QStringList rows(const TagCompletion& completion)
{
    QStringList rows;
    for (const TagCompletion::Entry& entry : completion.tags())
        rows.append(entry.tag + QLatin1Char('|') + entry.key);
    return rows;
}

// The completion made from scratch: every counted tag, items in list order.
QStringList rebuilt(const QList<LibraryItem>& items)
{
    QStringList tags;
    for (const LibraryItem& item : items)
        tags.append(LibraryTagIndex::countedTags(item));
    return rows(TagCompletion(tags));
}

// Items a to the letter count, in list order, untagged.
QList<LibraryItem> untagged(int count)
{
    QList<LibraryItem> items;
    for (int index = 0; index < count; ++index)
        items.append(capture(char('A' + index), at(kToday.addDays(-index))));
    return items;
}

// Changes the item at index and tells the index, as the model does for an edit.
void edit(QList<LibraryItem>& items, LibraryTagIndex& index, qsizetype place,
          const std::function<void(LibraryItem&)>& change)
{
    const QStringList previous = LibraryTagIndex::countedTags(items.at(place));
    change(items[place]);
    index.replace(items, place, previous);
}

TEST(LibraryTagIndex, EditsChangeTheSpellingCountAndPlaceOfOnlyTheirTags)
{
    struct Step {
        qsizetype item;
        QStringList tags;
        QStringList expected;
    };
    struct Case {
        const char* name;
        QList<QStringList> start;
        QList<Step> steps;
    };
    const Case cases[] = {
        {"a tag stays while another item carries it and goes with the last",
         {{"invoice"}, {"invoice"}, {}},
         {{0, {}, {"invoice|invoice"}}, {1, {}, {}}, {2, {" Invoice "}, {"Invoice|invoice"}}}},
        {"the newest carrier's spelling is shown, the next one's once it drops the tag",
         {{"Café"}, {"cafe"}, {"CAFE"}},
         {{0, {"other"}, {"cafe|cafe", "other|other"}},
          {1, {}, {"CAFE|cafe", "other|other"}},
          {2, {"Cafe"}, {"Cafe|cafe", "other|other"}},
          {0, {"CAFÉ", "other"}, {"CAFÉ|cafe", "other|other"}}}},
        {"an item that spells a tag twice is spelt as its first",
         {{}, {"Plan"}},
         {{0, {"plan", "PLAN"}, {"plan|plan"}},
          {0, {"PLAN", "plan"}, {"PLAN|plan"}},
          {0, {}, {"Plan|plan"}}}},
        {"names in the collator's order, digits by value, blank tags ignored",
         {{"Item 10"}, {"item 9", "  "}},
         {{1, {"item 9", "alpha", ""}, {"alpha|alpha", "item 9|item 9", "Item 10|item 10"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<LibraryItem> items = untagged(int(c.start.size()));
        for (qsizetype place = 0; place < items.size(); ++place)
            items[place].tags = c.start.at(place);
        LibraryTagIndex index(items);
        ASSERT_EQ(rows(index.completion()), rebuilt(items));
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.tags.join(QLatin1Char(',')).toStdString());
            edit(items, index, step.item, [&](LibraryItem& item) { item.tags = step.tags; });
            EXPECT_EQ(rows(index.completion()), step.expected);
            EXPECT_EQ(rows(index.completion()), rebuilt(items));
        }
    }
}

TEST(LibraryTagIndex, AnySequenceOfEditsEndsAsARebuild)
{
    // Spellings that fold together, names the collator holds equal or orders by digits, and blanks.
    const QStringList vocabulary = {
        QStringLiteral("invoice"), QStringLiteral("Invoice"), QStringLiteral(" INVOICE "),
        QStringLiteral("Café"),    QStringLiteral("cafe"),    QStringLiteral("CAFE"),
        QStringLiteral("a1"),      QStringLiteral("A01"),     QStringLiteral("a 1"),
        QStringLiteral("Item 9"),  QStringLiteral("item 10"), QStringLiteral("2024"),
        QStringLiteral(""),        QStringLiteral("   "),     QStringLiteral("étude"),
        QStringLiteral("Etude"),
    };
    std::mt19937 random(20240515);
    const auto pick = [&](int bound) { return int(random() % unsigned(bound)); };
    const auto someTags = [&] {
        QStringList tags;
        for (int count = pick(4); count > 0; --count)
            tags.append(vocabulary.at(pick(int(vocabulary.size()))));
        return tags;
    };

    QList<LibraryItem> items = untagged(14);
    for (LibraryItem& item : items)
        item.tags = someTags();
    items[3].fixtureStyle = 1;
    items[5].trashedAt = at(kToday);
    LibraryTagIndex index(items);
    ASSERT_EQ(rows(index.completion()), rebuilt(items));

    for (int step = 0; step < 600; ++step) {
        edit(items, index, pick(int(items.size())), [&](LibraryItem& item) {
            switch (pick(4)) {
            case 0:
                // In or out of the Trash.
                item.trashedAt = item.trashedAt ? std::nullopt : std::optional<Timestamp>(at(kToday));
                break;
            case 1:
                item.tags.clear();
                break;
            default:
                item.tags = someTags();
                break;
            }
        });
        ASSERT_EQ(rows(index.completion()), rebuilt(items)) << "after step " << step;
    }
}

} // namespace
