#pragma once

#include "app/media/ThumbnailDecoder.h"
#include "support/ImageFixtures.h"
#include "support/ImageStoreTestFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace tessary::test {

// Four solid quadrants, red top left, green top right, blue bottom left, white bottom right, at any
// size.
inline QImage quadrantsOfSize(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, Qt::red);
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, Qt::green);
    painter.fillRect(0, height / 2, width / 2, height - height / 2, Qt::blue);
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, Qt::white);
    return image;
}

// A real decoder that notes the thread of every decode and can hold a decode at its start until the
// test lets it go, so a test can act while a decode is known to be running.
class WatchedDecoder : public ThumbnailDecoder {
public:
    void holdNextDecode()
    {
        std::lock_guard lock(m_mutex);
        m_hold = true;
        m_held = false;
    }
    // Waits (off the event loop, which the decode does not need) until the held decode has begun.
    void waitUntilHeld()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_held; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }
    bool anyDecodeOnMainThread() const
    {
        std::lock_guard lock(m_mutex);
        return m_onMainThread;
    }

protected:
    void decodeStarting() override
    {
        std::unique_lock lock(m_mutex);
        m_onMainThread = m_onMainThread || QThread::currentThread() == QCoreApplication::instance()->thread();
        if (m_hold) {
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return !m_hold; });
        }
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold = false;
    bool m_held = false;
    bool m_onMainThread = false;
};

} // namespace tessary::test
