/*
 * Edits an item's metadata by reading the record, changing it in memory and committing it whole as
 * the next version. Each edit holds the store's mutex from the read to the commit, so two edits
 * cannot both build on the same version and lose one another's changes. Until writeBundle is
 * called, a failure leaves the stored record as it was.
 */
#include "core/protected/ProtectedStore.h"

#include "core/ai/AnalysisResult.h"
#include "core/ai/ScreenshotCategory.h"
#include "core/common/Graphemes.h"
#include "core/protected/ProtectedAuthorization.h"

namespace tessary {
namespace {

// Trimmed of Unicode white space and line breaks at both ends, cut, empties dropped, the first ones kept;
// duplicates and letter case stay as the user typed them.
QStringList keptTags(const QStringList& tags)
{
    QStringList kept;
    for (const QString& tag : tags) {
        // Trimmed before the cut, so leading blanks do not use up the 200 characters.
        const QString trimmed = Graphemes::prefix(tag.trimmed(), ProtectedStore::maximumTagLength);
        if (trimmed.isEmpty())
            continue;
        kept.append(trimmed);
        // Counts kept tags, not those given: with 60 usable tags among blank ones, the first 50
        // usable ones stay.
        if (kept.size() == ProtectedStore::maximumTagCount)
            break;
    }
    return kept;
}

} // namespace

// Takes no mutex itself; the caller must hold it until the version is written.
ProtectedBundle ProtectedStore::nextVersion(const QUuid& id, const ProtectedAuthorization& token,
                                            std::stop_token stop)
{
    ProtectedBundle bundle = loadBundle(id, token, stop);
    // The old revision has to be saved as the parent before the next line replaces it. A record at
    // generation 7 comes back as generation 8, naming the revision it was read from.
    bundle.parentRevisionID = bundle.revisionID;
    bundle.revisionID = QUuid::createUuid();
    bundle.generation += 1;
    return bundle;
}

void ProtectedStore::updateDetails(const QUuid& id, const QString& title, const QStringList& tags,
                                   bool favorite, const std::optional<QString>& category,
                                   const std::optional<QString>& notes, const ProtectedAuthorization& token,
                                   std::stop_token stop)
{
    const Serial serial = oneAtATime();
    ProtectedBundle next = nextVersion(id, token, stop);
    ProtectedScreenshot& metadata = next.metadata;
    metadata.title = Graphemes::prefix(title, maximumTitleLength);
    metadata.tags = keptTags(tags);
    metadata.favorite = favorite;
    if (category)
        metadata.category = Graphemes::prefix(*category, maximumCategoryLength);
    // Notes are stored at full length, unlike the title and category.
    if (notes)
        metadata.notes = *notes;
    writeBundle(next, token, stop);
}

void ProtectedStore::saveRecognizedText(const QUuid& id, const QString& text, bool failed,
                                        const ProtectedAuthorization& token, std::stop_token stop)
{
    const Serial serial = oneAtATime();
    ProtectedBundle next = nextVersion(id, token, stop);
    // A failed run also clears text that an earlier run had stored, so the text and the state
    // agree.
    next.metadata.ocrText = failed ? QString() : Graphemes::prefix(text, maximumRecognizedTextLength);
    next.metadata.ocrState = failed ? QStringLiteral("failed") : QStringLiteral("complete");
    writeBundle(next, token, stop);
}

void ProtectedStore::saveAnalysis(const QUuid& id, const AnalysisResult& result, const QString& provider,
                                  const QString& model, const ProtectedAuthorization& token,
                                  bool applyMetadata, std::stop_token stop)
{
    const Serial serial = oneAtATime();
    ProtectedBundle next = nextVersion(id, token, stop);
    // Throws on a result that is not valid, while next is still only in memory.
    const AnalysisResult validated = result.validated();
    ProtectedScreenshot& metadata = next.metadata;
    metadata.analysis = validated;
    // Without this flag the title, tags, category and address stay as they were, and only the
    // analysis and the names of its provider and model are replaced.
    if (applyMetadata) {
        metadata.title = validated.title;
        metadata.tags = validated.tags;
        metadata.category = screenshotCategoryTitle(validated.category);
        // An analysis without an address keeps the stored one, such as that of the captured page.
        if (validated.sourceURL)
            metadata.sourceURL = validated.sourceURL;
    }
    metadata.aiProvider = Graphemes::prefix(provider, maximumProviderLength);
    metadata.aiModel = Graphemes::prefix(model, maximumProviderLength);
    writeBundle(next, token, stop);
}

} // namespace tessary
