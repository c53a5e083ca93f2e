#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace tessary {

class SqliteStatement;
struct StoredImage;

// How a library item is read from the database: the item query, the decoding of one of its rows, and
// the stored forms that decoding reads (the tag list's JSON text, a root-relative path).
class StoredImageRow {
public:
    // The item query without condition or order; a screenshot whose active revision row is missing
    // is not among its rows.
    static const QString& query();

    // The texts that many rows of one read have alike (a category, a tag list), each kept once: the
    // rows decoded with it share them instead of holding a copy each.
    class SharedTexts {
    public:
        QString category(const QString& text);
        QStringList tags(const QString& text);

    private:
        QSet<QString> m_categories;
        QHash<QString, QStringList> m_tags;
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
};

} // namespace tessary
