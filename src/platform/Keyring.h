#pragma once

#include "platform/common/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>
#include <stop_token>
#include <utility>

namespace tessary {

enum class KeyringErrorCode { noService, unguarded, failed };

// What went wrong with the keyring, beside a missing item and the user's dismissal of a prompt (a
// CancelledError).
class KeyringError : public ErrorCases<KeyringError, KeyringErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);
};

// One secret in the keyring: the attributes that find it and the collection of its own that guards it.
struct KeyringItem {
    // The collection's label; the collection is found by it.
    QString collection;
    // Name and value pairs; together they name one item.
    QList<std::pair<QString, QString>> attributes;
    // What keyring managers show for the item.
    QString label{};
};

// The caller's hold on the keyring's prompts: cancelling it dismisses a prompt that is up and makes the
// waiting call end with CancelledError. Cancelling is safe from any thread; once cancelled it stays so.
class KeyringPrompt {
public:
    void cancel() noexcept { m_source.request_stop(); }
    bool cancelled() const noexcept { return m_source.stop_requested(); }
    std::stop_token token() const noexcept { return m_source.get_token(); }

private:
    std::stop_source m_source;
};

// Secrets kept behind the user's presence: each item lives in a collection of its own that stays locked,
// and reading it makes the keyring itself ask the user (its prompt is the presence check). Every call
// blocks, a prompt for as long as the user takes, so none runs on the main thread. Calls may come from any
// thread. Each throws KeyringError noService when the session has no keyring service, failed when the
// keyring refused otherwise.
class Keyring {
public:
    enum class Presence {
        // Only in its own collection, which is locked.
        guarded,
        // Readable without the collection's prompt: in an unlocked collection, or in another one.
        unguarded,
        // Nowhere.
        missing,
    };

    virtual ~Keyring() = default;

    // Where the item stands, without any prompt; locks the item's collection first.
    virtual Presence probe(const KeyringItem& item) = 0;

    // Stores secret unless the collection already holds an item with these attributes, which is kept
    // unchanged. Makes the collection when it is missing (the keyring asks for its new password) and may
    // unlock it through its prompt; the collection is locked again on every path. Throws CancelledError when
    // the prompt is dismissed or cancelled.
    virtual void create(const KeyringItem& item, QByteArrayView secret, const KeyringPrompt& prompt) = 0;

    // The item's secret, read after the keyring's prompt unlocked the collection; none when the collection
    // does not hold the item. The collection is locked again on every path. Throws CancelledError when the
    // prompt is dismissed or cancelled, KeyringError unguarded when the collection opened without a prompt.
    // The caller wipes the bytes when done.
    virtual std::optional<QByteArray> read(const KeyringItem& item, const KeyringPrompt& prompt) = 0;
};

} // namespace tessary
