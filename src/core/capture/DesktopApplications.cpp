/*
 * Finds the application behind a process or window by comparing the program it runs with the
 * programs named in the desktop entries. reloadIfChanged reads the entry folders into m_entries,
 * in order of precedence, and reads them again only when a folder's modification time differs.
 * Both sides of the comparison are canonical paths, so symbolic links do not prevent a match.
 * forWindow tries the process first and falls back on the window's class and instance names.
 */
#include "core/capture/DesktopApplications.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QStandardPaths>

namespace tessary {

namespace {

// An unknown escape loses its backslash and keeps the character, so a doubled backslash becomes
// one. A lone backslash at the end is kept.
QString unescaped(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            out.append(value[i]);
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's':
            out.append(QLatin1Char(' '));
            break;
        case 'n':
            out.append(QLatin1Char('\n'));
            break;
        case 't':
            out.append(QLatin1Char('\t'));
            break;
        case 'r':
            out.append(QLatin1Char('\r'));
            break;
        default:
            out.append(next);
        }
    }
    return out;
}

// The program of an Exec value: its first word (quotes honoured), past an "env VAR=value" prefix.
QString programOf(const QString& exec)
{
    QStringList words;
    QString word;
    bool quoted = false;
    bool inWord = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (c == QLatin1Char('"')) {
            // A quote switches the mode without ending the word, so quoted and unquoted parts that
            // touch form one word. Setting inWord lets an empty pair of quotes count as a word.
            quoted = !quoted;
            inWord = true;
        } else if (c == QLatin1Char('\\') && quoted && i + 1 < exec.size()) {
            word.append(exec[++i]);
        } else if (c.isSpace() && !quoted) {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else {
            word.append(c);
            inWord = true;
        }
    }
    if (inWord)
        words.append(word);
    qsizetype first = 0;
    if (!words.isEmpty() && words.first() == QLatin1String("env")) {
        // For env LANG=C /usr/bin/app %U the loop passes LANG=C and stops at index 2, the program.
        first = 1;
        while (first < words.size() && words[first].contains(QLatin1Char('=')))
            ++first;
    }
    // value gives an empty string past the end, which covers an empty Exec and an env with no
    // program after it.
    return words.value(first);
}

QString canonicalProgram(const QString& program)
{
    if (program.isEmpty())
        return {};
    // A bare name is looked up in PATH. canonicalFilePath resolves links and is empty for a file
    // that does not exist, so the result is either an existing file or empty.
    const QString path = QFileInfo(program).isAbsolute() ? program : QStandardPaths::findExecutable(program);
    return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
}

struct ParsedEntry {
    bool application = false;
    bool hidden = false;
    QString name;
    QString exec;
};

ParsedEntry parse(const QString& path, const QStringList& nameKeys)
{
    ParsedEntry entry;
    QFile file(path);
    // An unreadable file gives an entry with application still false, which reloadIfChanged leaves
    // out.
    if (!file.open(QIODevice::ReadOnly))
        return entry;
    bool inMainGroup = false;
    // A lower rank is a more specific name, and this start is worse than any key. With the keys
    // Name[de_DE], Name[de] and Name, a plain Name sets rank 2, Name[de] then replaces it with
    // rank 1, and a later plain Name changes nothing.
    int nameRank = int(nameKeys.size());
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups, such as those for actions, can have their own Name and Exec, which
            // must not replace the main ones.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inMainGroup || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // The split is at the first equals sign, so a value may contain more of them, as in an
        // Exec with env assignments.
        const QString value = unescaped(line.mid(equals + 1).trimmed());
        if (key == QLatin1String("Type"))
            entry.application = value == QLatin1String("Application");
        else if (key == QLatin1String("Hidden"))
            entry.hidden = value == QLatin1String("true");
        else if (key == QLatin1String("Exec"))
            entry.exec = value;
        else if (const qsizetype rank = nameKeys.indexOf(key); rank >= 0 && rank < nameRank) {
            entry.name = value;
            nameRank = int(rank);
        }
    }
    return entry;
}

// Name[ll_CC], Name[ll], Name: the most specific localisation first.
QStringList nameKeys()
{
    const QString locale = QLocale::system().name();
    QStringList keys;
    // A locale name without a country, such as C, has no separate country form, so that key is
    // skipped.
    if (locale.contains(QLatin1Char('_')))
        keys.append(QStringLiteral("Name[%1]").arg(locale));
    keys.append(QStringLiteral("Name[%1]").arg(locale.section(QLatin1Char('_'), 0, 0)));
    keys.append(QStringLiteral("Name"));
    return keys;
}

QDateTime stampOf(const QString& folder)
{
    // A missing folder gets a null time. Null times compare equal, so it causes no reloads until
    // the folder appears.
    const QFileInfo info(folder);
    return info.exists() ? info.lastModified() : QDateTime();
}

} // namespace

DesktopApplications::DesktopApplications(QStringList folders)
    : m_folders(std::move(folders))
{}

QStringList DesktopApplications::standardFolders()
{
    // A variable that is set but empty is treated like an unset one.
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    // The user's folder comes first, so its entries take precedence over the system's.
    QStringList folders{dataHome + QStringLiteral("/applications")};
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders.append(dir + QStringLiteral("/applications"));
    return folders;
}

void DesktopApplications::reloadIfChanged()
{
    QList<QDateTime> stamps;
    for (const QString& folder : std::as_const(m_folders))
        stamps.append(stampOf(folder));
    // With no folders at all the stamps are equal from the start, so m_loaded is needed to tell
    // that nothing was read yet.
    if (m_loaded && stamps == m_stamps)
        return;
    // The stamps were taken before the scan, so a folder that changes during it can still differ
    // at the next call.
    m_stamps = stamps;
    m_loaded = true;
    m_entries.clear();

    const QStringList keys = nameKeys();
    QSet<QString> seen;
    for (const QString& folder : std::as_const(m_folders)) {
        const QDir base(folder);
        QStringList files;
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        // The iterator promises no order. Sorting fixes which file wins when two give the same id,
        // and which entry forProcess meets first.
        files.sort();
        for (const QString& file : std::as_const(files)) {
            QString id = base.relativeFilePath(file);
            // sizeof counts the terminating zero, so 9 - 1 = 8 characters are removed.
            id.chop(qsizetype(sizeof(".desktop") - 1));
            // A file in a subfolder takes the folder into its id: tools/viewer.desktop becomes
            // tools-viewer.
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            // An entry shadows those of its id in later folders, also when it hides itself.
            if (seen.contains(id))
                continue;
            seen.insert(id);
            const ParsedEntry parsed = parse(file, keys);
            if (!parsed.application || parsed.hidden || parsed.name.isEmpty())
                continue;
            const QString program = canonicalProgram(programOf(parsed.exec));
            // An entry whose program is not found cannot match a process and is not stored.
            if (!program.isEmpty())
                m_entries.append(Entry{id, parsed.name, program});
        }
    }
}

std::optional<SourceApplication> DesktopApplications::forProcess(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const QString process = QStringLiteral("/proc/%1").arg(pid);
    QStringList programs;
    // The link yields an empty path when it cannot be resolved, for example for a process that has
    // ended.
    const QString executable = QFileInfo(process + QStringLiteral("/exe")).canonicalFilePath();
    if (!executable.isEmpty())
        programs.append(executable);
    QFile commandLine(process + QStringLiteral("/cmdline"));
    if (commandLine.open(QIODevice::ReadOnly)) {
        // Arguments are separated by zero bytes, so the text before the first one is the name the
        // process was started with. It can differ from the file being run and serves as a second
        // candidate.
        const QByteArray arguments = commandLine.read(4096);
        const QString first =
            canonicalProgram(QString::fromLocal8Bit(arguments.left(arguments.indexOf('\0'))));
        if (!first.isEmpty() && !programs.contains(first))
            programs.append(first);
    }
    if (programs.isEmpty())
        return std::nullopt;
    // The folders are checked only once there is a program to look for.
    reloadIfChanged();
    // The executable is compared with all entries before the command-line name gets a turn, so a
    // match on the file actually running wins.
    for (const QString& program : std::as_const(programs)) {
        for (const Entry& entry : std::as_const(m_entries)) {
            if (entry.program == program)
                return SourceApplication{entry.name, entry.id};
        }
    }
    return std::nullopt;
}

std::optional<SourceApplication> DesktopApplications::forWindow(std::optional<qint64> pid,
                                                                const QString& className,
                                                                const QString& instanceName)
{
    if (pid) {
        if (std::optional<SourceApplication> application = forProcess(*pid))
            return application;
    }
    // A name taken from the window has no desktop entry behind it, so it carries no identifier.
    if (!className.isEmpty())
        return SourceApplication{className, std::nullopt};
    if (!instanceName.isEmpty())
        return SourceApplication{instanceName, std::nullopt};
    return std::nullopt;
}

} // namespace tessary
