#pragma once

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <functional>

namespace tessary::test {

// Runs the calling thread's events until the condition holds or the time runs out; answers whether it
// held. The timeout only keeps a broken test from hanging: it is generous and never the assertion.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::seconds timeout = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        if (condition())
            return true;
        QThread::msleep(1);
    }
    return condition();
}

} // namespace tessary::test
