/*
 * Stores and reads secrets in collections of the desktop's Secret Service, and tells whether a
 * stored one is guarded by a prompt. Each public call opens its own Session, which finds or starts
 * the service on the session bus, and looks up the collection's object path by its label. Once
 * that path is known, create and read relock the collection on every way out; read also locks it
 * beforehand and refuses a secret that opens without a prompt. A Cancellation carries the caller's
 * stop request into the blocking calls, and fail() turns GLib errors into CancelledError or a
 * KeyringError.
 */
#include "platform/secret/SecretServiceKeyring.h"

// GLib names struct members "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <QScopeGuard>

#include <memory>

namespace tessary {
namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";

// These deleters need no null check, since unique_ptr does not call them for a null pointer.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct HashUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;

// The pointer held is a gchar**, a null-terminated array; g_strfreev frees the strings as well as
// the array.
struct StrvFree {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};

// A plain function, as GHashTable takes a function pointer for destroying its values.
void unrefVariant(gpointer variant)
{
    g_variant_unref(static_cast<GVariant*>(variant));
}

// Runs on the thread that requests the stop, or at once on the constructing thread if the stop was
// requested before.
struct CancelOnStop {
    GCancellable* cancellable;
    void operator()() const noexcept { g_cancellable_cancel(cancellable); }
};

// A GCancellable that follows the caller's prompt handle: libsecret answers its cancelling by dismissing the
// prompt that is up.
class Cancellation {
public:
    // Without a prompt nothing is linked, and the cancellable stays uncancelled.
    explicit Cancellation(const KeyringPrompt* prompt)
        : m_cancellable(g_cancellable_new())
    {
        if (prompt)
            m_link.emplace(prompt->token(), CancelOnStop{m_cancellable.get()});
    }

    GCancellable* get() const noexcept { return m_cancellable.get(); }
    bool cancelled() const noexcept { return g_cancellable_is_cancelled(m_cancellable.get()); }

private:
    GObjectPtr<GCancellable> m_cancellable;
    // Declared after the cancellable so that it is destroyed first: its destructor waits for a
    // callback running on another thread, which still uses the cancellable.
    std::optional<std::stop_callback<CancelOnStop>> m_link;
};

// True when nobody owns the service's name or starting its program failed. Other D-Bus errors, a
// timeout for instance, come from a service that may well exist, and fail() reports them as
// failed. The error must not be null.
bool meansNoService(const GError* error)
{
    if (error->domain != G_DBUS_ERROR)
        return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        return true;
    default:
        return false;
    }
}

// The error a failed libsecret or D-Bus call stands for. The library's own text never reaches the user.
[[noreturn]] void fail(GError* raw, const Cancellation& cancellation)
{
    // Takes ownership of the error, which may be null when a call failed without setting one; that
    // case ends as failed.
    const ErrorPtr error(raw);
    // Cancellation is tested first, because a cancelled call can come back with some other error.
    if (cancellation.cancelled() || (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)))
        throw CancelledError();
    if (error && meansNoService(error.get()))
        throw KeyringError(KeyringError::Code::noService);
    throw KeyringError(KeyringError::Code::failed);
}

HashPtr attributeTable(const KeyringItem& item)
{
    HashPtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    // The strings are duplicated because the toUtf8() temporaries end with the statement; the
    // table frees its copies.
    for (const auto& [name, value] : item.attributes)
        g_hash_table_insert(table.get(), g_strdup(name.toUtf8().constData()),
                            g_strdup(value.toUtf8().constData()));
    return table;
}

bool inCollection(const gchar* itemPath, const QByteArray& collectionPath)
{
    // The added slash stops one path from matching another that merely begins alike: for the
    // collection /c/work, the item /c/work/7 matches and /c/work2/7 does not. An empty collection
    // path matches nothing.
    return !collectionPath.isEmpty() && QByteArrayView(itemPath).startsWith(collectionPath + '/');
}

// One conversation with the service: opened per call, so that a keyring started or restarted since the last
// one is found.
class Session {
public:
    explicit Session(const Cancellation& cancellation)
        : m_cancellation(cancellation)
    {
        GError* error = nullptr;
        // The session bus connection is shared within the process, so m_bus holds just one
        // reference to it.
        m_bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellation.get(), &error));
        if (!m_bus) {
            // Short of a cancellation, a bus that cannot be reached counts as having no service,
            // whatever the error says.
            if (cancellation.cancelled())
                throw CancelledError();
            g_clear_error(&error);
            throw KeyringError(KeyringError::Code::noService);
        }
        if (!hasOwner()) {
            // Starts a keyring the bus knows how to start; a bus without one answers that it knows no such
            // service.
            const VariantPtr started(g_dbus_connection_call_sync(
                m_bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "StartServiceByName", g_variant_new("(su)", kBusName, 0U), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, cancellation.get(), &error));
            if (!started)
                fail(error, cancellation);
        }
        // Opening the session here readies the means of transferring secrets before addItem or
        // secret needs it. The error variable is still null at this point, as GLib requires,
        // because the failures above have thrown.
        m_service.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                 cancellation.get(), &error));
        if (!m_service)
            fail(error, cancellation);
    }

    bool hasOwner() const
    {
        GError* error = nullptr;
        // The question goes to the bus itself, not to the keyring, so asking does not start one.
        const VariantPtr reply(g_dbus_connection_call_sync(
            m_bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
            m_cancellation.get(), &error));
        if (!reply)
            fail(error, m_cancellation);
        gboolean owned = FALSE;
        g_variant_get(reply.get(), "(b)", &owned);
        return owned;
    }

    // The path of the first collection with this label; empty when there is none.
    QByteArray collection(const QString& label) const
    {
        const VariantPtr paths = property(kServicePath, kServiceInterface, "Collections");
        if (!g_variant_is_of_type(paths.get(), G_VARIANT_TYPE_OBJECT_PATH_ARRAY))
            throw KeyringError(KeyringError::Code::failed);
        // Labels need not be unique, so the service's order decides between equal ones. Each
        // candidate costs a call of its own, and a failure on any of them ends the search with an
        // exception.
        const QByteArray wanted = label.toUtf8();
        GVariantIter iter;
        g_variant_iter_init(&iter, paths.get());
        const gchar* path = nullptr;
        // The format "&o" borrows the string from paths, which is why a match is returned as a
        // copy.
        while (g_variant_iter_next(&iter, "&o", &path)) {
            const VariantPtr name = property(path, kCollectionInterface, "Label");
            if (g_variant_is_of_type(name.get(), G_VARIANT_TYPE_STRING) &&
                wanted == g_variant_get_string(name.get(), nullptr))
                return QByteArray(path);
        }
        return {};
    }

    VariantPtr property(const char* path, const char* interface, const char* name) const
    {
        GError* error = nullptr;
        const VariantPtr reply(
            g_dbus_connection_call_sync(m_bus.get(), kBusName, path, "org.freedesktop.DBus.Properties", "Get",
                                        g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                        G_DBUS_CALL_FLAGS_NONE, -1, m_cancellation.get(), &error));
        if (!reply)
            fail(error, m_cancellation);
        // The reply wraps the value in a variant. Unpacking it yields a new reference, which the
        // returned pointer owns after the reply is gone. The service chooses the type, so callers
        // check it before reading the value.
        GVariant* value = nullptr;
        g_variant_get(reply.get(), "(v)", &value);
        return VariantPtr(value);
    }

    // Made through the keyring's prompt, which asks the user for the new collection's password.
    QByteArray createCollection(const QString& label) const
    {
        // The keys are literals and are not freed. The values are floating references when made,
        // so they are sunk and the table then owns them.
        const HashPtr properties(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, unrefVariant));
        g_hash_table_insert(properties.get(), const_cast<gchar*>("org.freedesktop.Secret.Collection.Label"),
                            g_variant_ref_sink(g_variant_new_string(label.toUtf8().constData())));
        GError* error = nullptr;
        const std::unique_ptr<gchar, GFree> path(secret_service_create_collection_dbus_path_sync(
            m_service.get(), properties.get(), nullptr, SECRET_COLLECTION_CREATE_NONE, m_cancellation.get(),
            &error));
        if (error)
            fail(error, m_cancellation);
        // No collection and no error: the user dismissed the prompt.
        if (m_cancellation.cancelled() || !path || g_strcmp0(path.get(), "/") == 0)
            throw CancelledError();
        return QByteArray(path.get());
    }

    // The items found under the attributes: those in unlocked collections, and those in locked ones.
    std::pair<StrvPtr, StrvPtr> search(const KeyringItem& item) const
    {
        const HashPtr attributes = attributeTable(item);
        gchar** unlocked = nullptr;
        gchar** locked = nullptr;
        GError* error = nullptr;
        // No schema: an item stored under the same attributes by any program counts.
        if (!secret_service_search_for_dbus_paths_sync(m_service.get(), nullptr, attributes.get(),
                                                       m_cancellation.get(), &unlocked, &locked, &error))
            fail(error, m_cancellation);
        // Either list may be null or empty, and callers must allow for both.
        return {StrvPtr(unlocked), StrvPtr(locked)};
    }

    // Reports a failure by throwing, unlike lockQuietly, so a caller does not go on as if the
    // collection had been locked.
    void lock(const QByteArray& collectionPath, const Cancellation& cancellation) const
    {
        const gchar* paths[] = {collectionPath.constData(), nullptr};
        gchar** locked = nullptr;
        GError* error = nullptr;
        secret_service_lock_dbus_paths_sync(m_service.get(), paths, cancellation.get(), &locked, &error);
        g_strfreev(locked);
        if (error)
            fail(error, cancellation);
    }

    // Locks whatever became of the call: a failure here leaves the call's own outcome standing, and the next
    // probe locks first anyway.
    void lockQuietly(const QByteArray& collectionPath) const noexcept
    {
        // Passes no cancellable, so the collection is locked even after the caller has cancelled.
        // It must not throw, since the scope guards that call it may run while another exception
        // is unwinding.
        const gchar* paths[] = {collectionPath.constData(), nullptr};
        gchar** locked = nullptr;
        GError* error = nullptr;
        secret_service_lock_dbus_paths_sync(m_service.get(), paths, nullptr, &locked, &error);
        g_strfreev(locked);
        g_clear_error(&error);
    }

    bool isLocked(const QByteArray& collectionPath) const
    {
        // Asks the service afresh, so the answer reflects a prompt that has just completed.
        const VariantPtr locked = property(collectionPath.constData(), kCollectionInterface, "Locked");
        if (!g_variant_is_of_type(locked.get(), G_VARIANT_TYPE_BOOLEAN))
            throw KeyringError(KeyringError::Code::failed);
        return g_variant_get_boolean(locked.get());
    }

    // Unlocks the collection; true when the keyring asked the user, false when it opened without asking.
    // Throws CancelledError when the prompt was dismissed or cancelled.
    bool unlock(const QByteArray& collectionPath) const
    {
        const gchar* paths[] = {collectionPath.constData(), nullptr};
        GError* error = nullptr;
        // Calls the D-Bus method directly, because the reply shows whether a prompt is needed, and
        // read depends on that distinction.
        const VariantPtr reply(g_dbus_proxy_call_sync(G_DBUS_PROXY(m_service.get()), "Unlock",
                                                      g_variant_new("(^ao)", paths), G_DBUS_CALL_FLAGS_NONE,
                                                      -1, m_cancellation.get(), &error));
        if (!reply)
            fail(error, m_cancellation);
        if (!g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(aoo)")))
            throw KeyringError(KeyringError::Code::failed);
        // The reply holds the paths already unlocked and then a prompt path, where "/" stands for
        // no prompt. The string is borrowed from reply, which outlives the prompt call below.
        const gchar* promptPath = nullptr;
        g_variant_get_child(reply.get(), 1, "&o", &promptPath);
        if (g_strcmp0(promptPath, "/") == 0) {
            // Without a prompt the collection should be open by now; if it is still locked, nobody
            // was asked, so this is a failure and not a cancellation.
            if (isLocked(collectionPath))
                throw KeyringError(KeyringError::Code::failed);
            return false;
        }
        // The result is kept just to be released; whether the user agreed is read from the
        // collection's lock state below.
        const VariantPtr result(secret_service_prompt_at_dbus_path_sync(
            m_service.get(), promptPath, m_cancellation.get(), nullptr, &error));
        if (error)
            fail(error, m_cancellation);
        if (m_cancellation.cancelled())
            throw CancelledError();
        // A dismissed prompt completes like an answered one: only the collection tells which it was.
        if (isLocked(collectionPath))
            throw CancelledError();
        return true;
    }

    // The first item under the attributes that lives in the collection, whether locked or not; empty when
    // none.
    QByteArray itemIn(const KeyringItem& item, const QByteArray& collectionPath) const
    {
        // Searching works on locked collections too, so create can look for an item before
        // unlocking. The two owners keep the arrays alive during the loops, and the path is
        // returned as a copy.
        const auto [unlocked, locked] = search(item);
        for (gchar** list : {unlocked.get(), locked.get()}) {
            for (gchar** path = list; path && *path; ++path) {
                if (inCollection(*path, collectionPath))
                    return QByteArray(*path);
            }
        }
        return {};
    }

    // The collection must be unlocked; create sees to that first.
    void addItem(const QByteArray& collectionPath, const KeyringItem& item, QByteArrayView secret) const
    {
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        for (const auto& [name, value] : item.attributes)
            g_variant_builder_add(&attributes, "{ss}", name.toUtf8().constData(), value.toUtf8().constData());
        const HashPtr properties(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, unrefVariant));
        g_hash_table_insert(properties.get(), const_cast<gchar*>("org.freedesktop.Secret.Item.Label"),
                            g_variant_ref_sink(g_variant_new_string(item.label.toUtf8().constData())));
        // Ending the builder gives a floating value, sunk here for the table to own. These
        // attributes must match those attributeTable builds, or search would not find the item
        // again.
        g_hash_table_insert(properties.get(), const_cast<gchar*>("org.freedesktop.Secret.Item.Attributes"),
                            g_variant_ref_sink(g_variant_builder_end(&attributes)));
        // The length is passed explicitly, so the secret may contain zero bytes.
        const ValuePtr value(secret_value_new(secret.data(), secret.size(), "application/octet-stream"));
        GError* error = nullptr;
        // Without the replace flag an item with equal attributes is not overwritten, which is why
        // create checks for one beforehand.
        const std::unique_ptr<gchar, GFree> added(secret_service_create_item_dbus_path_sync(
            m_service.get(), collectionPath.constData(), properties.get(), value.get(),
            SECRET_ITEM_CREATE_NONE, m_cancellation.get(), &error));
        if (!added || error)
            fail(error, m_cancellation);
    }

    QByteArray secret(const QByteArray& itemPath) const
    {
        GError* error = nullptr;
        const ValuePtr value(secret_service_get_secret_for_dbus_path_sync(
            m_service.get(), itemPath.constData(), m_cancellation.get(), &error));
        if (error || !value)
            fail(error, m_cancellation);
        gsize length = 0;
        // The bytes belong to value and go with it, so they are copied out by length.
        const gchar* bytes = secret_value_get(value.get(), &length);
        return QByteArray(bytes, qsizetype(length));
    }

private:
    // Held by reference: the Cancellation must outlive the Session, so callers declare it first.
    const Cancellation& m_cancellation;
    GObjectPtr<GDBusConnection> m_bus;
    GObjectPtr<SecretService> m_service;
};

} // namespace

Keyring::Presence SecretServiceKeyring::probe(const KeyringItem& item)
{
    // A probe shows no prompt, so there is nothing for the caller to cancel.
    const Cancellation never(nullptr);
    const Session session(never);
    const QByteArray collectionPath = session.collection(item.collection);
    // Locking needs no prompt; what stays readable after it is open to every program of the user.
    if (!collectionPath.isEmpty())
        session.lock(collectionPath, never);
    // Searched after locking, so an item still listed as unlocked lies outside the collection or
    // in one that did not lock.
    const auto [unlocked, locked] = session.search(item);
    const bool anyUnlocked = unlocked && *unlocked;
    const bool anyLocked = locked && *locked;
    if (!anyUnlocked && !anyLocked)
        return Presence::missing;
    if (anyUnlocked)
        return Presence::unguarded;
    // The list is not null here, since neither missing nor unguarded applied. One item elsewhere
    // is enough to spoil the result: with one in our collection and another in a second locked
    // one, the answer is unguarded. If no collection has the label, no path matches and the answer
    // is the same.
    for (gchar** path = locked.get(); *path; ++path) {
        if (!inCollection(*path, collectionPath))
            return Presence::unguarded;
    }
    return Presence::guarded;
}

void SecretServiceKeyring::create(const KeyringItem& item, QByteArrayView secret, const KeyringPrompt& prompt)
{
    const Cancellation cancellation(&prompt);
    const Session session(cancellation);
    QByteArray collectionPath = session.collection(item.collection);
    // A dismissed prompt throws here, before the guard exists, as there is no collection to relock
    // yet.
    if (collectionPath.isEmpty())
        collectionPath = session.createCollection(item.collection);
    // Declared after session and collectionPath, which it uses by reference, so it runs before
    // they are destroyed.
    const auto relock = qScopeGuard([&] { session.lockQuietly(collectionPath); });
    // The keyring takes a second item with the same attributes as readily as the first.
    if (!session.itemIn(item, collectionPath).isEmpty())
        return;
    // A newly created collection may already be open. Whether unlocking asked the user is ignored
    // here, whereas read insists on it.
    if (session.isLocked(collectionPath))
        session.unlock(collectionPath);
    session.addItem(collectionPath, item, secret);
}

std::optional<QByteArray> SecretServiceKeyring::read(const KeyringItem& item, const KeyringPrompt& prompt)
{
    const Cancellation cancellation(&prompt);
    const Session session(cancellation);
    const QByteArray collectionPath = session.collection(item.collection);
    if (collectionPath.isEmpty())
        return std::nullopt;
    // Set up before the lock call, so that leaving through a failure there still tries to lock
    // once more.
    const auto relock = qScopeGuard([&] { session.lockQuietly(collectionPath); });
    // Locked first, so that only the keyring's prompt can open it for this read.
    session.lock(collectionPath, cancellation);
    // An opening without a prompt shows no user's presence, so the call ends before the secret is
    // fetched.
    if (!session.unlock(collectionPath))
        throw KeyringError(KeyringError::Code::unguarded);
    const QByteArray itemPath = session.itemIn(item, collectionPath);
    if (itemPath.isEmpty())
        return std::nullopt;
    // The result is complete before the guard relocks the collection.
    return session.secret(itemPath);
}

} // namespace tessary
