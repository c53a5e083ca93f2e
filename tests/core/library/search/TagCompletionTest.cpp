/*
 * Pins down how raw tags become a sorted index and what that index suggests while a
 * comma-separated tag field is typed. Building trims the tags, drops blank ones, merges spellings
 * that share a folded key and sorts what is left. Suggestions then pick from that list by key
 * prefix, so they come out in the same order.
 */
#include "core/library/search/TagCompletion.h"
#include "support/QtPrinting.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace tessary;

namespace {

QStringList shown(const TagCompletion& index)
{
    QStringList tags;
    for (const TagCompletion::Entry& entry : index.tags())
        tags.append(entry.tag);
    return tags;
}

TEST(TagCompletion, MergesSpellingsUnderOneKeyKeepingTheFirst)
{
    const TagCompletion index({" Work", "work", "", "  \n", "Élan", "elan", "WORK ", "e\u0301lan"});
    ASSERT_EQ(index.tags().size(), 2);
    EXPECT_EQ(index.tags()[0], (TagCompletion::Entry{"Élan", "elan"}));
    EXPECT_EQ(index.tags()[1], (TagCompletion::Entry{"Work", "work"}));
    EXPECT_TRUE(TagCompletion().tags().isEmpty());
    EXPECT_TRUE(TagCompletion({"", " "}).tags().isEmpty());
}

TEST(TagCompletion, OrdersLikeFileNames)
{
    const struct {
        QStringList met;
        QStringList expected;
    } cases[] = {
        {{"item10", "item9", "item100", "item1"}, {"item1", "item9", "item10", "item100"}},
        {{"cherry", "Banana", "apple", "Apple pie"}, {"apple", "Apple pie", "Banana", "cherry"}},
        {{"zeta", "Écrit", "eagle", "ether"}, {"eagle", "Écrit", "ether", "zeta"}},
        // Equal under the order (digits by value) keeps the order met.
        {{"v01", "v1"}, {"v01", "v1"}},
        {{"v1", "v01"}, {"v1", "v01"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.met.join(',').toStdString());
        EXPECT_EQ(shown(TagCompletion(c.met)), c.expected);
    }
}

TEST(TagCompletion, OrderStaysHumanUnderTheCLocale)
{
    // The default locale belongs to the whole process, so it is put back before the check and
    // later tests do not run under the C locale.
    const QLocale previous;
    QLocale::setDefault(QLocale::c());
    const QStringList order = shown(TagCompletion({"b", "item10", "A", "item9"}));
    QLocale::setDefault(previous);
    EXPECT_EQ(order, (QStringList{"A", "b", "item9", "item10"}));
}

TEST(TagCompletion, SuggestsByKeyPrefixForThePartAfterTheLastComma)
{
    const TagCompletion index({"docs", "Dogs", "work", "Working", "dolphins", "Döner"});
    // Tags typed before the last comma are not offered again, compared by key: " Docs ,do" leaves
    // out "docs". The last part is matched whole, so "dogs x" finds nothing, and a blank part or a
    // limit of zero or less gives an empty list.
    const struct {
        const char* input;
        QStringList excluded;
        qsizetype limit;
        QStringList expected;
    } cases[] = {
        {"work, do", {}, 10, {"docs", "Dogs", "dolphins", "Döner"}},
        {"work, do", {"DOCS"}, 10, {"Dogs", "dolphins", "Döner"}},
        {"docs, do", {}, 10, {"Dogs", "dolphins", "Döner"}},
        {" Docs ,do", {}, 10, {"Dogs", "dolphins", "Döner"}},
        {"Dö", {}, 10, {"docs", "Dogs", "dolphins", "Döner"}},
        {"don", {}, 10, {"Döner"}},
        {"  WORK", {}, 10, {"work", "Working"}},
        {"work", {"work"}, 10, {"Working"}},
        {"do", {}, 2, {"docs", "Dogs"}},
        {"do", {}, 1, {"docs"}},
        {"work,", {}, 10, {}},
        {"work, ", {}, 10, {}},
        {"", {}, 10, {}},
        {"do", {}, 0, {}},
        {"do", {}, -3, {}},
        {"x", {}, 10, {}},
        {"dogs x", {}, 10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(index.suggestions(QString::fromUtf8(c.input), c.excluded, c.limit), c.expected);
    }
}

} // namespace
