#pragma once

#include "app/recording/RecordingRegionOverlay.h"
#include "app/recording/RecordingSelector.h"
#include "platform/SleepWatcher.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace tessary::test {

// A selector that answers each selection from a script the test fills: a target, nothing (the user
// cancelled) or a failure; without an answer ready the selection waits until the test gives one.
// Shared by every selector the service makes, so the test sees the selections of all of them.
class ScriptedSelections {
public:
    using Answer = Outcome<std::optional<RecordingSelector::Target>>;

    // Queued for the next selection, or given to the one waiting.
    void answer(Answer answer)
    {
        if (m_waiting) {
            RecordingSelector::Completion completion = std::move(m_waiting);
            m_waiting = {};
            QMetaObject::invokeMethod(
                &m_context,
                [completion, answer = std::move(answer)]() mutable { completion(std::move(answer)); },
                Qt::QueuedConnection);
            return;
        }
        m_answers.push_back(std::move(answer));
    }
    void choose(RecordingSelector::Target target) { answer(Answer::success(std::move(target))); }

    bool waiting() const { return bool(m_waiting); }
    int selections() const { return m_selections; }
    int finishes() const { return m_finishes; }
    QList<CaptureService::Mode> modes() const { return m_modes; }

    std::function<std::unique_ptr<RecordingSelector>()> factory();

private:
    friend class ScriptedSelector;
    QObject m_context;
    std::deque<Answer> m_answers;
    RecordingSelector::Completion m_waiting;
    int m_selections = 0;
    int m_finishes = 0;
    QList<CaptureService::Mode> m_modes;
};

class ScriptedSelector final : public RecordingSelector {
public:
    explicit ScriptedSelector(ScriptedSelections& script)
        : m_script(script)
    {}

    void select(CaptureService::Mode mode, Completion completion) override
    {
        ++m_script.m_selections;
        m_script.m_modes.append(mode);
        if (m_script.m_answers.empty()) {
            m_script.m_waiting = std::move(completion);
            return;
        }
        Outcome<std::optional<Target>> answer = std::move(m_script.m_answers.front());
        m_script.m_answers.pop_front();
        QMetaObject::invokeMethod(
            &m_script.m_context,
            [completion = std::move(completion), answer = std::move(answer)]() mutable {
                completion(std::move(answer));
            },
            Qt::QueuedConnection);
    }
    void finishSelection() override { ++m_script.m_finishes; }

private:
    ScriptedSelections& m_script;
};

inline std::function<std::unique_ptr<RecordingSelector>()> ScriptedSelections::factory()
{
    return [this] { return std::make_unique<ScriptedSelector>(*this); };
}

// Keeps what the service asked of the region overlay.
class RecordedOverlay final : public RecordingRegionOverlay {
public:
    void present(const RecordingRegion& region, bool, std::function<void()> onStop) override
    {
        presented = region;
        stop = std::move(onStop);
        timer.clear();
    }
    void show(qint64 elapsedSeconds) override { timer.append(elapsedSeconds); }
    void hide() override
    {
        ++hides;
        presented.reset();
        stop = {};
    }

    std::optional<RecordingRegion> presented;
    std::function<void()> stop;
    QList<qint64> timer;
    int hides = 0;
};

// A sleep watcher whose delays tell when they are taken and released; the test emits aboutToSleep.
class RecordedSleepWatcher final : public SleepWatcher {
public:
    std::unique_ptr<SleepDelay> delaySleep(const QString& why) override
    {
        reasons.append(why);
        ++held;
        return std::make_unique<Delay>(*this);
    }

    // Called as each delay is released.
    std::function<void()> onRelease;
    QStringList reasons;
    int held = 0;
    int released = 0;

private:
    class Delay final : public SleepDelay {
    public:
        explicit Delay(RecordedSleepWatcher& watcher)
            : m_watcher(watcher)
        {}
        ~Delay() override
        {
            ++m_watcher.released;
            if (m_watcher.onRelease)
                m_watcher.onRelease();
        }

    private:
        RecordedSleepWatcher& m_watcher;
    };
};

} // namespace tessary::test
