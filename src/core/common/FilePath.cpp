/*
 * Stores a path as a shared folder string plus a name packed behind a reference-counted block. The
 * constructors choose the split and the character width, and from then on the block is only read,
 * which is what lets copies share it. An empty path has no block at all, and a block always holds
 * some text. Comparison works on whole texts, with a shortcut for paths that have the same folder.
 */
#include "core/common/FilePath.h"

#include <QAtomicInt>

#include <algorithm>
#include <cstring>
#include <new>

namespace tessary {

// The name's characters follow the block in the same allocation.
struct FilePath::Data {
    // Starts at one for the handle that receives the block from make.
    QAtomicInt ref{1};
    quint32 nameSize : 31;
    quint32 wide : 1;
    QString folder;

    const char* latin1() const { return reinterpret_cast<const char*>(this + 1); }
    const char16_t* utf16() const { return reinterpret_cast<const char16_t*>(this + 1); }
};

// Allocates room for the name but leaves its characters for the caller to fill. "b.png" takes 5
// bytes after the block when narrow and 10 when wide; no terminator is stored, so nameSize is the
// only end mark.
FilePath::Data* FilePath::make(const QString& folder, qsizetype nameSize, bool wide)
{
    const size_t bytes = sizeof(Data) + size_t(nameSize) * (wide ? sizeof(char16_t) : sizeof(char));
    return new (::operator new(bytes)) Data{.nameSize = quint32(nameSize), .wide = wide, .folder = folder};
}

FilePath::FilePath(const QString& path)
{
    // "/a/b.png" splits into "/a/" and "b.png". Text without a slash is all name, and text ending
    // in one is all folder.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        *this = FilePath(QString(), QStringView(path));
    } else if (slash == path.size() - 1) {
        *this = FilePath(path, QStringView());
    } else {
        *this = FilePath(path.first(slash + 1), QStringView(path).sliced(slash + 1));
    }
}

FilePath::FilePath(const QString& folder, QLatin1StringView name)
{
    // Keeps the null handle as the one form of the empty path, on which isEmpty and the comparison
    // rely.
    if (folder.isEmpty() && name.isEmpty())
        return;
    d = make(folder, name.size(), false);
    std::copy(name.begin(), name.end(), const_cast<char*>(d->latin1()));
}

FilePath::FilePath(const QString& folder, QStringView name)
{
    if (folder.isEmpty() && name.isEmpty())
        return;
    // A single character above 0xff makes the whole name two bytes a character.
    const bool wide = std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() > 0xff; });
    d = make(folder, name.size(), wide);
    if (wide) {
        std::memcpy(const_cast<char16_t*>(d->utf16()), name.utf16(), size_t(name.size()) * sizeof(char16_t));
    } else {
        char* out = const_cast<char*>(d->latin1());
        for (const QChar c : name)
            *out++ = char(c.unicode());
    }
}

FilePath::FilePath(const FilePath& other) noexcept
    : d(other.d)
{
    if (d)
        d->ref.ref();
}

FilePath& FilePath::operator=(const FilePath& other) noexcept
{
    // The old block goes with the temporary, after the swap, so assigning a path to itself is
    // harmless.
    FilePath copy(other);
    std::swap(d, copy.d);
    return *this;
}

FilePath::~FilePath()
{
    if (d && !d->ref.deref()) {
        // The block came from raw operator new with extra bytes, so its destructor, which lets go
        // of the folder string, is run by hand before the memory is freed.
        d->~Data();
        ::operator delete(d);
    }
}

// Needs a block: callers rule out the null handle first.
template <class Use> auto FilePath::withName(Use use) const
{
    if (d->wide)
        return use(QStringView(d->utf16(), qsizetype(d->nameSize)));
    return use(QLatin1StringView(d->latin1(), qsizetype(d->nameSize)));
}

qsizetype FilePath::size() const
{
    return d ? d->folder.size() + qsizetype(d->nameSize) : 0;
}

QString FilePath::toString() const
{
    if (!d)
        return {};
    if (d->nameSize == 0)
        return d->folder;
    // Left uninitialised because the folder and the name together fill exactly size() characters.
    QString text(size(), Qt::Uninitialized);
    QChar* out = std::copy(d->folder.cbegin(), d->folder.cend(), text.data());
    if (d->wide)
        std::copy_n(d->utf16(), d->nameSize, reinterpret_cast<char16_t*>(out));
    else
        std::transform(d->latin1(), d->latin1() + d->nameSize, out, [](char c) { return QLatin1Char(c); });
    return text;
}

QString FilePath::folder() const
{
    return d ? d->folder : QString();
}

bool FilePath::matches(QStringView text) const
{
    if (!d)
        return text.isEmpty();
    const qsizetype folderSize = d->folder.size();
    // The sizes are compared first, which keeps first and sliced within the text.
    return text.size() == size() && text.first(folderSize) == d->folder &&
           withName([&](auto name) { return text.sliced(folderSize) == name; });
}

bool operator==(const FilePath& a, const FilePath& b)
{
    if (a.d == b.d)
        return true;
    if (!a.d || !b.d || a.size() != b.size())
        return false;
    // Paths of one folder are compared by their names; paths split elsewhere by their whole texts.
    if (a.d->folder == b.d->folder)
        return a.withName([&](auto aName) { return b.withName([&](auto bName) { return aName == bName; }); });
    // Reached for instance by "/a/" with "b/c" against "/a/b/" with "c": different folders, equal
    // texts.
    return a.matches(b.toString());
}

} // namespace tessary
