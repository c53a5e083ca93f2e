/*
 * Builds library items from stored images and sample texts, and defines the orders they are listed
 * in. Stored images enter through merging, which skips ids already present, converts the rest with
 * fromStoredImage and restores library order with as little moving as it can. Samples take a
 * separate path and are built once per run.
 */
#include "app/model/LibraryItem.h"

#include "core/common/Clock.h"
#include "core/common/Uuid.h"
#include "core/library/MediaKind.h"

#include <QSet>

#include <algorithm>

namespace tessary {

namespace {

struct SampleText {
    const char16_t* title;
    const char16_t* category;
    const char16_t* text;
};

// A row's position becomes its fixtureStyle and sets its age, so moving a row changes both.
const SampleText kSampleTexts[] = {
    {u"Database connection error", u"Code",
     u"PG::ConnectionBad\nconnection to localhost:5432\nConnection refused"},
    {u"A quieter workspace", u"Design", u"A quieter workspace.\nMake room for good work."},
    {u"Weekly product notes", u"Document",
     u"Product notes\nCapture without interruption\nFind what matters\nKeep originals safe"},
    {u"Activation trend", u"Chart", u"Product activation\nWeekly cohorts"},
    {u"Launch checklist", u"Conversation",
     u"The new onboarding is ready.\nLet's review the empty states next."},
    {u"Receipt \u00b7 Fieldwork", u"Document", u"Fieldwork\nMonthly subscription\nTotal $24.00"},
};

QList<LibraryItem> makeSamples()
{
    // The time is read once, so the samples stay evenly spaced: row 0 is dated now, row 2 is 7200
    // earlier. Later rows are older, which leaves the list in library order.
    const Timestamp now = Clock::system().now();
    QList<LibraryItem> samples;
    int style = 0;
    for (const SampleText& sample : kSampleTexts) {
        samples.append(LibraryItem{
            .id = Uuid::newText(),
            .title = QString::fromUtf16(sample.title),
            .createdAt = now + -3600.0 * style,
            .width = 1440,
            .height = 900,
            .fixtureStyle = style,
            .category = QString::fromUtf16(sample.category),
            .text = QString::fromUtf16(sample.text),
            .ocrStatus = QStringLiteral("Sample visible text \u2022 fixture"),
        });
        ++style;
    }
    return samples;
}

} // namespace

QList<SourceApplication> LibraryItem::sourceApplications() const
{
    const QList<SourceApplication> listed =
        captureSource ? captureSource->applications() : QList<SourceApplication>{};
    // An item without a capture source can still have an application here, since the analysis is
    // merged into an empty list.
    return analysis ? analysis->mergingSourceApp(listed) : listed;
}

QString LibraryItem::ocrStatusText(OCRState state, const QString& ocrText,
                                   const std::optional<QString>& ocrError)
{
    switch (state) {
    case OCRState::complete:
        return ocrText.isEmpty() ? QStringLiteral("Local OCR complete \u2022 no text found")
                                 : QStringLiteral("Tesseract \u2022 local OCR complete");
    case OCRState::failed:
        return QStringLiteral("Local OCR failed: ") + ocrError.value_or(QStringLiteral("Unknown error"));
    // Queued shares the return after the switch, which also gives any value outside the
    // enumerators a text.
    case OCRState::queued:
        break;
    }
    return QStringLiteral("Local OCR queued");
}

LibraryItem LibraryItem::fromStoredImage(const StoredImage& image)
{
    // The initialisers must follow the order in which the fields are declared. The empty
    // fixtureStyle is what makes isFixture false for a stored image.
    return LibraryItem{
        .id = image.id,
        .title = image.title,
        .url = image.url,
        .createdAt = image.createdAt,
        .width = image.width,
        .height = image.height,
        .fixtureStyle = std::nullopt,
        .category = image.category,
        .text = image.ocrText,
        .ocrStatus = ocrStatusText(image.ocrState, image.ocrText, image.ocrError),
        .favorite = image.favorite,
        .revisionID = image.revisionID,
        .tags = image.tags,
        .trashedAt = image.trashedAt,
        .mediaKind = image.mediaKind,
        .duration = image.duration,
        .posterURL = image.posterURL,
        .systemAudio = image.systemAudio,
        .microphone = image.microphone,
        .interruption = image.interruption,
        .aiSummary = image.aiSummary,
        .aiProvider = image.aiProvider,
        .aiModel = image.aiModel,
        .sourceURL = image.sourceURL,
        .captureSource = image.captureSource,
        .analysis = image.analysis,
        .notes = image.notes,
    };
}

const QList<LibraryItem>& LibraryItem::samples()
{
    // Initialised once, even when threads call together. Ids and dates therefore hold for the
    // whole run but differ in the next one.
    static const QList<LibraryItem> samples = makeSamples();
    return samples;
}

QList<LibraryItem> LibraryItem::merging(std::span<const StoredImage> images, QList<LibraryItem> items)
{
    QSet<QString> present;
    present.reserve(items.size() + images.size());
    items.reserve(items.size() + images.size());
    // Marks where the appended images will begin; the merge below needs this boundary.
    const qsizetype listed = items.size();
    for (const LibraryItem& item : items)
        present.insert(item.id);
    for (const StoredImage& image : images) {
        if (present.contains(image.id))
            continue;
        // Recording the id at once also drops a repeat within images, so the first of them is
        // kept.
        present.insert(image.id);
        items.append(fromStoredImage(image));
    }
    // A load comes newest first after the newest captures already listed: usually in order already,
    // and sorting a list of large entries moves many of them even then.
    if (std::is_sorted(items.begin(), items.end(), libraryOrder))
        return items;
    // Captures a search brought in ahead of the load sit among the listed ones: two sorted runs.
    const auto loaded = items.begin() + listed;
    // With listed dates 9, 5 and loaded dates 7, 3, each part is in order but the whole is not,
    // and one merge gives 9, 7, 5, 3. If either part is out of order itself, a merge would give a
    // wrong result, so the whole list is sorted.
    if (std::is_sorted(items.begin(), loaded, libraryOrder) &&
        std::is_sorted(loaded, items.end(), libraryOrder))
        std::inplace_merge(items.begin(), loaded, items.end(), libraryOrder);
    else
        std::sort(items.begin(), items.end(), libraryOrder);
    return items;
}

bool LibraryItem::libraryOrder(const LibraryItem& a, const LibraryItem& b)
{
    if (a.createdAt != b.createdAt)
        return a.createdAt > b.createdAt;
    // The id settles equal dates, so items with distinct ids have one fixed order however they
    // were listed. Comparing an item with itself gives false, as the standard sorts require.
    return a.id < b.id;
}

bool LibraryItem::dateOrder(LibrarySearchSort sort, const LibraryItem& a, const LibraryItem& b)
{
    // Ties are settled before the direction is looked at, so oldest first is not an exact reversal
    // of newest first when dates are equal.
    if (a.createdAt == b.createdAt)
        return a.id < b.id;
    return sort == LibrarySearchSort::oldest ? a.createdAt < b.createdAt : a.createdAt > b.createdAt;
}

} // namespace tessary
