// The screen-cast backend of the Wayland tests' desktop portal: the portal's own backend for wlroots needs
// the compositor's frames in video memory, which a machine without a graphics device has not. This one
// shares one output of the size given as arguments through a real PipeWire stream whose pixels tell where
// they are: red grows to the right, green downwards, blue is 0x80. Any choice is made at once (a fixed
// chooser) and may be kept for a later session. SIGUSR1 closes every session from the desktop's side.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QSize>
#include <QTimer>

#include <pipewire/pipewire.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>

namespace {

// One entry of the "streams" result, sent as the D-Bus structure (ua{sv}): the PipeWire node and
// what is known about it.
struct SharedStream {
    uint node = 0;
    QVariantMap properties;
};

// What a later session could be restored from, sent as (suv).
struct RestoreData {
    QString vendor;
    uint version = 0;
    QDBusVariant data;
};

// A position or a size, sent as (ii).
struct IntPair {
    int first = 0;
    int second = 0;
};

} // namespace

// The macro specialises a Qt template and so has to stand at global scope, which is why the
// unnamed namespace is closed here and opened again below.
Q_DECLARE_METATYPE(SharedStream)
Q_DECLARE_METATYPE(RestoreData)
Q_DECLARE_METATYPE(IntPair)

namespace {

// The order of the fields written here is the structure's signature on the bus. Each pair of
// operators must keep the same order, or reading would no longer match writing.
QDBusArgument& operator<<(QDBusArgument& argument, const SharedStream& stream)
{
    argument.beginStructure();
    argument << stream.node << stream.properties;
    argument.endStructure();
    return argument;
}
// This program only sends these structures, but qDBusRegisterMetaType needs the reading operator
// as well.
const QDBusArgument& operator>>(const QDBusArgument& argument, SharedStream& stream)
{
    argument.beginStructure();
    argument >> stream.node >> stream.properties;
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const RestoreData& data)
{
    argument.beginStructure();
    argument << data.vendor << data.version << data.data;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, RestoreData& data)
{
    argument.beginStructure();
    argument >> data.vendor >> data.version >> data.data;
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const IntPair& pair)
{
    argument.beginStructure();
    argument << pair.first << pair.second;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, IntPair& pair)
{
    argument.beginStructure();
    argument >> pair.first >> pair.second;
    argument.endStructure();
    return argument;
}

const QString kVendor = QStringLiteral("tessary-test");
// Set by the signal handler and taken by the poll timer in main. The handler does nothing more,
// because D-Bus and PipeWire calls may not be made from inside a signal handler.
std::atomic<bool> closeAll = false;

// One output's frames on a PipeWire stream of their own.
class OutputSource {
public:
    // To be called with the loop locked, as Backend::start does, since the stream and the timer
    // belong to the loop's thread. The picture is computed once here and never changes afterwards;
    // each frame is a copy of it.
    OutputSource(pw_core* core, pw_thread_loop* loop, int width, int height)
        : m_loop(loop)
        , m_width(width)
        , m_height(height)
        , m_pattern(qsizetype(width) * height * 4, Qt::Uninitialized)
    {
        auto* pixels = reinterpret_cast<std::uint8_t*>(m_pattern.data());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t* pixel = pixels + (std::size_t(y) * width + x) * 4;
                // BGRx in memory order: blue, green, red, padding.
                pixel[0] = 0x80;
                // Scales the row to 0..255: with a height of 101, row 0 gives 0, row 50 gives 50 *
                // 255 / 100 = 127 and row 100 gives 255. The max keeps a height of one pixel from
                // dividing by zero.
                pixel[1] = std::uint8_t(y * 255 / std::max(1, height - 1));
                pixel[2] = std::uint8_t(x * 255 / std::max(1, width - 1));
                pixel[3] = 0xff;
            }
        }
        // One table serves all instances; the data pointer given to pw_stream_add_listener tells
        // the callbacks which one is meant.
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
                auto* self = static_cast<OutputSource*>(data);
                self->m_state = state;
                // Wakes waitForNode, which then looks at the new state.
                pw_thread_loop_signal(self->m_loop, false);
            };
            e.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
                // A null parameter means that the format was cleared, so there is nothing to size
                // buffers for.
                if (id == SPA_PARAM_Format && param != nullptr)
                    static_cast<OutputSource*>(data)->formatChosen();
            };
            e.process = [](void* data) { static_cast<OutputSource*>(data)->fill(); };
            return e;
        }();
        m_stream = pw_stream_new(core, "tessary-test-output",
                                 pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
        pw_stream_add_listener(m_stream, &m_listener, &events, this);

        spa_rectangle size{std::uint32_t(width), std::uint32_t(height)};
        spa_fraction anyRate{0, 1};
        spa_fraction rate{30, 1};
        spa_fraction minimumRate{1, 1};
        std::uint8_t storage[1024];
        // The builder writes the format into storage and params points into it, so the array must
        // stay in scope until pw_stream_connect has been called.
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        // Exactly one format and size is offered, so a consumer can take it or fail but not scale
        // it. A frame rate of 0/1 means a variable rate, with the upper limit negotiable between 1
        // and 30.
        const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
            SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&anyRate),
            SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &minimumRate, &rate)))};
        // As the driver, this stream starts each cycle itself, through the trigger in tick().
        // MAP_BUFFERS has PipeWire map the memory, which is what gives fill() a pointer to write
        // to.
        pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                          params, 1);
        m_timer = pw_loop_add_timer(pw_thread_loop_get_loop(loop), &OutputSource::tick, this);
        // 33,333,333 ns is about 30 frames a second, the maximum rate offered above. The timer
        // runs from now on, but tick() does nothing until the stream is streaming.
        timespec interval{0, 33'333'333};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop), m_timer, &interval, &interval, false);
    }

    // With the loop locked.
    ~OutputSource()
    {
        // The timer goes first so that no tick can reach a destroyed stream, and the listener goes
        // before the stream so that the state changes of its destruction do not call back into
        // this object.
        pw_loop_destroy_source(pw_thread_loop_get_loop(m_loop), m_timer);
        spa_hook_remove(&m_listener);
        pw_stream_destroy(m_stream);
    }

    // With the loop locked: the node once the stream is ready, 0 when it never is.
    uint waitForNode()
    {
        // A wake-up may be for a state in between, such as connecting, so the state is checked
        // again each time. The wait gives up the lock meanwhile, which lets the loop's thread run
        // the callback that sets m_state. The 20 seconds count anew for each wait.
        while (m_state != PW_STREAM_STATE_PAUSED && m_state != PW_STREAM_STATE_STREAMING &&
               m_state != PW_STREAM_STATE_ERROR) {
            if (pw_thread_loop_timed_wait(m_loop, 20) != 0)
                return 0;
        }
        return m_state == PW_STREAM_STATE_ERROR ? 0 : pw_stream_get_node_id(m_stream);
    }

private:
    // Runs on the loop's thread. Triggering a cycle leads to the process callback and so to
    // fill().
    static void tick(void* data, std::uint64_t)
    {
        auto* self = static_cast<OutputSource*>(data);
        if (self->m_state == PW_STREAM_STATE_STREAMING)
            pw_stream_trigger_process(self->m_stream);
    }

    // Answers the agreed format with the buffers wanted: four by default, between two and eight,
    // each a single block of shared memory (MemFd). For 640x480 the stride is 2560 bytes and the
    // size 1,228,800. fill() relies on this size, as it copies the whole pattern at once.
    void formatChosen()
    {
        std::uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_pod* params[2];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(m_width * m_height * 4), SPA_PARAM_BUFFERS_stride,
            SPA_POD_Int(m_width * 4), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        pw_stream_update_params(m_stream, params, 2);
    }

    void fill()
    {
        // Null when the consumer still holds all buffers; this frame is then skipped and the next
        // tick tries again.
        pw_buffer* buffer = pw_stream_dequeue_buffer(m_stream);
        if (buffer == nullptr)
            return;
        spa_data& data = buffer->buffer->datas[0];
        if (data.data != nullptr && data.maxsize >= std::uint32_t(m_pattern.size())) {
            std::memcpy(data.data, m_pattern.constData(), std::size_t(m_pattern.size()));
            data.chunk->offset = 0;
            data.chunk->size = std::uint32_t(m_pattern.size());
            data.chunk->stride = m_width * 4;
            data.chunk->flags = 0;
        }
        // Queued whether or not it was filled: a dequeued buffer that is not given back would be
        // lost to the stream.
        pw_stream_queue_buffer(m_stream, buffer);
    }

    pw_thread_loop* m_loop;
    int m_width;
    int m_height;
    QByteArray m_pattern;
    pw_stream* m_stream = nullptr;
    spa_hook m_listener{};
    spa_source* m_timer = nullptr;
    // Written by the callback on the loop's thread; waitForNode reads it with the loop locked.
    pw_stream_state m_state = PW_STREAM_STATE_UNCONNECTED;
};

class Backend;

// The bus face of one session, a child of the object registered at the session's path. It knows
// nothing of the backend except the callback to run.
class SessionAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.Session")

public:
    SessionAdaptor(QObject* session, std::function<void()> onClose)
        : QDBusAbstractAdaptor(session)
        , m_onClose(std::move(onClose))
    {}

public slots:
    void Close() { m_onClose(); }

signals:
    void Closed();

private:
    std::function<void()> m_onClose;
};

// Translates the portal's calls into calls on Backend. The returned number is the response code, 0
// for success and 2 for failure, and Qt sends the results parameter as the second output.
class ScreenCastAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.ScreenCast")
    Q_PROPERTY(uint AvailableSourceTypes READ availableSourceTypes)
    Q_PROPERTY(uint AvailableCursorModes READ availableCursorModes)
    Q_PROPERTY(uint version READ version)

public:
    ScreenCastAdaptor(QObject* parent, Backend& backend)
        : QDBusAbstractAdaptor(parent)
        , m_backend(backend)
    {}

    // The same single bit that SelectSources accepts; a wider mask here would offer sources which
    // that method then refuses.
    uint availableSourceTypes() const { return 1; }
    uint availableCursorModes() const { return 1 | 2; }
    uint version() const { return 4; }

public slots:
    uint CreateSession(const QDBusObjectPath& handle, const QDBusObjectPath& session, const QString& appId,
                       const QVariantMap& options, QVariantMap& results);
    uint SelectSources(const QDBusObjectPath& handle, const QDBusObjectPath& session, const QString& appId,
                       const QVariantMap& options, QVariantMap& results);
    uint Start(const QDBusObjectPath& handle, const QDBusObjectPath& session, const QString& appId,
               const QString& parentWindow, const QVariantMap& options, QVariantMap& results);

private:
    Backend& m_backend;
};

// Holds the PipeWire connection and the open sessions, keyed by their D-Bus object path. A session
// goes through open, select, start and end. These run on the main thread while the streams are
// served by the loop's own thread, so streams are created and destroyed only with the loop locked.
class Backend {
public:
    Backend(int width, int height)
        : m_width(width)
        , m_height(height)
    {
        pw_init(nullptr, nullptr);
        m_loop = pw_thread_loop_new("tessary-test-screencast", nullptr);
        m_context = pw_context_new(pw_thread_loop_get_loop(m_loop), nullptr, 0);
        pw_thread_loop_start(m_loop);
        pw_thread_loop_lock(m_loop);
        // The loop is already running, so connecting needs its lock. The core stays null when
        // there is no PipeWire to connect to, which main checks through connected().
        m_core = pw_context_connect(m_context, nullptr, 0);
        pw_thread_loop_unlock(m_loop);
    }

    bool connected() const { return m_core != nullptr; }

    void open(const QString& path)
    {
        auto* object = new QObject;
        // The path is captured by copy, as the callback outlives this call. A Close from the
        // portal ends the session without a Closed signal, for the portal already knows.
        new SessionAdaptor(object, [this, path] { end(path, false); });
        QDBusConnection::sessionBus().registerObject(path, object);
        m_sessions[path].object.reset(object);
    }

    void select(const QString& path, const QVariantMap& options)
    {
        auto found = m_sessions.find(path);
        // A missing option converts to 0, which Start takes as nothing to keep.
        if (found != m_sessions.end())
            found->second.persist = options.value(QStringLiteral("persist_mode")).toUInt();
    }

    // The node shared, 0 when the stream did not come up.
    uint start(const QString& path)
    {
        auto found = m_sessions.find(path);
        if (found == m_sessions.end())
            return 0;
        // The lock spans construction and waiting, which both ask for it. The main thread answers
        // no other D-Bus call until the node is known or the wait has failed.
        pw_thread_loop_lock(m_loop);
        found->second.source = std::make_unique<OutputSource>(m_core, m_loop, m_width, m_height);
        const uint node = found->second.source->waitForNode();
        pw_thread_loop_unlock(m_loop);
        return node;
    }

    uint persistOf(const QString& path) const
    {
        auto found = m_sessions.find(path);
        return found == m_sessions.end() ? 0 : found->second.persist;
    }

    QSize size() const { return QSize(m_width, m_height); }

    // Ends a session; the desktop's own ending tells the portal.
    void end(const QString& path, bool byDesktop)
    {
        auto found = m_sessions.find(path);
        if (found == m_sessions.end())
            return;
        // The stream has to go here, under the lock: left to the erase below, it would be
        // destroyed without it.
        if (found->second.source) {
            pw_thread_loop_lock(m_loop);
            found->second.source.reset();
            pw_thread_loop_unlock(m_loop);
        }
        if (byDesktop)
            QDBusConnection::sessionBus().send(QDBusMessage::createSignal(
                path, QStringLiteral("org.freedesktop.impl.portal.Session"), QStringLiteral("Closed")));
        QDBusConnection::sessionBus().unregisterObject(path);
        // Its Close may be what runs now.
        found->second.object.release()->deleteLater();
        // Has to come last. endAll passes a reference to the map's own key as the path, and
        // erasing the entry destroys that string.
        m_sessions.erase(found);
    }

    void endAll()
    {
        // Every call removes the entry it was given, so the loop ends. Starting from begin() each
        // time avoids holding an iterator that the erase has made invalid.
        while (!m_sessions.empty())
            end(m_sessions.begin()->first, true);
    }

private:
    struct Session {
        std::unique_ptr<QObject> object;
        // Null until start(), so a session can also end without ever having had a stream.
        std::unique_ptr<OutputSource> source;
        uint persist = 0;
    };

    int m_width;
    int m_height;
    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    std::map<QString, Session> m_sessions;
};

uint ScreenCastAdaptor::CreateSession(const QDBusObjectPath&, const QDBusObjectPath& session, const QString&,
                                      const QVariantMap&, QVariantMap& results)
{
    m_backend.open(session.path());
    results.insert(QStringLiteral("session_id"), session.path());
    return 0;
}

uint ScreenCastAdaptor::SelectSources(const QDBusObjectPath&, const QDBusObjectPath& session, const QString&,
                                      const QVariantMap& options, QVariantMap&)
{
    // Refuses any bit other than the first: 1 passes, while 3 leaves 2 after the mask and fails
    // although it includes the first bit. A missing option counts as 1.
    if (options.value(QStringLiteral("types"), 1u).toUInt() & ~1u)
        return 2;
    m_backend.select(session.path(), options);
    return 0;
}

uint ScreenCastAdaptor::Start(const QDBusObjectPath&, const QDBusObjectPath& session, const QString&,
                              const QString&, const QVariantMap&, QVariantMap& results)
{
    const uint node = m_backend.start(session.path());
    if (node == 0)
        return 2;
    const QSize size = m_backend.size();
    // The only output sits at the origin, and its size is the one the frames are made with.
    SharedStream stream{
        .node = node,
        .properties = {{QStringLiteral("position"), QVariant::fromValue(IntPair{0, 0})},
                       {QStringLiteral("size"), QVariant::fromValue(IntPair{size.width(), size.height()})},
                       {QStringLiteral("source_type"), 1u}}};
    results.insert(QStringLiteral("streams"), QVariant::fromValue(QList<SharedStream>{stream}));
    // Restore data is given only when keeping was asked for. SelectSources does not read any that
    // comes back: with a single output, a restored session ends up with the same choice.
    if (const uint persist = m_backend.persistOf(session.path()); persist != 0) {
        results.insert(QStringLiteral("persist_mode"), persist);
        results.insert(QStringLiteral("restore_data"),
                       QVariant::fromValue(RestoreData{.vendor = kVendor,
                                                       .version = 1,
                                                       .data = QDBusVariant(QStringLiteral("HEADLESS-1"))}));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
        return 2;
    // Without these registrations QtDBus could not marshal the types when Start puts them into its
    // results. The list needs one of its own.
    qDBusRegisterMetaType<SharedStream>();
    qDBusRegisterMetaType<QList<SharedStream>>();
    qDBusRegisterMetaType<RestoreData>();
    qDBusRegisterMetaType<IntPair>();
    Backend backend(arguments.at(1).toInt(), arguments.at(2).toInt());
    if (!backend.connected())
        return 3;

    QObject root;
    new ScreenCastAdaptor(&root, backend);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is registered before the name is claimed, so whoever sees the name appear also
    // finds the object.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &root) ||
        !bus.registerService(QStringLiteral("org.freedesktop.impl.portal.desktop.tessarytest")))
        return 4;

    std::signal(SIGUSR1, [](int) { closeAll = true; });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&backend] {
        // The exchange reads and clears in one step, so a signal arriving during endAll is kept
        // for the next round. Several signals within one 20 ms interval count as one.
        if (closeAll.exchange(false))
            backend.endAll();
    });
    poll.start(20);
    return application.exec();
}

#include "ScreenCastBackend.moc"
