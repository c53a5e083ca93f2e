#pragma once

#include "core/capture/CaptureSource.h"
#include "core/common/FilePath.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessary {

class SqliteStatement;
struct StoredImage;

// How a library item is read from the database: the item query, the decoding of one of its rows, and
// the stored forms that decoding reads (the tag list's JSON text, a root-relative path).
class StoredImageRow {
public:
    // The item query without condition or order; a screenshot whose active revision row is missing
    // is not among its rows. The captures are the outer loop whatever the planner's statistics say
    // (CROSS JOIN keeps SQLite's join order): with statistics for the revisions alone it would read
    // every revision and sort them to return the newest few.
    static const QString& query();
    // The newest items first, equal times by id; the one parameter is how many.
    static const QString& newestFirstQuery();

    // The stored texts that many rows of one read have alike (a category, a tag list, a capture
    // source), each decoded once from its stored bytes: the rows decoded with it share the result.
    class SharedTexts {
    public:
        QString category(QByteArrayView text);
        QStringList tags(QByteArrayView text);
        std::optional<CaptureSource> captureSource(QByteArrayView json);
        // A stored relative path joined to the root as joinStoredPath joins it; the paths of one
        // folder share the folder's text.
        FilePath location(const QString& root, QByteArrayView relativePath);

    private:
        // Past this many different ones, a library whose rows rarely repeat a value would only fill
        // the table for nothing: the rest are decoded on their own.
        static constexpr qsizetype kMostShared = 1024;
        // The value decoded from the bytes, shared with the earlier rows that stored the same bytes.
        template <class Value, class Decode>
        static Value shared(QHash<QByteArray, Value>& values, QByteArrayView bytes, Decode decode);
        QHash<QByteArray, QString> m_categories;
        QHash<QByteArray, QStringList> m_tags;
        QHash<QByteArray, std::optional<CaptureSource>> m_captureSources;
        // The joined folders by their stored relative text, all under this root, and whether the root
        // needs no cleaning.
        QString m_foldersRoot;
        bool m_plainRoot = false;
        QHash<QByteArray, QString> m_folders;
    };

    // One row of the item query as an item; stored JSON that no longer decodes reads as empty or
    // absent. A media kind this version does not know reads as an image, an unknown recognition state
    // as queued.
    static StoredImage decode(const SqliteStatement& row, const QString& root, SharedTexts* shared = nullptr);

    // The tags column's text: a compact JSON array of strings.
    static QString encodeTags(const QStringList& tags);
    // A stored tag list that no longer decodes reads as no tags.
    static QStringList decodeTags(const QString& text);

    // Joins a stored relative path to the root. A path that could leave the root lexically yields no
    // location at all; symbolic links are checked where the file is opened.
    static QString joinStoredPath(const QString& root, const QString& relativePath);
    // The same for the path's stored UTF-8 bytes.
    static QString joinStoredPath(const QString& root, QByteArrayView relativePath);
};

} // namespace tessary
