#pragma once

#include "app/model/LibraryItem.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace tessary {

class Clock;
class ClockTimer;
class LibraryStorage;

// The user's edits of a capture's five stored details (title, favourite, tags, category, notes), written
// to the store by one debounced writer. An edit that could not be written stays failed and goes out again
// with the next pass, unless the capture was edited since or left the library.
class DetailWrites : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kMetadataWriteDelay{100};

    // listed: whether a capture, by id, is still in the library. The storage and the clock outlive the
    // writer.
    DetailWrites(LibraryStorage& storage, Clock& clock, std::function<bool(const QString& id)> listed,
                 QObject* parent = nullptr);
    ~DetailWrites() override;

    // Queues the capture's details as edited; edits of the same capture within the pause are written
    // once, with their last values.
    void write(const LibraryItem& edited);

    qint64 metadataGeneration() const { return m_metadataGeneration; }
    bool writingMetadata() const { return m_metadataWrite; }
    const QHash<QString, LibraryItem>& pendingMetadata() const { return m_pendingMetadata; }
    const QHash<QString, LibraryItem>& failedMetadata() const { return m_failedMetadata; }

    // next runs at once when no write is under way, else once the writer has ended.
    void whenMetadataWritten(std::function<void()> next);
    // The details of an entry that a reload keeps from memory: pending, then failed edits of the
    // capture, then (when an edit was queued since the reload began) the current entry.
    void overlayUserDetails(LibraryItem& reloaded, const LibraryItem* current, bool editedMeanwhile) const;

    // Writes every detail edit still unsaved: waits for the running writer, then tries each failed write
    // once more in turn. done gets null when nothing is left unsaved, else the first failure; that entry
    // and those not yet tried stay failed.
    void flushPendingWrites(std::function<void(std::exception_ptr failure)> done);

signals:
    // A write of a pass failed; message says why (a cancellation says nothing and is not told).
    void writeFailed(const QString& message);
    // A flush ended with nothing left unsaved, before its caller hears of it.
    void pendingWritesFlushed();

private:
    void writeMetadataPass();
    void finishMetadataWrite();

    LibraryStorage& m_storage;
    Clock& m_clock;
    std::function<bool(const QString& id)> m_listed;
    qint64 m_metadataGeneration = 0;
    bool m_metadataWrite = false;
    QHash<QString, LibraryItem> m_pendingMetadata;
    QHash<QString, LibraryItem> m_failedMetadata;
    std::vector<std::function<void()>> m_metadataWaiters;
    // The pause before a pass; dropping it cancels the pass.
    std::unique_ptr<ClockTimer> m_metadataDelay;
};

} // namespace tessary
