#pragma once

#include "platform/Keyring.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace tessary::test {

// A keyring in memory for the tests of its callers, where the real one's prompts would need a user. Each item
// is kept with whether its collection guards it; every create or read that would show the keyring's prompt
// asks answerPrompt instead, from the calling thread, with the caller's prompt handle. Thread-safe.
class FakeKeyring final : public Keyring {
public:
    enum class Answer { accept, dismiss };

    struct Stored {
        QByteArray secret;
        bool guarded = true;
    };

    // Scripted behaviour; unset answers accept. Throwing from it ends the call with that error.
    std::function<Answer(const KeyringPrompt&)> answerPrompt{};
    // When set, every call throws it (a keyring that is missing or refuses).
    std::optional<KeyringError::Code> failure{};

    void put(const KeyringItem& item, Stored stored)
    {
        const std::lock_guard lock(m_mutex);
        m_items.insert(item.attributes, std::move(stored));
    }

    std::optional<Stored> stored(const KeyringItem& item) const
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_items.constFind(item.attributes);
        return found == m_items.cend() ? std::nullopt : std::optional<Stored>(*found);
    }

    int prompts() const
    {
        const std::lock_guard lock(m_mutex);
        return m_prompts;
    }

    Presence probe(const KeyringItem& item) override
    {
        throwFailure();
        const std::optional<Stored> found = stored(item);
        if (!found)
            return Presence::missing;
        return found->guarded ? Presence::guarded : Presence::unguarded;
    }

    void create(const KeyringItem& item, QByteArrayView secret, const KeyringPrompt& prompt) override
    {
        throwFailure();
        if (stored(item))
            return;
        askUser(prompt);
        put(item, Stored{.secret = secret.toByteArray()});
    }

    std::optional<QByteArray> read(const KeyringItem& item, const KeyringPrompt& prompt) override
    {
        throwFailure();
        askUser(prompt);
        const std::optional<Stored> found = stored(item);
        if (!found)
            return std::nullopt;
        return found->secret;
    }

private:
    void throwFailure() const
    {
        if (failure)
            throw KeyringError(*failure);
    }

    void askUser(const KeyringPrompt& prompt)
    {
        {
            const std::lock_guard lock(m_mutex);
            ++m_prompts;
        }
        if (prompt.cancelled() || (answerPrompt && answerPrompt(prompt) == Answer::dismiss) ||
            prompt.cancelled())
            throw CancelledError();
    }

    mutable std::mutex m_mutex;
    QMap<QList<std::pair<QString, QString>>, Stored> m_items;
    int m_prompts = 0;
};

} // namespace tessary::test
