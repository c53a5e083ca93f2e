#include "core/settings/SettingsStore.h"

#include "core/common/AtomicFile.h"
#include "core/common/FileReader.h"
#include "core/common/JsonFields.h"
#include "platform/common/Error.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <cmath>
#include <limits>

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
    for (qsizetype length = trimmed.size(); length > 0; --length) {
        bool ok = false;
        const double value = QStringView(trimmed).first(length).toDouble(&ok);
        if (ok && std::isfinite(value))
            return value;
    }
    return 0;
}

qint64 doubleToInteger(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit)
        return std::numeric_limits<qint64>::max();
    if (value < -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(value);
}

QString damagedName(const QString& filePath, const Timestamp& when)
{
    return filePath + QStringLiteral(".damaged-") +
           when.toDateTime().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

} // namespace

SettingsStore::SettingsStore(QString filePath, const Clock& clock)
    : m_filePath(std::move(filePath))
    , m_clock(clock)
{
    load();
}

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
    QString target = base;
    for (int number = 2; QFileInfo::exists(target); ++number)
        target = base + QLatin1Char('-') + QString::number(number);
    AtomicFile::move(m_filePath, target);
    m_damagedFilePath = target;
}

bool SettingsStore::contains(const QString& key) const
{
    std::shared_lock lock(m_valuesMutex);
    return m_values.contains(key);
}

std::optional<QJsonValue> SettingsStore::value(const QString& key) const
{
    std::shared_lock lock(m_valuesMutex);
    const auto found = m_values.constFind(key);
    if (found == m_values.constEnd())
        return std::nullopt;
    return found.value();
}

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

bool SettingsStore::boolOrTrue(const QString& key) const
{
    const std::optional<QJsonValue> stored = value(key);
    return !stored || !stored->isBool() || stored->toBool();
}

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
        if (!element.isString())
            return defaultValue;
        list.append(element.toString());
    }
    return list;
}

void SettingsStore::setBool(const QString& key, bool value)
{
    writeWith(key, QJsonValue(value));
}

void SettingsStore::setInteger(const QString& key, qint64 value)
{
    writeWith(key, QJsonValue(value));
}

void SettingsStore::setDouble(const QString& key, double value)
{
    writeWith(key, QJsonValue(value));
}

void SettingsStore::setString(const QString& key, const QString& value)
{
    writeWith(key, QJsonValue(value));
}

void SettingsStore::setStringList(const QString& key, const QStringList& value)
{
    writeWith(key, QJsonArray::fromStringList(value));
}

void SettingsStore::setValue(const QString& key, const QJsonValue& value)
{
    writeWith(key, value);
}

void SettingsStore::remove(const QString& key)
{
    writeWith(key, std::nullopt);
}

void SettingsStore::writeWith(const QString& key, const std::optional<QJsonValue>& value)
{
    std::lock_guard writeLock(m_writeMutex);
    // Only assignments change m_values, and they are serialised, so this copy stays current.
    QJsonObject next = m_values;
    if (value)
        next.insert(key, *value);
    else
        next.remove(key);
    const QByteArray text =
        QJsonDocument(next).toJson(m_indented ? QJsonDocument::Indented : QJsonDocument::Compact);

    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!QFileInfo(folder).isDir())
        AtomicFile::createDirectories(folder);
    AtomicFile::write(m_filePath, text);

    // Memory holds what the file holds, read back from the very text written.
    QJsonObject written = QJsonDocument::fromJson(text).object();
    std::unique_lock valuesLock(m_valuesMutex);
    m_values.swap(written);
}

} // namespace tessary
