#pragma once

#include "core/common/Clock.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <shared_mutex>

namespace tessary {

// The user's settings: one JSON object in a file, read once and rewritten whole, atomically, at every
// assignment. The store knows no keys; each feature passes its own key and default. Reads are served
// from memory and may come from any thread; assignments are serialised.
//
// What a stored value reads as, when it is present:
// - boolValue: a Boolean as itself; a number is true unless zero; a text is true when, after leading
//   white space, a sign and zeros, it begins with "Y", "y", "T", "t" or a digit 1 to 9; anything else
//   is false.
// - boolOrTrue: the stored Boolean; any other type reads as true, as a missing key does.
// - integerValue: a whole number as itself; a fractional number cut toward zero; a Boolean as 0 or 1;
//   a text by its leading decimal integer (0 when there is none); anything else 0.
// - exactInteger: only a whole number; any other value, fractional numbers included, reads as nothing.
// - doubleValue: a number as itself; a Boolean as 0 or 1; a text by its leading decimal number (0 when
//   there is none); anything else 0.
// - stringValue: only a text; any other type reads as the default.
// - stringListValue: only an array whose every element is a text; anything else reads as the default.
class SettingsStore {
public:
    // Loads the file at filePath; a missing file starts empty. A file that cannot be used (not a JSON
    // object, longer than any settings file, unreadable, or a folder, pipe or device in its place) is
    // moved aside to "<file>.damaged-<yyyyMMdd-HHmmss UTC>" (a number added when that name is taken)
    // and the store starts empty. Throws SystemError when it cannot be moved aside.
    explicit SettingsStore(QString filePath, const Clock& clock = Clock::system());

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // $XDG_CONFIG_HOME/Tessary/defaults.json; ~/.config stands in when the variable is unset, empty or
    // not an absolute path.
    static QString defaultFilePath();

    const QString& filePath() const { return m_filePath; }
    // Where a damaged file found at construction was moved; nothing when none was.
    const std::optional<QString>& damagedFilePath() const { return m_damagedFilePath; }

    bool contains(const QString& key) const;
    // The stored JSON value as it is; nothing when the key is missing.
    std::optional<QJsonValue> value(const QString& key) const;

    bool boolValue(const QString& key, bool defaultValue) const;
    bool boolOrTrue(const QString& key) const;
    qint64 integerValue(const QString& key, qint64 defaultValue) const;
    std::optional<qint64> exactInteger(const QString& key) const;
    double doubleValue(const QString& key, double defaultValue) const;
    QString stringValue(const QString& key, const QString& defaultValue = {}) const;
    QStringList stringListValue(const QString& key, const QStringList& defaultValue = {}) const;

    // Each assignment writes the whole file, also when the value does not change, creating the folder
    // when it is missing. On failure a SystemError is thrown and the store keeps the values the file
    // still holds. After a success the values in memory are those read back from the written text, so
    // memory never claims what the file cannot hold (a non-finite number is stored as null). The text is
    // indented, or compact when the file loaded was laid out more tightly than indenting would.
    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, qint64 value);
    void setDouble(const QString& key, double value);
    void setString(const QString& key, const QString& value);
    void setStringList(const QString& key, const QStringList& value);
    void setValue(const QString& key, const QJsonValue& value);
    // Writes the file without the key, also when it was not there.
    void remove(const QString& key);

private:
    void load();
    void setAside();
    void writeWith(const QString& key, const std::optional<QJsonValue>& value);

    QString m_filePath;
    const Clock& m_clock;
    std::optional<QString> m_damagedFilePath;

    // Held by the one assignment under way, for the whole file write.
    std::mutex m_writeMutex;
    // Guards m_values: readers share it, an assignment holds it only to swap in the written values.
    mutable std::shared_mutex m_valuesMutex;
    QJsonObject m_values;
    // Indented unless the file read was laid out more tightly.
    bool m_indented = true;
};

} // namespace tessary
