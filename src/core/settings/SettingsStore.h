#pragma once

#include "core/common/Clock.h"
#include "core/settings/SettingsTable.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tessary {

// The user's settings: one JSON object in a file, read once and kept in memory. Reads are served from
// memory and may come from any thread. An assignment changes memory at once and leaves the file to the
// store's own writer thread, which rewrites the whole file atomically; the assignments made in one turn
// of the event loop end in one write. An assignment that changes nothing writes and announces nothing.
// The typed settings of SettingsTable.h read and write through the same rules.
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
class SettingsStore : public QObject {
    Q_OBJECT

public:
    // How the writer puts a text in the file; the default writes atomically with AtomicFile.
    using FileWrite = std::function<void(const QString& path, const QByteArray& text)>;

    // Loads the file at filePath; a missing file starts empty. A file that cannot be used (not a JSON
    // object, longer than any settings file, unreadable, or a folder, pipe or device in its place) is
    // moved aside to "<file>.damaged-<yyyyMMdd-HHmmss UTC>" (a number added when that name is taken)
    // and the store starts empty. Throws SystemError when it cannot be moved aside. Another store of this
    // process with the same file first finishes its writes, so the file is read as that store left it.
    explicit SettingsStore(QString filePath, const Clock& clock = Clock::system(), FileWrite write = {});
    // Writes what is still pending before it returns.
    ~SettingsStore() override;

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

    bool get(const BoolSetting& setting) const;
    qint64 get(const IntegerSetting& setting) const;
    QString get(const TextSetting& setting) const;
    std::optional<QJsonValue> get(const JsonSetting& setting) const;
    void set(const BoolSetting& setting, bool value);
    void set(const IntegerSetting& setting, qint64 value);
    void set(const TextSetting& setting, const QString& value);
    void set(const JsonSetting& setting, const std::optional<QJsonValue>& value);

    // Memory holds a value as the file will (a non-finite number as null), and the file is written later,
    // creating its folder when it is missing. When the write fails the keys it carried go back to what the
    // file holds and writeFailed says why.
    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, qint64 value);
    void setDouble(const QString& key, double value);
    void setString(const QString& key, const QString& value);
    void setStringList(const QString& key, const QStringList& value);
    void setValue(const QString& key, const QJsonValue& value);
    void remove(const QString& key);

    // Assigns (nothing removes the key) and waits until the file holds it, for a caller that must know
    // before it goes on. Throws SystemError when it cannot be written; the store then keeps what the file
    // holds, and this key's failure is not also announced by writeFailed.
    void commit(const QString& key, const std::optional<QJsonValue>& value);
    // Waits until every assignment made so far is in the file or has failed; the failures are announced
    // before this returns.
    void flush();

signals:
    // A key's value in memory changed by an assignment.
    void changed(const QString& key);
    // A write failed; keys are those it carried, now back to what the file holds.
    void writeFailed(const QStringList& keys, const QString& message);

private:
    struct Failure {
        QStringList keys;
        std::exception_ptr error;
        quint64 serial = 0;
    };

    void load();
    void setAside();
    void assign(const QString& key, const std::optional<QJsonValue>& value);
    void startWrite();
    void runWriter();
    void writeOnce(std::unique_lock<std::mutex>& lock);
    void waitUntilWritten(std::unique_lock<std::mutex>& lock);
    void announceFailures();

    QString m_filePath;
    const Clock& m_clock;
    FileWrite m_write;
    std::optional<QString> m_damagedFilePath;

    // Guards everything below; the writer releases it for the file write itself.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    // What readers see: the file's values with the assignments not yet written.
    QJsonObject m_values;
    // What the file holds.
    QJsonObject m_fileValues;
    // Keys assigned since the writer last took the values.
    QSet<QString> m_dirty;
    bool m_writeScheduled = false;
    bool m_writeRequested = false;
    bool m_writing = false;
    bool m_stopping = false;
    std::deque<Failure> m_failures;
    quint64 m_failureSerial = 0;
    // Indented unless the file read was laid out more tightly.
    bool m_indented = true;
    std::thread m_writer;
};

} // namespace tessary
