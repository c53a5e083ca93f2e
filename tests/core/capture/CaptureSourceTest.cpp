/*
 * Exercises CaptureSource, which records what kind of capture was made and which applications it
 * showed. There are two ways in: the constructor sorts the applications and removes duplicates,
 * while decoded and the JSON readers keep a list as they find it. Equality depends on order, so
 * the tests use decoded to state an exact expected list. The largest table covers
 * visibleApplications, which goes through windows from front to back and reports the applications
 * that can be seen inside a rectangle.
 */
#include "core/capture/CaptureSource.h"

#include "core/capture/SourceApplicationTesting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace tessary;
using test::app;

namespace {

using Kind = CaptureSource::Kind;
using Window = CaptureSource::Window;

// A null name makes a window without an application. Such a window can still hide what lies behind
// it.
Window opaque(const QRectF& frame, const char* name)
{
    return Window{frame, name ? std::optional(app(name)) : std::nullopt, true};
}

// Same as opaque apart from the last field, so windows behind this one stay visible.
Window translucent(const QRectF& frame, const char* name)
{
    return Window{frame, name ? std::optional(app(name)) : std::nullopt, false};
}

// Joins the names in the order the source holds them, so a comparison checks sorting and removal
// of duplicates as well as membership.
std::string names(const CaptureSource& source)
{
    QStringList parts;
    for (const SourceApplication& a : source.applications())
        parts.append(a.name);
    return parts.join(QLatin1Char(',')).toStdString();
}

} // namespace

TEST(CaptureSource, ConstructionCanonicalisesButDecodingKeepsTheList)
{
    // Two entries share the identifier com.a and differ in name, and two have the same name and no
    // identifier. The constructor reduces each pair to one entry and sorts Alpha before Zed.
    const QList<SourceApplication> raw{app("Zed"), app("Alpha", "com.a"), app("Other", "com.a"), app("Zed")};
    const CaptureSource made(Kind::display, raw);
    EXPECT_EQ(made.kind(), Kind::display);
    EXPECT_EQ(made.applications(), (QList<SourceApplication>{app("Alpha", "com.a"), app("Zed")}));

    const CaptureSource kept = CaptureSource::decoded(Kind::display, raw);
    // Decoding must not tidy the list, or a stored source would change merely by being read.
    EXPECT_EQ(kept.applications(), raw);
    EXPECT_NE(kept, made);
    // For a list already in canonical order both ways in give the same value.
    EXPECT_EQ(CaptureSource::decoded(Kind::display, made.applications()), made);
}

TEST(CaptureSource, EqualityCountsKindAndOrder)
{
    const QList<SourceApplication> ab{app("A"), app("B")};
    const QList<SourceApplication> ba{app("B"), app("A")};
    EXPECT_EQ(CaptureSource::decoded(Kind::window, ab), CaptureSource::decoded(Kind::window, ab));
    EXPECT_NE(CaptureSource::decoded(Kind::window, ab), CaptureSource::decoded(Kind::region, ab));
    // The same applications in another order make a different decoded source. The constructor
    // sorts both lists, so the order given to it doesn't matter.
    EXPECT_NE(CaptureSource::decoded(Kind::window, ab), CaptureSource::decoded(Kind::window, ba));
    EXPECT_EQ(CaptureSource(Kind::window, ab), CaptureSource(Kind::window, ba));
}

TEST(CaptureSource, ApplicationLabelAndSearchText)
{
    struct Case {
        QList<SourceApplication> applications;
        const char* label;
        const char* searchText;
    };
    // The label depends on the number of applications: none, one or several. The search text joins
    // name, space and identifier for each application, with a space between applications. A
    // missing identifier still leaves its space, hence the two spaces after Notes and the trailing
    // one after Preview.
    const Case cases[] = {
        {{}, "Unknown", ""},
        {{app("Preview")}, "Preview", "Preview "},
        {{app("Safari", "com.apple.Safari")}, "Safari", "Safari com.apple.Safari"},
        {{app("Notes"), app("Safari", "com.apple.Safari")},
         "Multiple apps",
         "Notes  Safari com.apple.Safari"},
        {{app("Safari", "com.apple.Safari"), app("Notes")},
         "Multiple apps",
         "Safari com.apple.Safari Notes "},
        {{app("Text Editor", "org.gnome.TextEditor"), app("Files", "org.gnome.Nautilus"), app("Terminal")},
         "Multiple apps",
         "Text Editor org.gnome.TextEditor Files org.gnome.Nautilus Terminal "},
    };
    for (const Case& c : cases) {
        // Decoded sources keep their order, which the search text follows.
        const CaptureSource source = CaptureSource::decoded(Kind::region, c.applications);
        EXPECT_EQ(source.applicationLabel(), QString::fromUtf8(c.label)) << c.searchText;
        EXPECT_EQ(source.searchText(), QString::fromUtf8(c.searchText)) << c.searchText;
    }
    // Two windows of one application are one application.
    EXPECT_EQ(CaptureSource(Kind::region, {app("Preview"), app("Preview")}).applicationLabel(), "Preview");
}

TEST(CaptureSource, ChromeWebpageIsOneSharedConstant)
{
    // Sized before the threads start, so the elements stay in place and each thread can write its
    // own slot without a lock.
    std::vector<const CaptureSource*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // The threads may make the first call at the same moment, which is when a constant created on
    // first use could come into being twice. Comparing addresses rather than values would reveal a
    // second copy.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &CaptureSource::chromeWebpage(); });
    // The slots may be read only after every writer has finished.
    for (std::thread& thread : threads)
        thread.join();
    for (const CaptureSource* source : seen)
        EXPECT_EQ(source, seen.front());

    // The JSON text below has its keys in alphabetical order because QJsonObject keeps them
    // sorted, so the exact text can be compared.
    const CaptureSource& chrome = CaptureSource::chromeWebpage();
    EXPECT_EQ(chrome.kind(), Kind::webpage);
    EXPECT_EQ(chrome.applications(), QList<SourceApplication>{app("Google Chrome", "com.google.Chrome")});
    EXPECT_EQ(
        chrome.toJsonText(),
        R"({"applications":[{"bundleIdentifier":"com.google.Chrome","name":"Google Chrome"}],"kind":"webpage"})");
}

TEST(CaptureSource, KindText)
{
    const std::pair<Kind, const char*> known[] = {{Kind::window, "window"},
                                                  {Kind::region, "region"},
                                                  {Kind::display, "display"},
                                                  {Kind::webpage, "webpage"}};
    // Checks both directions for each kind, so a spelling changed on one side alone is caught.
    for (const auto& [kind, text] : known) {
        EXPECT_EQ(CaptureSource::kindText(kind), text);
        EXPECT_EQ(CaptureSource::kindFromText(QString::fromUtf8(text)), kind) << text;
    }
    // The match is exact: another case, a leading space or an extra letter gives nothing rather
    // than the nearest kind.
    for (const char* text : {"", "Window", "REGION", "screen", "web page", " display", "webpages"})
        EXPECT_EQ(CaptureSource::kindFromText(QString::fromUtf8(text)), std::nullopt) << text;
}

TEST(CaptureSource, VisibleApplications)
{
    // Most cases use this square, so coordinates in the windows read as percentages of its sides.
    const QRectF r(0, 0, 100, 100);
    struct Case {
        const char* what;
        QRectF rect;
        // Front to back: a window can be hidden only by opaque ones earlier in the list.
        QList<Window> windows;
        // Names in the sorted order of the source, which is not the stacking order: the hole case
        // expects Above before Hole, although Hole is in front.
        const char* expected;
    };
    // A window is reported when it shares some area with what the opaque windows before it left
    // uncovered. With x 0 to 50 covered, Reaching extends to 50.5 and counts for that half unit,
    // while LeftOnly ends at 45 and is hidden. Straddle covers 49 to 51 and shows one unit beside
    // Wide. Hole takes 40 to 60 on both axes, so InHole and Exact vanish, yet windows in the
    // strips and corners around it remain. A to D together cover the square though A and B
    // overlap, so E is hidden.
    const Case cases[] = {
        {"no windows", r, {}, ""},
        {"windows only touching the edges",
         r,
         {opaque({-50, 0, 50, 100}, "Left"), opaque({100, 0, 50, 100}, "Right"),
          opaque({0, -50, 100, 50}, "Top"), opaque({0, 100, 100, 50}, "Bottom"),
          opaque({100, 100, 10, 10}, "Corner")},
         ""},
        {"window outside the rectangle", r, {opaque({200, 200, 50, 50}, "Away")}, ""},
        {"zero-sized rectangle shows nothing", QRectF(10, 10, 0, 50), {opaque({0, 0, 100, 100}, "Big")}, ""},
        {"opaque cover stops the walk",
         r,
         {opaque({-10, -10, 200, 200}, "Front"), opaque({10, 10, 20, 20}, "Behind")},
         "Front"},
        {"translucent window is reported and hides nothing",
         r,
         {translucent({0, 0, 100, 100}, "Glass"), opaque({0, 0, 100, 100}, "Cover"),
          opaque({0, 0, 10, 10}, "Hidden")},
         "Cover,Glass"},
        {"an opaque window without an application still hides",
         r,
         {opaque({0, 0, 100, 100}, nullptr), opaque({10, 10, 10, 10}, "Behind")},
         ""},
        {"a translucent window without an application adds nothing",
         r,
         {translucent({0, 0, 100, 100}, nullptr), translucent({10, 10, 10, 10}, "Behind")},
         "Behind"},
        {"left half covered: only windows reaching the right half count",
         r,
         {opaque({0, 0, 50, 100}, "Half"), opaque({5, 5, 40, 90}, "LeftOnly"),
          opaque({0, 0, 50.5, 10}, "Reaching")},
         "Half,Reaching"},
        {"a window flush with the covered half is hidden",
         r,
         {opaque({0, 0, 50, 100}, "Half"), opaque({0, 0, 50, 100}, "Flush"),
          opaque({60, 60, 5, 5}, "RightSide")},
         "Half,RightSide"},
        {"two halves together stop the walk",
         r,
         {opaque({0, 0, 50, 100}, "Left"), opaque({50, 0, 50, 100}, "Right"),
          opaque({0, 0, 100, 100}, "Behind")},
         "Left,Right"},
        {"a hole in the middle leaves four strips",
         r,
         {opaque({40, 40, 20, 20}, "Hole"), opaque({45, 45, 10, 10}, "InHole"),
          opaque({40, 40, 20, 20}, "Exact"), opaque({45, 0, 10, 10}, "Above"),
          opaque({45, 90, 10, 10}, "Below"), opaque({0, 45, 10, 10}, "LeftStrip"),
          opaque({90, 45, 10, 10}, "RightStrip")},
         "Above,Below,Hole,LeftStrip,RightStrip"},
        {"the hole and its four strips leave nothing uncovered",
         r,
         {opaque({40, 40, 20, 20}, "Hole"), opaque({0, 0, 100, 40}, "LowFull"),
          opaque({0, 60, 100, 40}, "HighFull"), opaque({0, 40, 40, 20}, "LeftFull"),
          opaque({60, 40, 40, 20}, "RightFull"), opaque({0, 0, 100, 100}, "Gone")},
         "HighFull,Hole,LeftFull,LowFull,RightFull"},
        {"the corners beside a hole stay uncovered",
         r,
         {opaque({40, 40, 20, 20}, "Hole"), opaque({0, 0, 10, 10}, "TopLeft"),
          opaque({90, 0, 10, 10}, "TopRight"), opaque({0, 90, 10, 10}, "BottomLeft"),
          opaque({90, 90, 10, 10}, "BottomRight")},
         "BottomLeft,BottomRight,Hole,TopLeft,TopRight"},
        {"overlapping opaque windows cut pieces already cut",
         r,
         {opaque({0, 0, 60, 60}, "A"), opaque({40, 40, 60, 60}, "B"), opaque({0, 60, 40, 40}, "C"),
          opaque({60, 0, 40, 40}, "D"), opaque({0, 0, 100, 100}, "E")},
         "A,B,C,D"},
        {"windows reaching outside the rectangle cut only inside it",
         r,
         {opaque({-100, -100, 150, 300}, "Wide"), opaque({49, 10, 2, 2}, "Straddle"),
          opaque({10, 10, 2, 2}, "Under")},
         "Straddle,Wide"},
        {"the same application twice is one entry",
         r,
         {translucent({0, 0, 10, 10}, "Files"), opaque({50, 50, 10, 10}, "Editor"),
          opaque({20, 20, 10, 10}, "Files")},
         "Editor,Files"},
        {"negative sizes read as the standardised rectangle",
         QRectF(100, 100, -100, -100),
         {opaque({60, 60, -20, -20}, "Flipped"), opaque({45, 45, 10, 10}, "Behind")},
         "Flipped"},
    };
    for (const Case& c : cases) {
        const CaptureSource source = CaptureSource::visibleApplications(c.rect, c.windows);
        // The kind is region even when no application is found.
        EXPECT_EQ(source.kind(), Kind::region) << c.what;
        EXPECT_EQ(names(source), c.expected) << c.what;
    }
}

TEST(CaptureSource, VisibleApplicationsKeepsIdentifiersAndCanonicalOrder)
{
    // The windows stand side by side inside the rectangle, so none hides another and what goes
    // missing was removed as a duplicate. The first entry with an identifier wins: Preview stays
    // and Another Preview is dropped, although it would sort earlier. The Preview without an
    // identifier is a separate application and sorts before the one that has it.
    const QList<Window> windows{
        Window{{0, 0, 10, 10}, app("Preview", "com.apple.Preview"), false},
        Window{{10, 0, 10, 10}, app("Notes", "com.apple.Notes"), true},
        Window{{20, 0, 10, 10}, app("Preview"), true},
        Window{{30, 0, 10, 10}, app("Another Preview", "com.apple.Preview"), true},
    };
    const CaptureSource source = CaptureSource::visibleApplications({0, 0, 100, 100}, windows);
    EXPECT_EQ(source, CaptureSource::decoded(Kind::region, {app("Notes", "com.apple.Notes"), app("Preview"),
                                                            app("Preview", "com.apple.Preview")}));
}

TEST(CaptureSource, JsonRoundTrip)
{
    // The samples cover text outside ASCII, an empty list, and entries with and without an
    // identifier. The last one would come back sorted and without its second Zed if reading went
    // through the constructor.
    const CaptureSource sources[] = {
        CaptureSource(Kind::window, {app("Übersicht ✓", "com.example.überblick"), app("Notes")}),
        CaptureSource(Kind::region, {}),
        CaptureSource(Kind::display, {app("Files", "org.gnome.Nautilus")}),
        CaptureSource::chromeWebpage(),
        // Decoded sources keep an order the constructor would not make.
        CaptureSource::decoded(Kind::region, {app("Zed"), app("Alpha"), app("Zed")}),
    };
    for (const CaptureSource& source : sources) {
        const QByteArray text = source.toJsonText();
        // The text has to stay on one line; QJsonDocument's indented form would break it up.
        EXPECT_FALSE(text.contains('\n')) << text.constData();
        // Text and JSON value are separate ways in, so both have to restore the same source.
        EXPECT_EQ(CaptureSource::fromJsonText(text), source) << text.constData();
        EXPECT_EQ(CaptureSource::fromJson(source.toJson()), source) << text.constData();
    }
}

TEST(CaptureSource, JsonShape)
{
    // Notes is given first but Files is written first, because the constructor has already sorted
    // them.
    const QJsonObject object =
        CaptureSource(Kind::region, {app("Notes"), app("Files", "org.gnome.Nautilus")}).toJson();
    EXPECT_EQ(object.value("kind").toString(), "region");
    const QJsonArray applications = object.value("applications").toArray();
    ASSERT_EQ(applications.size(), 2);
    EXPECT_EQ(applications[0].toObject(),
              (QJsonObject{{"name", "Files"}, {"bundleIdentifier", "org.gnome.Nautilus"}}));
    // A missing identifier leaves the key out altogether, rather than writing null or an empty
    // string. Decoding accepts null as well, as the next test shows.
    EXPECT_EQ(applications[1].toObject(), (QJsonObject{{"name", "Notes"}}));
    EXPECT_FALSE(applications[1].toObject().contains("bundleIdentifier"));
}

TEST(CaptureSource, DecodingAcceptsWhatTheEncoderMightWrite)
{
    struct Case {
        const char* json;
        CaptureSource expected;
    };
    const Case cases[] = {
        {R"({"kind":"region","applications":[]})", CaptureSource::decoded(Kind::region, {})},
        {R"({"applications":[{"name":"B"},{"bundleIdentifier":null,"name":"A"}],"kind":"window"})",
         CaptureSource::decoded(Kind::window, {app("B"), app("A")})},
        {R"({"kind":"display","applications":[{"name":"A","bundleIdentifier":"x"},{"name":"A","bundleIdentifier":"x"}]})",
         CaptureSource::decoded(Kind::display, {app("A", "x"), app("A", "x")})},
        {R"(  {"kind":"webpage","applications":[],"sourceURL":"https://example.com"}  )",
         CaptureSource::decoded(Kind::webpage, {})},
        {R"({"kind":"region","applications":[{"name":"Caf\u00e9 \/ Bar"}]})",
         CaptureSource::decoded(Kind::region, {app("Café / Bar")})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaptureSource::fromJsonText(c.json), c.expected) << c.json;
}

TEST(CaptureSource, DecodingFailures)
{
    // Both keys are required and have to be of the right type: an empty array of applications is
    // fine, but null, an object or a string is not. One bad entry refuses the whole source, so the
    // valid A beside an entry without a name isn't returned on its own. The outermost value must
    // be an object, even where an array holds a valid one.
    const char* texts[] = {
        "",
        "not json",
        R"({"kind":"region","applications":[])",
        R"([{"kind":"region","applications":[]}])",
        R"("region")",
        "null",
        R"({"applications":[]})",
        R"({"kind":"region"})",
        R"({"kind":"Region","applications":[]})",
        R"({"kind":"screen","applications":[]})",
        R"({"kind":"","applications":[]})",
        R"({"kind":null,"applications":[]})",
        R"({"kind":1,"applications":[]})",
        R"({"kind":"region","applications":null})",
        R"({"kind":"region","applications":{}})",
        R"({"kind":"region","applications":"Notes"})",
        R"({"kind":"region","applications":[{"name":"A"},{"bundleIdentifier":"com.b"}]})",
        R"({"kind":"region","applications":[{"name":"A"},"B"]})",
        R"({"kind":"region","applications":[null]})",
        R"({"kind":"region","applications":[{"name":"A","bundleIdentifier":1}]})",
    };
    for (const char* text : texts)
        EXPECT_EQ(CaptureSource::fromJsonText(text), std::nullopt) << text;
    // A bare string isn't taken for the kind, although region is a valid kind name.
    EXPECT_EQ(CaptureSource::fromJson(QJsonValue(QStringLiteral("region"))), std::nullopt);
}
