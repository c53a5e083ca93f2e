/*
 * Keeps one desktop entry in the autostart folder and derives the login item's state from that
 * file on each call, so no state is cached between calls. Registering builds the entry around an
 * escaped Exec value. The status check parses the entry, decodes Exec back to a path and compares
 * it with the executable held in the location. Removal goes through the same check first, so
 * encoding and decoding must stay exact inverses for an entry to be recognised as ours.
 */
#include "core/startup/LoginItemService.h"

#include "core/common/AtomicFile.h"
#include "platform/common/Error.h"
#include "platform/posix/FileSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <cerrno>

namespace tessary {
namespace {

constexpr qint64 kMaxEntryBytes = 64 * 1024;

// The keys of the file's [Desktop Entry] group, or nothing when the file cannot be read as one.
std::optional<QHash<QString, QString>> desktopEntry(const QString& path)
{
    QFile file(path);
    // An oversized file is refused before anything is read into memory, and the caller sees it
    // just as it sees one that cannot be opened.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxEntryBytes)
        return std::nullopt;
    QHash<QString, QString> keys;
    bool inEntry = false;
    bool sawEntry = false;
    for (const QByteArray& rawLine : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Each group header switches collection on or off, so keys of other groups, such as
            // desktop actions with their own Exec, are not mistaken for the entry's.
            inEntry = line == QLatin1StringView("[Desktop Entry]");
            sawEntry = sawEntry || inEntry;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // The first occurrence of a key wins, and a line with nothing before the equals sign is
        // dropped.
        if (inEntry && equals > 0 && !keys.contains(line.left(equals).trimmed()))
            keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    // An entry group without keys still yields an empty hash; only a missing group yields nothing.
    if (!sawEntry)
        return std::nullopt;
    return keys;
}

// A string value's escapes (\s \n \t \r \\) read.
QString unescapeValue(const QString& value)
{
    QString result;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            result.append(value[i]);
            continue;
        }
        const QChar next = value[++i];
        if (next == QLatin1Char('s'))
            result.append(QLatin1Char(' '));
        else if (next == QLatin1Char('n'))
            result.append(QLatin1Char('\n'));
        else if (next == QLatin1Char('t'))
            result.append(QLatin1Char('\t'));
        else if (next == QLatin1Char('r'))
            result.append(QLatin1Char('\r'));
        else
            result.append(next);
    }
    return result;
}

} // namespace

LoginItemService::Location LoginItemService::standard()
{
    // The executable path comes from Qt's application object, which must exist before a service is
    // made with the default location.
    return Location{
        .autostartFolder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                               .filePath(QStringLiteral("autostart")),
        .executable = QCoreApplication::applicationFilePath(),
    };
}

LoginItemService::LoginItemService(Location location)
    : m_location(std::move(location))
{}

QString LoginItemService::entryPath() const
{
    return QDir(m_location.autostartFolder).filePath(kEntryName);
}

QString LoginItemService::execValue(const QString& executable)
{
    // Quoted as one argument: inside the quotes ", `, $ and \ take a backslash; then the value's own
    // escaping doubles every backslash, and a literal % is written %%.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted.append(QLatin1Char('\\'));
        quoted.append(c);
    }
    quoted.append(QLatin1Char('"'));
    // Doubling must follow the quoting so that it also covers the backslashes added there:
    // /opt/a$b becomes "/opt/a\$b" and then "/opt/a\\$b".
    return quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('%'), QStringLiteral("%%"));
}

// Undoes execValue in reverse order: value escapes, then quotes, then doubled percent signs.
// Arguments after the program are ignored.
QString LoginItemService::execProgram(const QString& value)
{
    const QString line = unescapeValue(value);
    QString program;
    if (line.startsWith(QLatin1Char('"'))) {
        qsizetype i = 1;
        for (; i < line.size() && line[i] != QLatin1Char('"'); ++i) {
            if (line[i] == QLatin1Char('\\') && i + 1 < line.size())
                ++i;
            program.append(line[i]);
        }
        // Reaching the end means the closing quote is missing, so the value gives no program.
        if (i == line.size())
            return {};
    } else {
        program = line.section(QLatin1Char(' '), 0, 0);
    }
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

LoginItemStatus LoginItemService::status() const
{
    const QString path = entryPath();
    // The exists test follows links and is false for a dangling one; the second test makes such a
    // link count as an entry that is not ours.
    if (!QFile::exists(path) && !QFileInfo(path).isSymLink())
        return LoginItemStatus::notRegistered;
    const auto keys = desktopEntry(path);
    // A missing Exec decodes to an empty program. The paths are compared as exact text, so an
    // entry for the same program at another path reads as not found.
    if (!keys || execProgram(keys->value(QStringLiteral("Exec"))) != m_location.executable)
        return LoginItemStatus::notFound;
    if (keys->value(QStringLiteral("Hidden")) == QLatin1StringView("true") ||
        keys->value(QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1StringView("false"))
        return LoginItemStatus::requiresApproval;
    return LoginItemStatus::enabled;
}

void LoginItemService::registerItem()
{
    // The new text has no Hidden key and sets the enabled key to true, so registering also turns a
    // switched-off entry back on.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Tessary\n"
                                         "Exec=%1\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(execValue(m_location.executable));
    AtomicFile::createDirectories(m_location.autostartFolder);
    AtomicFile::write(entryPath(), entry.toUtf8());
}

void LoginItemService::unregister()
{
    const LoginItemStatus current = status();
    if (current != LoginItemStatus::enabled && current != LoginItemStatus::requiresApproval)
        return;
    const int error = FileSystem::removeFile(entryPath());
    // An entry that vanished after the status check counts as removed.
    if (error != 0 && error != ENOENT)
        throw SystemError(error, QStringLiteral("remove"), entryPath());
    AtomicFile::syncDirectory(m_location.autostartFolder);
}

} // namespace tessary
