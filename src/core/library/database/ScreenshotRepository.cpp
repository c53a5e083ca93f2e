#include "core/library/database/ScreenshotRepository.h"

#include "core/library/database/LibraryMigrations.h"
#include "core/library/database/TagKey.h"
#include "platform/common/Error.h"
#include "platform/sqlite/MigrationRunner.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include "core/common/DateFormatting.h"
#include "core/common/Graphemes.h"
#include "core/common/JsonFields.h"
#include "core/common/Uuid.h"
#include "core/editing/EditManifest.h"
#include "core/library/StoredImage.h"
#include "core/library/ocr/OCRJob.h"
#include "core/library/store/ImportSourceVersion.h"
#include "core/library/store/IngestManifest.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <cmath>
#include <filesystem>

namespace tessary {
namespace {

const QString kItemQuery = QStringLiteral("SELECT s.createdAt, s.title, s.favorite, s.tags, s.notes, "
                                          "s.category, s.trashedAt, s.mediaKind, s.duration, "
                                          "s.byteSize, s.systemAudio, s.microphone, s.interruption, "
                                          "s.posterPath, s.sourceURL, s.captureSource, r.id, "
                                          "r.screenshotID, r.relativePath, r.width, r.height, r.ocrText, "
                                          "r.ocrState, r.ocrError, r.aiSummary, r.aiProvider, "
                                          "r.aiModel, r.aiDate, r.aiJSON FROM screenshots s JOIN revisions r "
                                          "ON r.id = s.activeRevisionID AND r.screenshotID = s.id");

enum ItemColumn {
    createdAt,
    title,
    favorite,
    tags,
    notes,
    category,
    trashedAt,
    mediaKind,
    duration,
    byteSize,
    systemAudio,
    microphone,
    interruption,
    posterPath,
    sourceURL,
    captureSource,
    revisionID,
    screenshotID,
    relativePath,
    width,
    height,
    ocrText,
    ocrState,
    ocrError,
    aiSummary,
    aiProvider,
    aiModel,
    aiDate,
    aiJSON
};

// A stored tag list that no longer decodes reads as no tags.
QStringList decodeTags(const QString& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    return JsonFields::strings(document.isArray() ? QJsonValue(document.array()) : QJsonValue())
        .value_or(QStringList());
}

QString encodeTags(const QStringList& tags)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(tags)).toJson(QJsonDocument::Compact));
}

// Joins a stored relative path to the root. A path that could leave the root lexically yields no
// location at all; symbolic links are checked where the file is opened.
QString joinStoredPath(const QString& root, const QString& relativePath)
{
    if (relativePath.isEmpty() || relativePath.startsWith(QLatin1Char('/')) ||
        relativePath.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return {};
    return QDir::cleanPath(root + QLatin1Char('/') + relativePath);
}

} // namespace

ScreenshotRepository::ScreenshotRepository(const QString& databasePath)
    : ScreenshotRepository(databasePath, LibraryMigrations::all())
{}

ScreenshotRepository::ScreenshotRepository(const QString& databasePath, std::vector<Migration> migrations)
{
    const QString folder = QFileInfo(databasePath).absolutePath();
    std::error_code error;
    std::filesystem::create_directories(folder.toStdString(), error);
    if (error)
        throw SystemError(error.value(), QStringLiteral("create the folder"), folder);

    m_database =
        std::make_unique<SqliteConnectionPool>(databasePath, &ScreenshotRepository::prepareConnection);
    MigrationRunner(std::move(migrations)).run(*m_database);
}

ScreenshotRepository::~ScreenshotRepository() = default;

void ScreenshotRepository::prepareConnection(SqliteConnection& connection)
{
    registerTagKeyFunction(connection);
    connection.execute(QStringLiteral("PRAGMA journal_mode = WAL"));
    connection.execute(QStringLiteral("PRAGMA synchronous = FULL"));
    connection.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
}

void ScreenshotRepository::rebuildSearchIndex()
{
    m_database->write([](SqliteConnection& connection) { LibraryMigrations::rebuildFTSIndex(connection); });
}

} // namespace tessary

namespace tessary {

std::vector<StoredImage> ScreenshotRepository::fetchAllImages(const QString& root) const
{
    return m_database->read([&](SqliteConnection& connection) {
        std::vector<StoredImage> items;
        SqliteStatement statement =
            connection.prepare(kItemQuery + QStringLiteral(" ORDER BY s.createdAt DESC, s.id"));
        while (statement.step())
            items.push_back(decodeStoredImageRow(statement, root));
        return items;
    });
}

std::optional<StoredImage> ScreenshotRepository::fetchImage(const QString& id, const QString& root) const
{
    return m_database->read([&](SqliteConnection& connection) -> std::optional<StoredImage> {
        SqliteStatement statement = connection.prepare(kItemQuery + QStringLiteral(" WHERE s.id = ?"));
        statement.bindAll(id.toUpper());
        if (!statement.step())
            return std::nullopt;
        return decodeStoredImageRow(statement, root);
    });
}

std::optional<StoredImage> ScreenshotRepository::importedImage(const ImportSourceVersion& source,
                                                               const QString& root) const
{
    const std::optional<QString> id = m_database->read(
        [&](SqliteConnection& connection) { return importedScreenshotID(connection, source); });
    if (!id || Uuid::parse(*id).isNull())
        return std::nullopt;
    return fetchImage(*id, root);
}

void ScreenshotRepository::updateMetadata(const QString& id, const QString& title, bool favorite,
                                          const std::optional<QStringList>& tags,
                                          const std::optional<QString>& category,
                                          const std::optional<QString>& notes)
{
    const std::optional<QString> tagsText =
        tags ? std::optional(encodeTags(normalizeStoredTags(*tags))) : std::nullopt;
    m_database->write([&](SqliteConnection& connection) {
        connection.run(
            QStringLiteral("UPDATE screenshots SET title = ?, favorite = ?, tags = coalesce(?, tags), "
                           "category = coalesce(?, category), notes = coalesce(?, notes) WHERE id = ?"),
            title, favorite, tagsText, category, notes, id.toUpper());
    });
}

bool ScreenshotRepository::screenshotExists(SqliteConnection& connection, const QString& id)
{
    return connection
               .scalarInt64(QStringLiteral("SELECT EXISTS(SELECT 1 FROM screenshots WHERE id = ?)"),
                            id.toUpper())
               .value_or(0) != 0;
}

std::optional<QString> ScreenshotRepository::importedScreenshotID(SqliteConnection& connection,
                                                                  const ImportSourceVersion& source)
{
    return connection.scalarText(
        QStringLiteral("SELECT screenshotID FROM import_sources WHERE folderIdentity = ? AND "
                       "fileIdentity = ? AND version = ?"),
        source.folderIdentity, source.fileIdentity, source.version);
}

std::optional<QString> ScreenshotRepository::importedOriginalPath(SqliteConnection& connection,
                                                                  const ImportSourceVersion& source)
{
    return connection.scalarText(
        QStringLiteral("SELECT r.relativePath FROM import_sources i "
                       "JOIN revisions r ON r.screenshotID = i.screenshotID AND r.parentRevisionID IS NULL "
                       "WHERE i.folderIdentity = ? AND i.fileIdentity = ? AND i.version = ?"),
        source.folderIdentity, source.fileIdentity, source.version);
}

void ScreenshotRepository::insertIngestedImage(SqliteConnection& connection, const IngestManifest& manifest)
{
    if (screenshotExists(connection, manifest.id))
        return;
    const QString title = manifest.title ? *manifest.title : defaultTitle(manifest.createdAt);
    const std::optional<QString> sourceJSON =
        manifest.captureSource ? std::optional(QString::fromUtf8(manifest.captureSource->toJsonText()))
                               : std::nullopt;
    const QString sourceApps = manifest.captureSource ? manifest.captureSource->searchText() : QString();

    connection.run(
        QStringLiteral("INSERT INTO screenshots(id, activeRevisionID, createdAt, title, sourceURL, "
                       "captureSource, sourceApps) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        manifest.id.toUpper(), manifest.revisionID.toUpper(), manifest.createdAt.unixSeconds, title,
        manifest.sourceURL, sourceJSON, sourceApps);
    connection.run(
        QStringLiteral("INSERT INTO revisions(id, screenshotID, relativePath, sha256, width, height) "
                       "VALUES (?, ?, ?, ?, ?, ?)"),
        manifest.revisionID.toUpper(), manifest.id.toUpper(), manifest.relativePath, manifest.sha256,
        manifest.width, manifest.height);
    if (manifest.source) {
        const ImportSourceVersion& source = *manifest.source;
        connection.run(QStringLiteral("INSERT OR IGNORE INTO import_folders(identity) VALUES (?)"),
                       source.folderIdentity);
        connection.run(
            QStringLiteral("INSERT INTO import_sources(folderIdentity, fileIdentity, version, screenshotID) "
                           "VALUES (?, ?, ?, ?) ON CONFLICT(folderIdentity, fileIdentity) DO UPDATE SET "
                           "version = excluded.version, screenshotID = excluded.screenshotID"),
            source.folderIdentity, source.fileIdentity, source.version, manifest.id.toUpper());
    }
}

QHash<QString, QString> ScreenshotRepository::importFolderBaseline(SqliteConnection& connection,
                                                                   const QString& folderIdentity,
                                                                   const QHash<QString, QString>& files)
{
    const bool known =
        connection
            .scalarInt64(QStringLiteral("SELECT EXISTS(SELECT 1 FROM import_folders WHERE identity = ?)"),
                         folderIdentity)
            .value_or(0) != 0;
    if (!known) {
        connection.run(QStringLiteral("INSERT INTO import_folders(identity) VALUES (?)"), folderIdentity);
        for (auto it = files.begin(); it != files.end(); ++it)
            connection.run(
                QStringLiteral(
                    "INSERT INTO import_sources(folderIdentity, fileIdentity, version) VALUES (?, ?, ?)"),
                folderIdentity, it.key(), it.value());
    }
    QHash<QString, QString> recorded;
    SqliteStatement statement = connection.prepare(
        QStringLiteral("SELECT fileIdentity, version FROM import_sources WHERE folderIdentity = ?"));
    statement.bindAll(folderIdentity);
    while (statement.step())
        recorded.insert(statement.text(0), statement.text(1));
    return recorded;
}

bool ScreenshotRepository::writeOCRResult(SqliteConnection& connection, const QString& text,
                                          const std::optional<QString>& error, const QString& screenshotID,
                                          const QString& revisionID)
{
    const QString state = error ? QStringLiteral("failed") : QStringLiteral("complete");
    const qint64 changed = connection.run(
        QStringLiteral(
            "UPDATE revisions SET ocrText = ?, ocrState = ?, ocrError = ? WHERE id = ? AND screenshotID = ? "
            "AND EXISTS(SELECT 1 FROM screenshots WHERE id = ? AND activeRevisionID = ? AND trashedAt IS "
            "NULL "
            "AND mediaKind = 'image')"),
        error ? QString() : text, state, error, revisionID.toUpper(), screenshotID.toUpper(),
        screenshotID.toUpper(), revisionID.toUpper());
    if (changed != 1)
        return false;
    connection.run(
        QStringLiteral(
            "UPDATE ocr_jobs SET state = ?, token = NULL, leaseUntil = NULL, error = ? WHERE revisionID = ?"),
        state, error, revisionID.toUpper());
    return true;
}

void ScreenshotRepository::setScreenshotTrashed(SqliteConnection& connection, const QString& id, bool trashed,
                                                Timestamp now)
{
    connection.run(QStringLiteral("UPDATE screenshots SET trashedAt = ? WHERE id = ?"),
                   trashed ? std::optional(now.unixSeconds) : std::nullopt, id.toUpper());
    if (!trashed)
        connection.run(
            QStringLiteral(
                "UPDATE ocr_jobs SET state = 'pending', attempt = 0, availableAt = 0 WHERE state = "
                "'cancelled' AND revisionID = (SELECT activeRevisionID FROM screenshots WHERE id = ?);"),
            id.toUpper());
}

bool ScreenshotRepository::insertEditedRevision(SqliteConnection& connection, const EditManifest& manifest)
{
    const QString revisionID = manifest.revisionID.toUpper();
    const QString screenshotID = manifest.screenshotID.toUpper();
    if (connection
            .scalarInt64(QStringLiteral("SELECT EXISTS(SELECT 1 FROM revisions WHERE id = ?)"), revisionID)
            .value_or(0))
        return connection
                   .scalarInt64(
                       QStringLiteral(
                           "SELECT EXISTS(SELECT 1 FROM screenshots WHERE id = ? AND activeRevisionID = ?)"),
                       screenshotID, revisionID)
                   .value_or(0) != 0;

    const QString recipe = QString::fromUtf8(manifest.recipe.toJsonText());
    connection.run(
        QStringLiteral("INSERT INTO revisions(id, screenshotID, relativePath, sha256, width, height, "
                       "parentRevisionID, editRecipe) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        revisionID, screenshotID, QStringLiteral("Revisions/") + revisionID + QStringLiteral(".png"),
        manifest.sha256, manifest.width, manifest.height, manifest.baseRevisionID.toUpper(), recipe);
    const qint64 switched =
        connection.run(QStringLiteral("UPDATE screenshots SET activeRevisionID = ? WHERE id = ? AND "
                                      "activeRevisionID = ? AND trashedAt IS NULL"),
                       revisionID, screenshotID, manifest.baseRevisionID.toUpper());
    if (switched == 1)
        return true;
    connection.run(QStringLiteral("UPDATE ocr_jobs SET state = 'cancelled' WHERE revisionID = ?"),
                   revisionID);
    return false;
}

std::optional<OCRJob> ScreenshotRepository::leaseOCRJob(SqliteConnection& connection, Timestamp now,
                                                        const QString& root)
{
    connection.run(
        QStringLiteral(
            "UPDATE ocr_jobs SET state = CASE WHEN attempt >= 3 THEN 'failed' ELSE 'pending' END,\n"
            "    token = NULL, leaseUntil = NULL, error = 'Previous OCR worker stopped before "
            "completion.'\nWHERE state = 'leased' AND leaseUntil <= ?;"),
        now.unixSeconds);
    connection.run(QStringLiteral(
        "UPDATE revisions SET ocrState = 'failed', ocrError = 'OCR interrupted repeatedly. Retry "
        "when ready.'\nWHERE id IN (SELECT revisionID FROM ocr_jobs WHERE state = 'failed') AND "
        "ocrState = 'queued';"));

    SqliteStatement next = connection.prepare(QStringLiteral(
        "SELECT j.revisionID, j.attempt, r.screenshotID, r.relativePath FROM ocr_jobs j\n"
        "JOIN revisions r ON r.id = j.revisionID\n"
        "JOIN screenshots s ON s.id = r.screenshotID AND s.activeRevisionID = r.id\n"
        "WHERE s.trashedAt IS NULL AND s.mediaKind = 'image' AND j.state = 'pending' AND j.availableAt <= ? "
        "ORDER BY j.availableAt, s.createdAt LIMIT 1"));
    next.bindAll(now.unixSeconds);
    if (!next.step())
        return std::nullopt;
    OCRJob job;
    job.revisionID = next.text(0).toUpper();
    job.attempt = next.int64(1) + 1;
    job.screenshotID = next.text(2).toUpper();
    job.url = joinStoredPath(root, next.text(3));
    job.token = Uuid::newText();
    next.reset();

    connection.run(
        QStringLiteral(
            "UPDATE ocr_jobs SET state = 'leased', attempt = attempt + 1, token = ?, leaseUntil = ? "
            "WHERE revisionID = ?"),
        job.token, now.unixSeconds + kOCRLeaseSeconds, job.revisionID);
    return job;
}

void ScreenshotRepository::renewOCRLease(SqliteConnection& connection, const OCRJob& job, Timestamp now)
{
    connection.run(
        QStringLiteral("UPDATE ocr_jobs SET leaseUntil = ? WHERE revisionID = ? AND token = ? AND state = "
                       "'leased' AND leaseUntil > ?"),
        now.unixSeconds + kOCRLeaseSeconds, job.revisionID, job.token, now.unixSeconds);
}

void ScreenshotRepository::finishOCRJob(SqliteConnection& connection, const OCRJob& job, Timestamp now,
                                        bool release, const std::optional<QString>& text,
                                        const std::optional<QString>& error)
{
    const bool stillOurs =
        connection
            .scalarInt64(
                QStringLiteral(
                    "SELECT EXISTS(SELECT 1 FROM ocr_jobs j JOIN revisions r ON r.id = j.revisionID\n"
                    "JOIN screenshots s ON s.id = r.screenshotID AND s.activeRevisionID = r.id\n"
                    "WHERE s.trashedAt IS NULL AND s.mediaKind = 'image' AND j.revisionID = ? AND "
                    "j.token = ? AND j.state = 'leased' AND j.leaseUntil > ?)"),
                job.revisionID, job.token, now.unixSeconds)
            .value_or(0) != 0;
    if (!stillOurs)
        return;

    QString state;
    if (release)
        state = QStringLiteral("pending");
    else if (text)
        state = QStringLiteral("complete");
    else
        state = job.attempt < kOCRMaxAttempts ? QStringLiteral("pending") : QStringLiteral("failed");
    const double availableAt =
        release ? now.unixSeconds : now.unixSeconds + std::pow(2.0, double(job.attempt));
    const QString revisionState = text                               ? QStringLiteral("complete")
                                  : state == QLatin1String("failed") ? QStringLiteral("failed")
                                                                     : QStringLiteral("queued");
    connection.run(
        QStringLiteral(
            "UPDATE ocr_jobs SET state = ?, availableAt = ?, error = ?, token = NULL, leaseUntil = "
            "NULL,\n    attempt = attempt - ? WHERE revisionID = ?;"),
        state, availableAt, error, release ? 1 : 0, job.revisionID);
    connection.run(
        QStringLiteral("UPDATE revisions SET ocrText = ?, ocrState = ?, ocrError = ? WHERE id = ?;"),
        text.value_or(QString()), revisionState, error, job.revisionID);
}

void ScreenshotRepository::retryOCRJob(SqliteConnection& connection, const QString& screenshotID)
{
    const qint64 changed =
        connection.run(QStringLiteral("UPDATE ocr_jobs SET state = 'pending', attempt = 0, availableAt = 0, "
                                      "error = NULL, token = NULL, "
                                      "leaseUntil = NULL\nWHERE revisionID = (SELECT activeRevisionID FROM "
                                      "screenshots WHERE id = ? AND "
                                      "trashedAt IS NULL) AND state IN ('failed', 'cancelled');"),
                       screenshotID.toUpper());
    if (changed > 0)
        connection.run(
            QStringLiteral("UPDATE revisions SET ocrState = 'queued', ocrError = NULL WHERE id = (SELECT "
                           "activeRevisionID FROM screenshots WHERE id = ? AND trashedAt IS NULL)"),
            screenshotID.toUpper());
}

OCRQueueStatus ScreenshotRepository::ocrJobCounts(SqliteConnection& connection)
{
    OCRQueueStatus status;
    SqliteStatement counts =
        connection.prepare(QStringLiteral("SELECT state, COUNT(*) AS count FROM ocr_jobs GROUP BY state"));
    while (counts.step()) {
        const QString state = counts.text(0);
        if (state == QLatin1String("pending"))
            status.pending = counts.int64(1);
        else if (state == QLatin1String("leased"))
            status.running = counts.int64(1);
        else if (state == QLatin1String("failed"))
            status.failed = counts.int64(1);
    }
    return status;
}

QStringList ScreenshotRepository::normalizeStoredTags(const QStringList& tags)
{
    QStringList kept;
    QSet<QString> seen;
    for (const QString& tag : tags) {
        const QString cut = Graphemes::prefix(tag.trimmed(), kMaxTagLength);
        if (cut.isEmpty())
            continue;
        const QString lowered = cut.toLower();
        if (seen.contains(lowered))
            continue;
        seen.insert(lowered);
        kept.append(cut);
        if (kept.size() == kMaxTagCount)
            break;
    }
    return kept;
}

QString ScreenshotRepository::defaultTitle(Timestamp createdAt)
{
    return QStringLiteral("Screenshot ") + DateFormatting::abbreviatedDateShortTime(createdAt);
}

StoredImage ScreenshotRepository::decodeStoredImageRow(const SqliteStatement& row, const QString& root)
{
    StoredImage item(row.text(screenshotID), joinStoredPath(root, row.text(relativePath)), row.int64(width),
                     row.int64(height), Timestamp::fromUnixSeconds(row.real(createdAt)), row.text(revisionID),
                     row.text(title), row.boolean(favorite), row.text(ocrText), row.text(ocrState),
                     row.optionalText(ocrError));
    item.tags = decodeTags(row.text(tags));
    item.category = row.text(category);
    if (const std::optional<double> trashed = row.optionalReal(trashedAt))
        item.trashedAt = Timestamp::fromUnixSeconds(*trashed);
    item.mediaKind = row.text(mediaKind);
    item.duration = row.optionalReal(duration);
    item.byteSize = row.optionalInt64(byteSize);
    item.systemAudio = row.boolean(systemAudio);
    item.microphone = row.boolean(microphone);
    item.interruption = row.optionalText(interruption);
    if (const std::optional<QString> poster = row.optionalText(posterPath)) {
        const QString joined = joinStoredPath(root, *poster);
        if (!joined.isEmpty())
            item.posterURL = joined;
    }
    item.aiSummary = row.text(aiSummary);
    item.aiProvider = row.optionalText(aiProvider);
    item.aiModel = row.optionalText(aiModel);
    if (const std::optional<double> date = row.optionalReal(aiDate))
        item.aiDate = Timestamp::fromUnixSeconds(*date);
    item.sourceURL = row.optionalText(sourceURL);
    if (const std::optional<QString> json = row.optionalText(captureSource))
        item.captureSource = CaptureSource::fromJsonText(json->toUtf8());
    if (const std::optional<QString> json = row.optionalText(aiJSON))
        item.analysis = AnalysisResult::fromJsonText(json->toUtf8());
    item.notes = row.text(notes);
    return item;
}

} // namespace tessary
