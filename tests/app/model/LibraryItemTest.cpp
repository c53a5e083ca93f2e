/*
 * Checks LibraryItem as the library's in-memory form of a capture: how it is converted from a
 * StoredImage, how copies stay apart, which source applications it reports, and how lists are
 * merged and ordered. Small helpers build stored images and items from an id, a time and a title,
 * and others reduce results to string lists that are easy to compare. The four fixed ids sort as
 * text from A to D, which the checks on equal dates depend on.
 */
#include "app/model/LibraryItem.h"

#include "core/common/Clock.h"
#include "core/common/Uuid.h"
#include "support/QtPrinting.h"

#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace tessary;

namespace {

const QString kIdA = QStringLiteral("0A000000-0000-4000-8000-000000000000");
const QString kIdB = QStringLiteral("0B000000-0000-4000-8000-000000000000");
const QString kIdC = QStringLiteral("C0000000-0000-4000-8000-000000000000");
const QString kIdD = QStringLiteral("D0000000-0000-4000-8000-000000000000");

// Without a bundle identifier the application is known by name only, which describe writes as "-".
SourceApplication app(const QString& name, std::optional<QString> bundleIdentifier = std::nullopt)
{
    return SourceApplication{name, std::move(bundleIdentifier)};
}

// Keeps the order and any duplicates, since both are part of what the tests compare.
QStringList describe(const QList<SourceApplication>& applications)
{
    QStringList parts;
    for (const SourceApplication& a : applications)
        parts.append(a.name + QLatin1Char('|') + a.bundleIdentifier.value_or(QStringLiteral("-")));
    return parts;
}

QStringList ids(const QList<LibraryItem>& items)
{
    QStringList list;
    for (const LibraryItem& item : items)
        list.append(item.id);
    return list;
}

// The path follows from the id alone, but the revision id is new on every call. Two images made
// with the same id therefore agree on their url and not on every field.
StoredImage stored(const QString& id, double createdAt, const QString& title = {})
{
    return StoredImage{.id = id,
                       .url = QStringLiteral("/library/Originals/2024/01/") + id + QStringLiteral(".png"),
                       .width = 10,
                       .height = 20,
                       .createdAt = Timestamp::fromUnixSeconds(createdAt),
                       .revisionID = Uuid::newText(),
                       .title = title};
}

// Sets no url, unlike a stored image, so a merged item shows which of the two it came from.
LibraryItem item(const QString& id, double createdAt, const QString& title = {})
{
    return LibraryItem{.id = id, .title = title, .createdAt = Timestamp::fromUnixSeconds(createdAt)};
}

} // namespace

// The stored state picks the wording. Text that is only spaces still counts as text found. The
// error is used only for the failed state, where a missing one becomes "Unknown error"; a queued
// image ignores both old text and an old error.
TEST(LibraryItem, OcrStatusFollowsTheStoredState)
{
    struct Case {
        OCRState state;
        QString text;
        std::optional<QString> error;
        QString status;
    };
    const Case cases[] = {
        {OCRState::complete, "Total $24.00", std::nullopt, "Tesseract \u2022 local OCR complete"},
        {OCRState::complete, "   ", std::nullopt, "Tesseract \u2022 local OCR complete"},
        {OCRState::complete, "", QStringLiteral("ignored"), "Local OCR complete \u2022 no text found"},
        {OCRState::failed, "", std::nullopt, "Local OCR failed: Unknown error"},
        {OCRState::failed, "partial", QStringLiteral("The image could not be read."),
         "Local OCR failed: The image could not be read."},
        {OCRState::failed, "", QStringLiteral(""), "Local OCR failed: "},
        {OCRState::queued, "", std::nullopt, "Local OCR queued"},
        {OCRState::queued, "old text", QStringLiteral("old error"), "Local OCR queued"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(ocrStateRawValue(row.state).toStdString() + " / " + row.text.toStdString());
        const StoredImage image{
            .id = kIdA, .ocrText = row.text, .ocrState = row.state, .ocrError = row.error};
        const LibraryItem converted = LibraryItem::fromStoredImage(image);
        EXPECT_EQ(converted.ocrStatus, row.status);
        // The text is carried over as it is whatever the state: partial text of a failed run
        // stays, and spaces are not trimmed.
        EXPECT_EQ(converted.text, row.text);
    }
}

TEST(LibraryItem, CarriesEveryStoredField)
{
    AnalysisResult analysis;
    analysis.title = QStringLiteral("Deploy log");
    analysis.sourceApp = QStringLiteral("Terminal");
    const CaptureSource source(CaptureSource::Kind::window,
                               {app("Terminal", QStringLiteral("org.gnome.Terminal"))});
    // The id differs from the revision id, the width from the height, and the video's path from
    // the poster's, so a conversion that mixed up two of them would fail below.
    const StoredImage image{
        .id = kIdA,
        .url = QStringLiteral("/library/Revisions/a.mov"),
        .width = 1920,
        .height = 1080,
        .createdAt = Timestamp::fromUnixSeconds(1'700'000'000.5),
        .revisionID = kIdB,
        .title = QStringLiteral("Deploy"),
        .favorite = true,
        .ocrText = QStringLiteral("error 42"),
        .ocrState = OCRState::complete,
        .tags = {QStringLiteral("work"), QStringLiteral("ci")},
        .category = QStringLiteral("Code"),
        .trashedAt = Timestamp::fromUnixSeconds(1'700'000'100),
        .mediaKind = MediaKind::video,
        .duration = 12.5,
        .byteSize = 123456,
        .systemAudio = true,
        .microphone = true,
        .interruption = QStringLiteral("The display was disconnected."),
        .posterURL = QStringLiteral("/library/Posters/a.png"),
        .aiSummary = QStringLiteral("A failing deploy."),
        .aiProvider = QStringLiteral("OpenAI"),
        .aiModel = QStringLiteral("gpt-4o"),
        .aiDate = Timestamp::fromUnixSeconds(1'700'000'200),
        .sourceURL = QStringLiteral("https://example.com/deploy"),
        .captureSource = source,
        .analysis = analysis,
        .notes = QStringLiteral("check the runner"),
    };

    const LibraryItem item = LibraryItem::fromStoredImage(image);
    EXPECT_EQ(item.id, kIdA);
    EXPECT_EQ(item.title, "Deploy");
    EXPECT_EQ(item.url, "/library/Revisions/a.mov");
    // The half second has to survive: dates are not cut to whole seconds.
    EXPECT_EQ(item.createdAt, Timestamp::fromUnixSeconds(1'700'000'000.5));
    EXPECT_EQ(item.width, 1920);
    EXPECT_EQ(item.height, 1080);
    // Only samples have a fixture style, so an item made from a stored image has none.
    EXPECT_EQ(item.fixtureStyle, std::nullopt);
    EXPECT_FALSE(item.isFixture());
    EXPECT_EQ(item.category, "Code");
    EXPECT_EQ(item.text, "error 42");
    EXPECT_EQ(item.ocrStatus, "Tesseract \u2022 local OCR complete");
    EXPECT_TRUE(item.favorite);
    EXPECT_EQ(item.revisionID, kIdB);
    EXPECT_EQ(item.tags, (QStringList{"work", "ci"}));
    EXPECT_EQ(item.trashedAt, Timestamp::fromUnixSeconds(1'700'000'100));
    EXPECT_EQ(item.mediaKind, MediaKind::video);
    EXPECT_TRUE(item.isVideo());
    EXPECT_EQ(item.duration, 12.5);
    EXPECT_EQ(item.posterURL, "/library/Posters/a.png");
    EXPECT_TRUE(item.systemAudio);
    EXPECT_TRUE(item.microphone);
    EXPECT_EQ(item.interruption, "The display was disconnected.");
    EXPECT_EQ(item.aiSummary, "A failing deploy.");
    EXPECT_EQ(item.aiProvider, "OpenAI");
    EXPECT_EQ(item.aiModel, "gpt-4o");
    EXPECT_EQ(item.sourceURL, "https://example.com/deploy");
    EXPECT_EQ(item.captureSource, source);
    EXPECT_EQ(item.analysis, analysis);
    EXPECT_EQ(item.notes, "check the runner");

    // An image with nothing but an id shows what the conversion leaves alone: it is an image, and
    // no revision id is added.
    const LibraryItem image2 = LibraryItem::fromStoredImage(StoredImage{.id = kIdB});
    EXPECT_EQ(image2.mediaKind, MediaKind::image);
    EXPECT_FALSE(image2.isVideo());
    // The url is present but null here, because the item's optional is set from the stored string.
    // That is not the same as an item without a url.
    EXPECT_EQ(image2.url, QString());
    EXPECT_FALSE(image2.revisionID.has_value()) << "nor is a revision id made up";
}

TEST(LibraryItem, DefaultsAndExactMediaKind)
{
    const LibraryItem plain{.id = kIdA, .title = QStringLiteral("Protected")};
    EXPECT_EQ(plain.mediaKind, MediaKind::image);
    EXPECT_EQ(plain.revisionID, std::nullopt);
    EXPECT_TRUE(plain.tags.isEmpty());
    EXPECT_FALSE(plain.systemAudio);
    EXPECT_TRUE(plain.aiSummary.isEmpty());
    EXPECT_FALSE(plain.isVideo());

    EXPECT_TRUE((LibraryItem{.mediaKind = MediaKind::video}.isVideo()));
}

// The test changes, restores and clears the same four fields on a copy. Each step checks both that
// the original is untouched and that equality looks at the values, not at how the fields came to
// be set.
TEST(LibraryItem, FieldsHeldOutOfLineChangeOnlyTheirCopy)
{
    const CaptureSource source(CaptureSource::Kind::window, {app("Terminal")});
    const LibraryItem direct{.id = kIdA,
                             .url = QStringLiteral("/library/Originals/2024/01/a.png"),
                             .posterURL = QStringLiteral("/library/Posters/a.png"),
                             .sourceURL = QStringLiteral("https://example.com"),
                             .captureSource = source};
    // A copy that still shared these fields with its source would let the writes below show up in
    // direct.
    LibraryItem changed = direct;
    changed.url = QStringLiteral("/library/Revisions/b.png");
    changed.posterURL = QStringLiteral("/library/Posters/b.png");
    changed.sourceURL.reset();
    changed.captureSource = CaptureSource(CaptureSource::Kind::region, {app("Files")});
    EXPECT_EQ(direct.url, "/library/Originals/2024/01/a.png");
    EXPECT_EQ(direct.posterURL, "/library/Posters/a.png");
    EXPECT_EQ(direct.sourceURL, "https://example.com");
    EXPECT_EQ(direct.captureSource, source);
    // Equality has to notice these four fields, as nothing else differs between the two.
    EXPECT_NE(changed, direct);

    // Set back, each field compares as it does on an item built with it.
    changed.url = QStringLiteral("/library/Originals/2024/01/a.png");
    changed.posterURL = QStringLiteral("/library/Posters/a.png");
    changed.sourceURL = QStringLiteral("https://example.com");
    changed.captureSource = source;
    EXPECT_EQ(changed, direct);

    // Cleared, the same as an item built without them.
    changed.url.reset();
    changed.posterURL.reset();
    changed.sourceURL.reset();
    changed.captureSource.reset();
    // The title was never set, so with the four fields cleared only the id is left to compare.
    EXPECT_EQ(changed, (LibraryItem{.id = kIdA}));
    EXPECT_NE(changed, direct);
    // A url that is set to a null string still counts as set, so the item differs from one that
    // has no url.
    changed.url = QString();
    EXPECT_NE(changed, (LibraryItem{.id = kIdA}));
}

TEST(LibraryItem, SourceApplicationsMergeTheAnalysisApplication)
{
    // Takes the analysis and the application it names as separate arguments, because an analysis
    // that names no application still changes the result: it makes the list sorted and free of
    // duplicates.
    const auto withSource = [](QList<SourceApplication> applications, std::optional<QString> analysisApp,
                               bool hasAnalysis = true) {
        LibraryItem item{.id = kIdA};
        // Made with decoded, which lets the repeated Safari through to the item, as the first
        // check below shows.
        item.captureSource = CaptureSource::decoded(CaptureSource::Kind::region, std::move(applications));
        if (hasAnalysis) {
            AnalysisResult analysis;
            analysis.sourceApp = std::move(analysisApp);
            item.analysis = analysis;
        }
        return describe(item.sourceApplications());
    };
    const SourceApplication safari = app("Safari", QStringLiteral("com.apple.Safari"));
    const SourceApplication notes = app("Notes", QStringLiteral("org.gnome.Notes"));

    // Without an analysis the list is as stored, duplicates and order included.
    EXPECT_EQ(withSource({safari, notes, safari}, std::nullopt, false),
              (QStringList{"Safari|com.apple.Safari", "Notes|org.gnome.Notes", "Safari|com.apple.Safari"}));
    // With one, each application once, sorted, even when the analysis names none.
    EXPECT_EQ(withSource({safari, notes, safari}, std::nullopt),
              (QStringList{"Notes|org.gnome.Notes", "Safari|com.apple.Safari"}));
    // A name that differs only in case is already there.
    EXPECT_EQ(withSource({safari, notes}, QStringLiteral("SAFARI")),
              (QStringList{"Notes|org.gnome.Notes", "Safari|com.apple.Safari"}));
    // A new name joins without a bundle identifier, in sorted place.
    EXPECT_EQ(withSource({safari, notes}, QStringLiteral("Firefox")),
              (QStringList{"Firefox|-", "Notes|org.gnome.Notes", "Safari|com.apple.Safari"}));
    // Accents count: "Cafe" is not "Café".
    EXPECT_EQ(withSource({app("Café")}, QStringLiteral("Cafe")), (QStringList{"Cafe|-", "Café|-"}));

    // An item with neither a capture source nor an analysis reports nothing; one with only an
    // analysis reports the application named there, without a bundle identifier.
    LibraryItem noSource{.id = kIdA};
    EXPECT_TRUE(noSource.sourceApplications().isEmpty());
    AnalysisResult analysis;
    analysis.sourceApp = QStringLiteral("Terminal");
    noSource.analysis = analysis;
    EXPECT_EQ(describe(noSource.sourceApplications()), QStringList{"Terminal|-"});
}

// The samples are compared field by field with a fixed table, where the position in the list is
// also the expected fixture style.
TEST(LibraryItem, SamplesAreSixFixedItemsMadeOnce)
{
    const QList<LibraryItem>& samples = LibraryItem::samples();
    // Stops here on a wrong count, since the loops below index places 0 to 5.
    ASSERT_EQ(samples.size(), 6);

    struct Expected {
        QString title;
        QString category;
        QString text;
    };
    const Expected expected[] = {
        {"Database connection error", "Code",
         "PG::ConnectionBad\nconnection to localhost:5432\nConnection refused"},
        {"A quieter workspace", "Design", "A quieter workspace.\nMake room for good work."},
        {"Weekly product notes", "Document",
         "Product notes\nCapture without interruption\nFind what matters\nKeep originals safe"},
        {"Activation trend", "Chart", "Product activation\nWeekly cohorts"},
        {"Launch checklist", "Conversation",
         "The new onboarding is ready.\nLet's review the empty states next."},
        {"Receipt \u00b7 Fieldwork", "Document", "Fieldwork\nMonthly subscription\nTotal $24.00"},
    };
    // Gathers the ids; a repeated one would leave fewer than six at the end.
    QSet<QString> seen;
    for (int style = 0; style < 6; ++style) {
        SCOPED_TRACE(style);
        const LibraryItem& sample = samples[style];
        EXPECT_EQ(sample.fixtureStyle, style);
        EXPECT_TRUE(sample.isFixture());
        EXPECT_TRUE(Uuid::isCanonicalText(sample.id));
        seen.insert(sample.id);
        EXPECT_EQ(sample.title, expected[style].title);
        EXPECT_EQ(sample.category, expected[style].category);
        EXPECT_EQ(sample.text, expected[style].text);
        // Each sample is one hour older than the one before, so the last is 18000 seconds older
        // than the first and the list runs from newest to oldest.
        EXPECT_EQ(sample.createdAt, samples[0].createdAt + -3600.0 * style);
        EXPECT_EQ(sample.width, 1440);
        EXPECT_EQ(sample.height, 900);
        EXPECT_EQ(sample.ocrStatus, "Sample visible text \u2022 fixture");
        EXPECT_FALSE(sample.favorite);
        EXPECT_TRUE(sample.tags.isEmpty());
        EXPECT_EQ(sample.mediaKind, MediaKind::image);
        // Joined into one check: a single optional field that is set makes the whole expression
        // true and fails it.
        EXPECT_FALSE(sample.url || sample.revisionID || sample.trashedAt || sample.duration ||
                     sample.posterURL || sample.interruption || sample.aiProvider || sample.aiModel ||
                     sample.sourceURL || sample.captureSource || sample.analysis);
        EXPECT_FALSE(sample.systemAudio || sample.microphone);
        EXPECT_TRUE(sample.aiSummary.isEmpty() && sample.notes.isEmpty());
    }
    EXPECT_EQ(seen.size(), 6);
    // The first sample is the newest, so when it is not in the future none of the others are.
    EXPECT_LE(samples[0].createdAt, Clock::system().now());

    // Later uses give the very same ids and dates.
    const QList<LibraryItem>& again = LibraryItem::samples();
    // A list built again on each call, with new ids, would fail here.
    EXPECT_EQ(ids(again), ids(samples));
    for (int style = 0; style < 6; ++style)
        EXPECT_EQ(again[style].createdAt, samples[style].createdAt);
}

// Items already present win over stored images with the same id, and within one batch the first
// image of an id wins. The result is then in library order, newest first, with equal dates ordered
// by id.
TEST(LibraryItem, MergingKeepsPresentItemsAndAddsNewOnesInLibraryOrder)
{
    // Given oldest first, so the expected order can't come from simply adding new items to the
    // end.
    const QList<LibraryItem> present{item(kIdB, 100, "present B"), item(kIdD, 300, "present D")};
    const QList<StoredImage> images{
        stored(kIdB, 999, "stored B"), // already present: ignored, even with other values
        stored(kIdC, 200, "first C"),
        stored(kIdC, 250, "second C"), // the same id twice in one batch: added once
        stored(kIdA, 300, "new A"),    // same instant as D: ordered by id
    };

    const QList<LibraryItem> merged = LibraryItem::merging(images, present);
    // A and D share the time 300, and A leads because its id sorts first. C follows with 200, the
    // time of its first image and not 250, and B closes the list with 100.
    EXPECT_EQ(ids(merged), (QStringList{kIdA, kIdD, kIdC, kIdB}));
    EXPECT_EQ(merged[0].title, "new A");
    // Comparing with a newly made image works because the helper derives the url from the id
    // alone.
    EXPECT_EQ(merged[0].url, stored(kIdA, 300).url);
    EXPECT_EQ(merged[1].title, "present D");
    EXPECT_EQ(merged[2].title, "first C");
    EXPECT_EQ(merged[3].title, "present B");
    // The stored image's time of 999 would have put B at the top; it keeps its own 100 and stays
    // last.
    EXPECT_EQ(merged[3].createdAt, Timestamp::fromUnixSeconds(100));

    // With nothing to add, the present items are still put in order: the item dated 2 comes before
    // the one dated 1.
    EXPECT_EQ(ids(LibraryItem::merging({}, {item(kIdA, 1), item(kIdB, 2)})), (QStringList{kIdB, kIdA}));
    EXPECT_TRUE(LibraryItem::merging({}, {}).isEmpty());
}

// In every order equal dates are settled by id, from A upwards. The oldest order is therefore not
// the newest one reversed: that would give D, B, C, A, while B, D, A, C is expected.
TEST(LibraryItem, LibraryAndDateOrders)
{
    // Given in scrambled order; C and A share an instant, as do B and D.
    const QList<LibraryItem> items{item(kIdC, 200), item(kIdD, 100), item(kIdA, 200), item(kIdB, 100)};

    struct Case {
        const char* name;
        // Holds a plain function as well as the lambdas that fix the sort for dateOrder, so the
        // cases can share one loop.
        std::function<bool(const LibraryItem&, const LibraryItem&)> order;
        QStringList expected;
    };
    const Case cases[] = {
        {"library", LibraryItem::libraryOrder, {kIdA, kIdC, kIdB, kIdD}},
        {"newest",
         [](const LibraryItem& a, const LibraryItem& b) {
             return LibraryItem::dateOrder(LibrarySearchSort::newest, a, b);
         },
         {kIdA, kIdC, kIdB, kIdD}},
        {"relevance",
         [](const LibraryItem& a, const LibraryItem& b) {
             // Dates know nothing of relevance, so this sort orders them like newest.
             return LibraryItem::dateOrder(LibrarySearchSort::relevance, a, b);
         },
         {kIdA, kIdC, kIdB, kIdD}},
        {"oldest",
         [](const LibraryItem& a, const LibraryItem& b) {
             return LibraryItem::dateOrder(LibrarySearchSort::oldest, a, b);
         },
         {kIdB, kIdD, kIdA, kIdC}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Each case sorts its own copy, so all of them start from the same scrambled list.
        QList<LibraryItem> sorted = items;
        // std::sort does not keep the order of equal elements, so the expected lists hold only if
        // the order itself decides between captures of the same instant.
        std::sort(sorted.begin(), sorted.end(), row.order);
        EXPECT_EQ(ids(sorted), row.expected);
        // A strict order: nothing comes before itself.
        for (const LibraryItem& one : items)
            EXPECT_FALSE(row.order(one, one));
    }
}
