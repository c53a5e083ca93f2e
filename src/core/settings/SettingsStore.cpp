/*
 * Keeps settings as one JSON object in memory and writes it to a file on a thread of its own.
 * Assignments change memory at once, mark the key dirty and queue startWrite(), which wakes the
 * writer; the writer copies the values under the lock and saves them without it. When a write
 * fails, memory returns to what the file last held, and the failure waits in a list until it is
 * announced or thrown by commit(). One mutex guards values, flags and failures. A registry of open
 * stores makes a new store wait for others on the same file before it reads.
 */
#include "core/settings/SettingsStore.h"

#include "core/common/AtomicFile.h"
#include "core/common/FileReader.h"
#include "core/common/JsonFields.h"
#include "core/common/UserMessage.h"
#include "platform/common/Error.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <cmath>
#include <limits>
#include <map>

namespace tessary {

namespace {

// Far above any settings file the system writes; a larger file is refused rather than read.
constexpr qint64 kFileSizeLimit = 64 * 1024 * 1024;

// Skips leading white space, then answers the sign and where the digits begin.
qsizetype numberStart(QStringView text, bool& negative)
{
    qsizetype at = 0;
    while (at < text.size() && text[at].isSpace())
        ++at;
    negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    return at;
}

// Judges by the first character after white space, a sign and zeros: "yes", "True" and "-07" are
// true, while "no", "0" and "0.5" are false, the last because a point follows the zero.
bool textBool(QStringView text)
{
    bool negative = false;
    qsizetype at = numberStart(text, negative);
    while (at < text.size() && text[at] == u'0')
        ++at;
    if (at >= text.size())
        return false;
    const QChar first = text[at];
    return first == u'Y' || first == u'y' || first == u'T' || first == u't' ||
           (first >= u'1' && first <= u'9');
}

// Reads the leading digits and ignores the rest: "12abc" gives 12, "-7.9" gives -7 and "abc" gives
// 0.
qint64 textInteger(QStringView text)
{
    bool negative = false;
    qsizetype at = numberStart(text, negative);
    qint64 result = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
        const int digit = text[at].unicode() - u'0';
        // Saturates like the platform's reading instead of overflowing.
        if (result > (std::numeric_limits<qint64>::max() - digit) / 10)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        result = result * 10 + digit;
    }
    return negative ? -result : result;
}

double textDouble(QStringView text)
{
    // The longest leading part that reads as a decimal number; no number is written longer than this.
    const QString trimmed = text.trimmed().first(std::min<qsizetype>(text.trimmed().size(), 64)).toString();
    // Drops one character at a time from the end until the rest is a number: "1.5px" is tried as
    // "1.5px" and "1.5p" before "1.5" succeeds.
    for (qsizetype length = trimmed.size(); length > 0; --length) {
        bool ok = false;
        const double value = QStringView(trimmed).first(length).toDouble(&ok);
        if (ok && std::isfinite(value))
            return value;
    }
    return 0;
}

// Cuts the fraction off towards zero, so 2.9 gives 2 and -2.9 gives -2. The range is checked first
// because casting a double that does not fit is undefined.
qint64 doubleToInteger(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit)
        return std::numeric_limits<qint64>::max();
    // Exactly -2^63 still fits, so only values below it saturate.
    if (value < -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(value);
}

// The stores of this process by the absolute path of their file.
struct OpenSettingsStores {
    // Taken before a store's own mutex and held while a store opens or closes, so no store can
    // leave the registry while another waits on it.
    std::mutex mutex;
    // Several stores may be open on one file, so a path can occur more than once.
    std::multimap<QString, SettingsStore*> stores;
};

OpenSettingsStores& openSettingsStores()
{
    static OpenSettingsStores stores;
    return stores;
}

// A value as the file will hold it, read back from its own JSON text: a non-finite number becomes null,
// and a whole number written as a fraction reads back as a whole number.
QJsonValue settingAsWritten(const QJsonValue& value)
{
    if (value.isBool() || value.isString() || value.isNull())
        return value;
    // Wrapped in an array because a JSON document takes an array or an object at its top.
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QJsonDocument::fromJson(text).array().at(0);
}

// In UTC, so that names sort by time whatever the time zone.
QString damagedName(const QString& filePath, const Timestamp& when)
{
    return filePath + QStringLiteral(".damaged-") +
           when.toDateTime().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

} // namespace

// An empty write function selects the atomic file write. The registry stays locked until this
// store is added, so two stores opening the same file do so one after the other.
SettingsStore::SettingsStore(QString filePath, const Clock& clock, FileWrite write)
    : m_filePath(std::move(filePath))
    , m_clock(clock)
    , m_write(write ? std::move(write) : FileWrite([](const QString& path, const QByteArray& text) {
        AtomicFile::write(path, text);
    }))
{
    OpenSettingsStores& open = openSettingsStores();
    std::lock_guard registry(open.mutex);
    // Another store of this process may still be writing the file; it is read as that store left it.
    const QString file = QFileInfo(m_filePath).absoluteFilePath();
    for (auto [at, end] = open.stores.equal_range(file); at != end; ++at) {
        std::unique_lock lock(at->second->m_mutex);
        at->second->waitUntilWritten(lock);
    }
    load();
    // The state a failed write falls back to. Empty when there was no file or it was set aside.
    m_fileValues = m_values;
    // Started after load(), which changes members without taking the lock.
    m_writer = std::thread([this] { runWriter(); });
    open.stores.emplace(file, this);
}

SettingsStore::~SettingsStore()
{
    OpenSettingsStores& open = openSettingsStores();
    std::lock_guard registry(open.mutex);
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // The queued startWrite() will not run any more, so changes still waiting are requested
        // here. The writer looks at a request before it looks at m_stopping, and join() waits for
        // that last write.
        m_writeRequested = m_writeRequested || !m_dirty.isEmpty();
    }
    m_wake.notify_all();
    m_writer.join();
    const QString file = QFileInfo(m_filePath).absoluteFilePath();
    for (auto [at, end] = open.stores.equal_range(file); at != end; ++at) {
        if (at->second == this) {
            open.stores.erase(at);
            break;
        }
    }
}

// A relative XDG_CONFIG_HOME is ignored like an empty one, and .config in the home folder is used.
QString SettingsStore::defaultFilePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return QDir(base).filePath(QStringLiteral("Tessary/defaults.json"));
}

void SettingsStore::load()
{
    QByteArray data;
    try {
        data = FileReader::readAll(m_filePath, kFileSizeLimit);
    } catch (const SystemError& error) {
        // A missing file is no damage: the store starts empty and the file is created by the first
        // write.
        if (error.errorNumber() == ENOENT)
            return;
        // Too long, a folder, a pipe or a device: kept for the user, and the program still starts.
        setAside();
        return;
    }
    std::optional<QJsonObject> stored = JsonFields::objectOfText(data);
    if (!stored) {
        setAside();
        return;
    }
    // Rewritten indented only when that makes it no longer than it is, so a compact file is not blown up
    // by every rewrite until it is too long to read. A file on one line is compact.
    m_indented =
        data.contains('\n') && QJsonDocument(*stored).toJson(QJsonDocument::Indented).size() <= data.size();
    m_values = std::move(*stored);
}

void SettingsStore::setAside()
{
    // Never overwrite an earlier damaged file: it may be the only copy of the user's settings.
    const QString base = damagedName(m_filePath, m_clock.now());
    // A second file set aside within the same second gets "-2" after the time, a third "-3".
    QString target = base;
    for (int number = 2; QFileInfo::exists(target); ++number)
        target = base + QLatin1Char('-') + QString::number(number);
    AtomicFile::move(m_filePath, target);
    m_damagedFilePath = target;
}

bool SettingsStore::contains(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

// Returns a copy made under the lock, so the typed readers can convert it without holding the
// mutex.
std::optional<QJsonValue> SettingsStore::value(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_values.constFind(key);
    if (found == m_values.constEnd())
        return std::nullopt;
    return found.value();
}

// The default stands in for a missing key only. A stored null, array or object reads as false even
// when the default is true.
bool SettingsStore::boolValue(const QString& key, bool defaultValue) const
{
    const std::optional<QJsonValue> stored = value(key);
    if (!stored)
        return defaultValue;
    switch (stored->type()) {
    case QJsonValue::Bool:
        return stored->toBool();
    case QJsonValue::Double:
        return stored->toDouble() != 0;
    case QJsonValue::String:
        return textBool(stored->toString());
    default:
        return false;
    }
}

// Only a stored JSON false gives false; a missing key, the number 0 or the text "no" gives true.
bool SettingsStore::boolOrTrue(const QString& key) const
{
    const std::optional<QJsonValue> stored = value(key);
    return !stored || !stored->isBool() || stored->toBool();
}

// Converts what it can: true gives 1, 2.9 gives 2 and "12abc" gives 12. A null, array or object
// gives 0, not the default.
qint64 SettingsStore::integerValue(const QString& key, qint64 defaultValue) const
{
    const std::optional<QJsonValue> stored = value(key);
    if (!stored)
        return defaultValue;
    switch (stored->type()) {
    case QJsonValue::Bool:
        return stored->toBool() ? 1 : 0;
    case QJsonValue::Double: {
        // Whole numbers keep all 64 bits; toDouble would round those beyond 2^53.
        const QVariant number = stored->toVariant();
        if (number.typeId() == QMetaType::LongLong)
            return number.toLongLong();
        return doubleToInteger(stored->toDouble());
    }
    case QJsonValue::String:
        return textInteger(stored->toString());
    default:
        return 0;
    }
}

// Unlike integerValue(), converts nothing: 5.0 gives 5, but 5.5, true and the text "5" give no
// value.
std::optional<qint64> SettingsStore::exactInteger(const QString& key) const
{
    const std::optional<QJsonValue> stored = value(key);
    if (!stored || !stored->isDouble())
        return std::nullopt;
    const QVariant number = stored->toVariant();
    if (number.typeId() == QMetaType::LongLong)
        return number.toLongLong();
    const double real = stored->toDouble();
    constexpr double limit = 9223372036854775808.0;
    if (std::trunc(real) != real || real >= limit || real < -limit)
        return std::nullopt;
    return static_cast<qint64>(real);
}

double SettingsStore::doubleValue(const QString& key, double defaultValue) const
{
    const std::optional<QJsonValue> stored = value(key);
    if (!stored)
        return defaultValue;
    switch (stored->type()) {
    case QJsonValue::Bool:
        return stored->toBool() ? 1 : 0;
    case QJsonValue::Double:
        return stored->toDouble();
    case QJsonValue::String:
        return textDouble(stored->toString());
    default:
        return 0;
    }
}

// A value of another type gives the default here, where the number readers would convert it or
// answer 0.
QString SettingsStore::stringValue(const QString& key, const QString& defaultValue) const
{
    const std::optional<QJsonValue> stored = value(key);
    return stored && stored->isString() ? stored->toString() : defaultValue;
}

QStringList SettingsStore::stringListValue(const QString& key, const QStringList& defaultValue) const
{
    const std::optional<QJsonValue> stored = value(key);
    if (!stored || !stored->isArray())
        return defaultValue;
    QStringList list;
    const QJsonArray array = stored->toArray();
    list.reserve(array.size());
    for (const QJsonValue& element : array) {
        // One element that is not text rejects the whole list; no shortened list is returned.
        if (!element.isString())
            return defaultValue;
        list.append(element.toString());
    }
    return list;
}

bool SettingsStore::get(const BoolSetting& setting) const
{
    return setting.reading == BoolReading::onlyFalseIsFalse ? boolOrTrue(setting.key)
                                                            : boolValue(setting.key, setting.defaultValue);
}

qint64 SettingsStore::get(const IntegerSetting& setting) const
{
    return integerValue(setting.key, setting.defaultValue);
}

QString SettingsStore::get(const TextSetting& setting) const
{
    return stringValue(setting.key, setting.defaultValue);
}

std::optional<QJsonValue> SettingsStore::get(const JsonSetting& setting) const
{
    return value(setting.key);
}

void SettingsStore::set(const BoolSetting& setting, bool value)
{
    assign(setting.key, QJsonValue(value));
}

void SettingsStore::set(const IntegerSetting& setting, qint64 value)
{
    assign(setting.key, QJsonValue(value));
}

void SettingsStore::set(const TextSetting& setting, const QString& value)
{
    assign(setting.key, QJsonValue(value));
}

void SettingsStore::set(const JsonSetting& setting, const std::optional<QJsonValue>& value)
{
    assign(setting.key, value);
}

void SettingsStore::setBool(const QString& key, bool value)
{
    assign(key, QJsonValue(value));
}

void SettingsStore::setInteger(const QString& key, qint64 value)
{
    assign(key, QJsonValue(value));
}

void SettingsStore::setDouble(const QString& key, double value)
{
    assign(key, QJsonValue(value));
}

void SettingsStore::setString(const QString& key, const QString& value)
{
    assign(key, QJsonValue(value));
}

void SettingsStore::setStringList(const QString& key, const QStringList& value)
{
    assign(key, QJsonArray::fromStringList(value));
}

void SettingsStore::setValue(const QString& key, const QJsonValue& value)
{
    assign(key, value);
}

void SettingsStore::remove(const QString& key)
{
    assign(key, std::nullopt);
}

// All setters and remove() end here; no value means that the key is removed.
void SettingsStore::assign(const QString& key, const std::optional<QJsonValue>& value)
{
    // Converted before the comparison, so that memory matches what a later load would read and a
    // value that differs only in how it was written does not count as a change.
    const std::optional<QJsonValue> stored = value ? std::optional(settingAsWritten(*value)) : std::nullopt;
    bool schedule = false;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_values.constFind(key);
        const bool present = found != m_values.constEnd();
        // Storing an equal value, or removing a missing key, causes neither a write nor a signal.
        if (stored ? present && found.value() == *stored : !present)
            return;
        if (stored)
            m_values.insert(key, *stored);
        else
            m_values.remove(key);
        m_dirty.insert(key);
        // True for the first assignment of a burst only; startWrite() clears the flag, after which
        // the next assignment queues a new call.
        schedule = !std::exchange(m_writeScheduled, true);
    }
    // The write starts once the current turn of the event loop is over, so a burst of assignments is
    // written once.
    if (schedule)
        QMetaObject::invokeMethod(this, &SettingsStore::startWrite, Qt::QueuedConnection);
    // Emitted without the lock, so a slot can read or assign settings, and before the value has
    // reached the file.
    emit changed(key);
}

void SettingsStore::startWrite()
{
    {
        std::lock_guard lock(m_mutex);
        m_writeScheduled = false;
        // A flush() or commit() may have had the changes written before this queued call ran.
        if (m_dirty.isEmpty())
            return;
        m_writeRequested = true;
    }
    m_wake.notify_all();
}

void SettingsStore::runWriter()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_writeRequested || m_stopping; });
        // Awake without a request means that the store is stopping and nothing is left to write.
        if (!m_writeRequested)
            return;
        // Cleared before the write, which releases the lock, so a request made meanwhile survives
        // and brings another round.
        m_writeRequested = false;
        writeOnce(lock);
        m_idle.notify_all();
    }
}

// Entered and left with the lock held, but released during the file work so that readers and
// setters are not blocked by the disk.
void SettingsStore::writeOnce(std::unique_lock<std::mutex>& lock)
{
    if (m_dirty.isEmpty())
        return;
    const QJsonObject next = m_values;
    // Emptied now, so a key found in m_dirty after the write was assigned while it ran.
    const QSet<QString> carried = std::exchange(m_dirty, {});
    const bool indented = m_indented;
    m_writing = true;
    lock.unlock();
    std::exception_ptr failure;
    try {
        const QByteArray text =
            QJsonDocument(next).toJson(indented ? QJsonDocument::Indented : QJsonDocument::Compact);
        const QString folder = QFileInfo(m_filePath).absolutePath();
        if (!QFileInfo(folder).isDir())
            AtomicFile::createDirectories(folder);
        m_write(m_filePath, text);
    } catch (...) {
        // Kept rather than let out, since an exception leaving the thread's function would end the
        // program.
        failure = std::current_exception();
    }
    lock.lock();
    m_writing = false;
    if (!failure) {
        // The copy that was written, not m_values, which may have changed since.
        m_fileValues = next;
        return;
    }
    // Memory goes back to what the file holds, except for keys assigned again since, which the next
    // write carries.
    QStringList keys;
    for (const QString& key : carried) {
        keys.append(key);
        // If the file holds 1 and writing 2 failed, memory returns to 1; had 3 been assigned
        // during the write, 3 stays and is still dirty.
        if (m_dirty.contains(key))
            continue;
        const auto held = m_fileValues.constFind(key);
        if (held != m_fileValues.constEnd())
            m_values.insert(key, held.value());
        else
            m_values.remove(key);
    }
    keys.sort();
    // The rising serial lets commit() tell failures that came after its call from older ones.
    m_failures.push_back({.keys = std::move(keys), .error = failure, .serial = ++m_failureSerial});
    // This is the writer's thread; the queued call emits the signal on the store's own thread.
    QMetaObject::invokeMethod(this, &SettingsStore::announceFailures, Qt::QueuedConnection);
}

// The caller holds the lock, which is released while waiting. A failed write counts as done too,
// since its keys have left m_dirty; callers look in m_failures for the outcome.
void SettingsStore::waitUntilWritten(std::unique_lock<std::mutex>& lock)
{
    if (!m_dirty.isEmpty()) {
        m_writeRequested = true;
        m_wake.notify_all();
    }
    m_idle.wait(lock, [this] { return !m_writeRequested && !m_writing && m_dirty.isEmpty(); });
}

void SettingsStore::flush()
{
    {
        std::unique_lock lock(m_mutex);
        waitUntilWritten(lock);
    }
    // Announced on the caller's thread before returning; the queued call then finds the list
    // empty.
    announceFailures();
}

// Assigns and waits until the value is written, then throws the error if the write that carried it
// failed. The key is taken out of that failure, so it is thrown here and not announced as well.
void SettingsStore::commit(const QString& key, const std::optional<QJsonValue>& value)
{
    quint64 before = 0;
    {
        std::lock_guard lock(m_mutex);
        before = m_failureSerial;
    }
    assign(key, value);
    std::exception_ptr failure;
    {
        std::unique_lock lock(m_mutex);
        waitUntilWritten(lock);
        // Only the writes that carried this assignment; an earlier failure is announced as usual.
        for (Failure& pending : m_failures) {
            if (pending.serial > before && pending.keys.removeAll(key) > 0)
                failure = pending.error;
        }
    }
    // Other keys of the same failed write are still announced, before the error is thrown.
    announceFailures();
    if (failure)
        std::rethrow_exception(failure);
}

void SettingsStore::announceFailures()
{
    std::deque<Failure> failures;
    {
        std::lock_guard lock(m_mutex);
        // Taken out under the lock and emitted without it, so each failure is announced once and a
        // slot may use the store.
        failures.swap(m_failures);
    }
    for (const Failure& failure : failures) {
        // No keys remain when commit() has claimed the only one, and then there is nothing to
        // announce.
        if (!failure.keys.isEmpty())
            emit writeFailed(failure.keys, userMessage(failure.error));
    }
}

} // namespace tessary
