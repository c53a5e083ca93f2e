/*
 * Checks the identity, equality, order, deduplication and JSON form of SourceApplication. The id,
 * which is the bundle identifier or else the name, drives both deduplication and the order among
 * equal names, while equality looks at the two fields themselves. Ordering also depends on Qt's
 * default locale, which is shared by the whole process, so tests that need a certain locale set it
 * through DefaultLocale. Values are built with app() and printed with describe().
 */
#include "core/capture/SourceApplication.h"

#include "core/capture/SourceApplicationTesting.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>

#include <gtest/gtest.h>

using namespace tessary;
using test::app;

namespace {

// Prints "name|identifier" with "-" for an absent identifier, so a present but empty one, shown as
// "name|", can be told from it in a failure message.
std::string describe(const QList<SourceApplication>& applications)
{
    QStringList parts;
    for (const SourceApplication& a : applications)
        parts.append(a.name + QLatin1Char('|') + a.bundleIdentifier.value_or(QStringLiteral("-")));
    return parts.join(QStringLiteral(", ")).toStdString();
}

// Sets the user's locale for one test and puts the previous one back.
class DefaultLocale {
public:
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    // Runs at the end of the enclosing scope, also when an ASSERT leaves the test early, so a
    // changed locale cannot leak into later tests.
    ~DefaultLocale() { QLocale::setDefault(m_previous); }

private:
    // A default-constructed QLocale is a copy of the current default. Members are initialised
    // before the constructor body runs, so this holds the old locale by the time setDefault
    // replaces it.
    QLocale m_previous;
};

} // namespace

TEST(SourceApplication, IdIsBundleIdentifierElseName)
{
    EXPECT_EQ(app("Preview", "com.apple.Preview").id(), "com.apple.Preview");
    EXPECT_EQ(app("Preview").id(), "Preview");
    // An identifier that is present but empty still counts; the id does not fall back to the name.
    EXPECT_EQ(app("Preview", "").id(), "");
}

TEST(SourceApplication, EqualityTellsAbsentFromPresentIdentifier)
{
    EXPECT_EQ(app("Preview"), app("Preview"));
    // Both have the id "Preview", yet they are unequal, since equality does not go by the id.
    EXPECT_NE(app("Preview"), app("Preview", "Preview"));
    EXPECT_NE(app("Preview"), app("Preview", ""));
    EXPECT_NE(app("Preview", "a"), app("Preview", "b"));
}

TEST(SourceApplication, OrdersBefore)
{
    // Two flags are needed because a tie is a valid outcome: both are then false. Both true would
    // break the strict ordering that sorting relies on.
    struct Case {
        SourceApplication a;
        SourceApplication b;
        bool aFirst;
        bool bFirst;
    };
    // The key that breaks a tie between equal names is the id. app("Preview") has the key
    // "Preview", which comes before "com.apple.Preview" because a capital P has a lower code than
    // c. Against app("Preview", "Preview") the keys match, so neither comes first although the two
    // are unequal.
    const Case cases[] = {
        // Digit runs by value, case ignored.
        {app("Item 9"), app("Item 10"), true, false},
        {app("Item 2 b"), app("Item 10 a"), true, false},
        {app("beta"), app("Gamma"), true, false},
        {app("Alpha", "zzz"), app("beta", "aaa"), true, false},
        // Names equal but for case: neither comes first, the identifiers are not consulted.
        {app("beta", "a"), app("Beta", "b"), false, false},
        // Equal names: plain text order of the keys, where capitals come before lower case.
        {app("Preview"), app("Preview", "com.apple.Preview"), true, false},
        {app("Preview", "com.b"), app("Preview", "com.a"), false, true},
        {app("Preview", "Zed"), app("Preview", "alpha"), true, false},
        // Equal keys: neither first.
        {app("Preview", "com.apple.Preview"), app("Preview", "com.apple.Preview"), false, false},
        {app("Preview"), app("Preview", "Preview"), false, false},
    };
    for (const Case& c : cases) {
        // Asks in both directions, as a single answer of false could mean either "after" or
        // "tied".
        EXPECT_EQ(SourceApplication::ordersBefore(c.a, c.b), c.aFirst) << describe({c.a, c.b});
        EXPECT_EQ(SourceApplication::ordersBefore(c.b, c.a), c.bFirst) << describe({c.b, c.a});
    }
}

TEST(SourceApplication, OrderFollowsTheUsersLocale)
{
    // Swedish sorts Å after Z; English sorts it with A.
    {
        // The braces end the life of this object, and so restore the old locale, before the
        // English one is set. The literal Å is read as UTF-8 by app(), so the source has to be
        // stored in that encoding.
        DefaultLocale swedish(QLocale(QLocale::Swedish, QLocale::Sweden));
        EXPECT_TRUE(SourceApplication::ordersBefore(app("Zebra"), app("Åtta")));
    }
    {
        DefaultLocale english(QLocale(QLocale::English, QLocale::UnitedKingdom));
        EXPECT_TRUE(SourceApplication::ordersBefore(app("Åtta"), app("Zebra")));
    }
}

TEST(SourceApplication, PlainCLocaleStillOrdersLikeAPerson)
{
    // Comparing by character code would fail both checks here: '1' sorts before '9', putting Item
    // 10 ahead of Item 9, and 'G' sorts before 'b', putting Gamma ahead of beta. The order must
    // hold up even in a locale without language rules.
    DefaultLocale c(QLocale::c());
    EXPECT_TRUE(SourceApplication::ordersBefore(app("Item 9"), app("Item 10")));
    EXPECT_TRUE(SourceApplication::ordersBefore(app("beta"), app("Gamma")));
    EXPECT_EQ(
        describe(SourceApplication::uniqueSorted({app("Item 10"), app("Gamma"), app("Item 9"), app("beta")})),
        "beta|-, Gamma|-, Item 9|-, Item 10|-");
}

// The expected lists fix two steps and their sequence: drop later entries with an id already seen,
// then sort stably. Sorting first would put Alpha ahead of Zed and keep the wrong one of the two
// that share com.example.x. An unstable sort could swap "beta" and "Beta", which tie whatever
// their identifiers are.
TEST(SourceApplication, UniqueSorted)
{
    struct Case {
        const char* what;
        QList<SourceApplication> input;
        QList<SourceApplication> expected;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"distinct ids survive, equal names fall back to key order",
         {app("Preview", "com.apple.Preview"), app("Notes", "com.apple.Notes"), app("Preview")},
         {app("Notes", "com.apple.Notes"), app("Preview"), app("Preview", "com.apple.Preview")}},
        {"same bundle identifier keeps the first even when a later one would sort earlier",
         {app("Zed", "com.example.x"), app("Alpha", "com.example.x")},
         {app("Zed", "com.example.x")}},
        {"a name equal to another's bundle identifier is the same id",
         {app("Terminal", "org.gnome.Terminal"), app("org.gnome.Terminal")},
         {app("Terminal", "org.gnome.Terminal")}},
        {"the same name with and without an identifier are different ids",
         {app("Firefox"), app("Firefox", "org.mozilla.firefox")},
         {app("Firefox"), app("Firefox", "org.mozilla.firefox")}},
        {"exact duplicates collapse",
         {app("Files", "org.gnome.Nautilus"), app("Files", "org.gnome.Nautilus"),
          app("Files", "org.gnome.Nautilus")},
         {app("Files", "org.gnome.Nautilus")}},
        {"names equal under the comparison keep their input order",
         {app("beta", "b.one"), app("Alpha"), app("Beta", "a.two")},
         {app("Alpha"), app("beta", "b.one"), app("Beta", "a.two")}},
        {"digit runs by value",
         {app("Item 20"), app("Item 3"), app("Item 100"), app("Item 1")},
         {app("Item 1"), app("Item 3"), app("Item 20"), app("Item 100")}},
    };
    for (const Case& c : cases) {
        const QList<SourceApplication> result = SourceApplication::uniqueSorted(c.input);
        // QList compares element by element using the application's equality, so a result with the
        // right ids but a lost or added identifier also fails.
        EXPECT_EQ(result, c.expected)
            << c.what << "\n  got      " << describe(result) << "\n  expected " << describe(c.expected);
    }
}

TEST(SourceApplication, JsonLeavesOutAnAbsentIdentifier)
{
    const QJsonObject without = app("Notes").toJson();
    // Comparing the full key list shows that an absent identifier is left out altogether and not
    // written as null.
    EXPECT_EQ(without.keys(), QStringList{"name"});
    EXPECT_EQ(without.value("name").toString(), "Notes");

    const QJsonObject with = app("Notes", "com.apple.Notes").toJson();
    EXPECT_EQ(with.value("bundleIdentifier").toString(), "com.apple.Notes");
    EXPECT_EQ(with.size(), 2);
}

TEST(SourceApplication, FromJson)
{
    struct Case {
        const char* json;
        std::optional<SourceApplication> expected;
    };
    // An identifier that is missing or null reads as absent, while an empty one stays present. An
    // identifier of another type rejects the whole value and is not merely dropped. The name must
    // be a string but may be empty, and unknown keys are ignored.
    const Case cases[] = {
        {R"({"name":"Notes"})", app("Notes")},
        {R"({"name":"Notes","bundleIdentifier":null})", app("Notes")},
        {R"({"bundleIdentifier":"com.apple.Notes","name":"Notes"})", app("Notes", "com.apple.Notes")},
        {R"({"name":"","bundleIdentifier":""})", app("", "")},
        {R"({"name":"Notes","windowTitle":"ignored"})", app("Notes")},
        {R"({"bundleIdentifier":"com.apple.Notes"})", std::nullopt},
        {R"({"name":null})", std::nullopt},
        {R"({"name":42})", std::nullopt},
        {R"({"name":["Notes"]})", std::nullopt},
        {R"({"name":"Notes","bundleIdentifier":7})", std::nullopt},
        {R"({"name":"Notes","bundleIdentifier":{}})", std::nullopt},
    };
    for (const Case& c : cases) {
        const QJsonDocument document = QJsonDocument::fromJson(c.json);
        // Guards against a typo in the table: text that fails to parse gives an empty object, and
        // the cases that expect nullopt would then pass for the wrong reason.
        ASSERT_TRUE(document.isObject()) << c.json;
        EXPECT_EQ(SourceApplication::fromJson(document.object()), c.expected) << c.json;
    }
    // Values that are not objects, here a bare string and a null, give nullopt as well.
    EXPECT_EQ(SourceApplication::fromJson(QJsonValue(QStringLiteral("Notes"))), std::nullopt);
    EXPECT_EQ(SourceApplication::fromJson(QJsonValue()), std::nullopt);
}
