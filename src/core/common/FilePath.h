#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <utility>

namespace tessary {

// A file's path held as its folder and its name, for the many paths a library keeps: the folder is an
// implicitly shared QString that every path of one folder can hold, the name sits in the path's own
// block (one byte a character when it fits in Latin-1). The handle is one pointer; copies share the
// block, which never changes. The path reads back as exactly the text it was made from, whatever it is.
class FilePath {
public:
    FilePath() = default;
    // Any text, split after its last slash.
    FilePath(const QString& path);
    // The folder's text (up to and including its last slash) followed by the name.
    FilePath(const QString& folder, QLatin1StringView name);
    FilePath(const QString& folder, QStringView name);
    FilePath(const FilePath& other) noexcept;
    FilePath(FilePath&& other) noexcept
        : d(std::exchange(other.d, nullptr))
    {}
    FilePath& operator=(const FilePath& other) noexcept;
    FilePath& operator=(FilePath&& other) noexcept
    {
        std::swap(d, other.d);
        return *this;
    }
    ~FilePath();

    bool isEmpty() const { return d == nullptr; }
    qsizetype size() const;
    // The whole path; a path that is all folder hands out the folder's text itself.
    QString toString() const;
    // Where a QString is wanted (opening the file, showing it): builds the text.
    operator QString() const { return toString(); }
    // The part up to and including the last slash, as shared by the paths of that folder.
    QString folder() const;

    // Equal when the whole texts are, however each is split.
    friend bool operator==(const FilePath& a, const FilePath& b);
    friend bool operator==(const FilePath& a, QStringView b) { return a.matches(b); }
    friend bool operator==(const FilePath& a, const QString& b) { return a.matches(b); }

private:
    struct Data;
    static Data* make(const QString& folder, qsizetype nameSize, bool wide);
    bool matches(QStringView text) const;
    // Calls use with the name as a QLatin1StringView or a QStringView.
    template <class Use> auto withName(Use use) const;

    Data* d = nullptr;
};

} // namespace tessary
