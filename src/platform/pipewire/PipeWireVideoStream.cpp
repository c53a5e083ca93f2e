/*
 * Negotiates raw 32-bit video with a PipeWire node and passes the newest waiting frame to a
 * handler as an image laid over the mapped buffer. The constructor builds loop, context, core and
 * stream on the caller's thread; from then on the callbacks in the two event tables run on the
 * loop's thread and reach State through their data pointer. A format has to arrive before frames
 * count, because process relies on what takeFormat stored. The loop's lock guards the PipeWire
 * objects while the caller's thread works on them, and tearDown serves both the destructor and a
 * failed construction.
 */
#include "platform/pipewire/PipeWireVideoStream.h"

#include "platform/common/Error.h"

#include <pipewire/pipewire.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace tessary {

namespace {

using Nanoseconds = std::chrono::nanoseconds;

// Has a case for each of the four formats the constructor offers. A format offered there without a
// case here would come out as Format_Invalid, and handOn would then drop its frames.
QImage::Format imageFormat(spa_video_format format)
{
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
        // Blue, green, red, then a byte nobody reads: RGB32 on a little-endian machine, as X11 frames are.
        return QImage::Format_RGB32;
    // RGBX8888 is defined by the order of bytes in memory, so it holds on any machine. The alpha
    // of RGBA is ignored like the padding byte.
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
        return QImage::Format_RGBX8888;
    default:
        return QImage::Format_Invalid;
    }
}

void initialisePipeWire()
{
    // Several streams may be built, possibly on different threads; call_once lets one of them
    // initialise the library while the others wait for it.
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

} // namespace

// PipeWire keeps this object's address as callback data and links the two hooks into its own
// lists, so a State must stay where it is while listeners are attached.
struct PipeWireVideoStream::State {
    Settings settings;
    FrameHandler onFrame;
    EndHandler onEnd;

    // Null until created, which lets tearDown run after a failure at any step of the construction
    // and free just what exists.
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook coreListener{};
    spa_hook streamListener{};

    // Set on the loop's thread only.
    spa_video_info_raw format{};
    QImage::Format pixels = QImage::Format_Invalid;
    bool ended = false;
    std::optional<Nanoseconds> lastFrame;

    // Reports the first reason only. A failing remote can raise a core error and then an
    // unconnected stream; the second call finds the flag set and returns. The flag also makes
    // handOn drop later frames.
    void end(const QString& detail)
    {
        if (ended)
            return;
        ended = true;
        if (onEnd)
            onEnd(detail);
    }

    // Stops the loop's thread and frees everything; no handler runs afterwards.
    void tearDown()
    {
        if (loop != nullptr) {
            // The lock keeps callbacks out while their objects go. Disconnecting turns the stream
            // unconnected, which would look like a failure to onEnd, so the flag is set and the
            // listener removed before that.
            pw_thread_loop_lock(loop);
            ended = true;
            if (stream != nullptr) {
                spa_hook_remove(&streamListener);
                pw_stream_disconnect(stream);
                pw_stream_destroy(stream);
                stream = nullptr;
            }
            if (core != nullptr) {
                spa_hook_remove(&coreListener);
                pw_core_disconnect(core);
                core = nullptr;
            }
            pw_thread_loop_unlock(loop);
            // Stopping joins the loop's thread, so the lock must be released first or that thread
            // could never finish. For the same reason a handler must not destroy its own stream: a
            // thread cannot join itself.
            pw_thread_loop_stop(loop);
        }
        // The context runs on the loop, so it is destroyed before it.
        if (context != nullptr) {
            pw_context_destroy(context);
            context = nullptr;
        }
        if (loop != nullptr) {
            pw_thread_loop_destroy(loop);
            loop = nullptr;
        }
    }

    // The part of a width × height frame handed on.
    QRect cropIn(int width, int height) const
    {
        const QRect whole(0, 0, width, height);
        if (!settings.crop)
            return whole;
        QRectF logical(*settings.crop);
        // Scales from logical units to pixels. With a logical size of 1280×720 and frames of
        // 1920×1080 both factors are 1.5, and a crop at (100, 50) of 200×100 becomes (150, 75) of
        // 300×150.
        if (!settings.logicalSize.isEmpty() && settings.logicalSize != QSize(width, height)) {
            const qreal sx = qreal(width) / settings.logicalSize.width();
            const qreal sy = qreal(height) / settings.logicalSize.height();
            logical = QRectF(logical.x() * sx, logical.y() * sy, logical.width() * sx, logical.height() * sy);
        }
        // Rounds outwards, so a pixel the crop covers in part is kept: x 10.5 with width 4.5
        // becomes x 10 with width 5. The intersection keeps the result inside the frame, which the
        // pointer arithmetic in handOn depends on.
        const QRect part = logical.toAlignedRect() & whole;
        return part.width() >= 2 && part.height() >= 2 ? part : whole;
    }

    // Runs when the producer settles or changes the format, and answers with the buffers wanted
    // for it. A null parameter or one that is not raw video leaves the earlier format in place.
    void takeFormat(const spa_pod* param)
    {
        uint32_t mediaType = 0;
        uint32_t mediaSubtype = 0;
        if (param == nullptr || spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
            mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
            return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0)
            return;
        format = info;
        pixels = imageFormat(info.format);

        // Shared memory only: a frame in the compositor's video memory would need a graphics context to
        // read, and the copy from shared memory is what the encoder's conversion reads anyway.
        std::uint8_t storage[1024];
        // The finished parameters point into storage, so it has to live until the update call
        // below.
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_pod* params[2];
        // Four buffers are preferred and two to eight accepted. One block per buffer is what
        // allows handOn to read the first data entry alone.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        // Asks for the header metadata, which carries the corrupted flag that handOn looks at.
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        pw_stream_update_params(stream, params, 2);
    }

    void process()
    {
        // Only the newest frame is of use; older ones waiting go straight back.
        pw_buffer* newest = nullptr;
        // With three buffers waiting, the first two are returned and the third is kept. Each
        // dequeued buffer has to be queued again, or the producer runs out of them.
        while (pw_buffer* next = pw_stream_dequeue_buffer(stream)) {
            if (newest != nullptr)
                pw_stream_queue_buffer(stream, newest);
            newest = next;
        }
        if (newest == nullptr)
            return;
        handOn(newest->buffer);
        // Given back only after the handler has returned, since the producer may then overwrite
        // the pixels the image points at. Doing it here also covers the early returns in handOn.
        pw_stream_queue_buffer(stream, newest);
    }

    void handOn(const spa_buffer* buffer)
    {
        if (ended || pixels == QImage::Format_Invalid || buffer->n_datas < 1)
            return;
        // Null when the producer attached no header; the frame is then judged by its chunk alone.
        const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
        if (header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0)
            return;
        const spa_data& data = buffer->datas[0];
        if (data.data == nullptr || data.chunk == nullptr || data.chunk->size == 0 ||
            (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0)
            return;
        const int width = int(format.size.width);
        const int height = int(format.size.height);
        // Without a positive stride the rows are taken as packed, four bytes a pixel: 7680 bytes
        // for a width of 1920.
        const qsizetype stride = data.chunk->stride > 0 ? data.chunk->stride : qsizetype(width) * 4;
        // The offset wraps within the block. The maximum avoids a division by zero; a block of
        // size 0 then fails the range check below.
        const std::size_t offset = data.chunk->offset % std::max<std::uint32_t>(data.maxsize, 1);
        // The whole frame must fit the mapped block before any pointer is formed. At 1920×1080
        // with a stride of 7680 that takes 8,294,400 bytes after the offset.
        if (width < 1 || height < 1 || stride < qsizetype(width) * 4 ||
            offset + std::size_t(stride) * std::size_t(height) > data.maxsize)
            return;

        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        // A producer faster than asked is thinned out; half an interval keeps a steady producer's jitter.
        if (lastFrame && now - *lastFrame < settings.minimumFrameInterval / 2)
            return;
        // Only a frame that is handed on moves this mark. At the default interval a frame 10 ms
        // after it is dropped and one 20 ms after it passes.
        lastFrame = now;

        const QRect part = cropIn(width, height);
        // Cropping copies nothing: the start moves and the stride stays that of the full frame. A
        // part at (150, 75) with a stride of 7680 starts 75 × 7680 + 150 × 4 = 576,600 bytes in.
        const uchar* first = static_cast<const uchar*>(data.data) + offset + qsizetype(part.y()) * stride +
                             qsizetype(part.x()) * 4;
        const QImage frame(first, part.width(), part.height(), stride, pixels);
        onFrame(frame, now);
    }
};

namespace {

PipeWireVideoStream::State* stateOf(void* data)
{
    return static_cast<PipeWireVideoStream::State*>(data);
}

// The listener keeps a pointer to this table, so it has static lifetime. The lambdas capture
// nothing, which lets them convert to the C function pointers, and entries left null are not
// called.
const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = [](void* data, std::uint32_t id, int, int result, const char* message) {
        // The remote itself failed (the portal closed it): no more frames will come.
        if (id == PW_ID_CORE)
            stateOf(data)->end(QStringLiteral("PipeWire: %1 (%2)")
                                   .arg(QString::fromUtf8(message ? message : ""))
                                   .arg(result));
    };
    return events;
}();

// Paused and streaming states need no action here; only an error or a lost connection ends the
// stream.
const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
        if (state == PW_STREAM_STATE_ERROR)
            stateOf(data)->end(QString::fromUtf8(error ? error : "stream error"));
        else if (state == PW_STREAM_STATE_UNCONNECTED)
            stateOf(data)->end(QStringLiteral("stream unconnected"));
    };
    events.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
        if (id == SPA_PARAM_Format)
            stateOf(data)->takeFormat(param);
    };
    events.process = [](void* data) { stateOf(data)->process(); };
    return events;
}();

} // namespace

PipeWireVideoStream::PipeWireVideoStream(const Settings& settings, FrameHandler onFrame, EndHandler onEnd)
    : m_state(std::make_unique<State>())
{
    State& state = *m_state;
    state.settings = settings;
    state.onFrame = std::move(onFrame);
    state.onEnd = std::move(onEnd);
    // Held in a local so that fail closes the descriptor only while it is still ours; the copy in
    // State is cleared and never refers to it.
    int remote = settings.remote;
    state.settings.remote = -1;
    // Call this with the loop unlocked, as tearDown joins the thread. The destructor does not run
    // when a constructor throws, so the cleanup has to happen here.
    const auto fail = [&](const char* what) {
        if (remote >= 0)
            ::close(remote);
        state.tearDown();
        throw Error(QStringLiteral("Could not start recording the screen (%1).").arg(QLatin1String(what)));
    };

    initialisePipeWire();
    state.loop = pw_thread_loop_new("tessary-screen", nullptr);
    if (state.loop == nullptr)
        fail("no PipeWire loop");
    state.context = pw_context_new(pw_thread_loop_get_loop(state.loop), nullptr, 0);
    if (state.context == nullptr)
        fail("no PipeWire context");
    if (pw_thread_loop_start(state.loop) < 0)
        fail("no PipeWire thread");

    // The thread is already running, so callbacks could otherwise arrive before the pointers and
    // listeners they need are in place.
    pw_thread_loop_lock(state.loop);
    // From here the core owns the descriptor, whether or not it connects.
    state.core = pw_context_connect_fd(state.context, remote, nullptr, 0);
    // Cleared before the null check, or fail would close the descriptor a second time.
    remote = -1;
    if (state.core == nullptr) {
        pw_thread_loop_unlock(state.loop);
        fail("PipeWire refused the remote");
    }
    pw_core_add_listener(state.core, &state.coreListener, &kCoreEvents, &state);
    state.stream = pw_stream_new(state.core, "Tessary screen recording",
                                 pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                   "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (state.stream == nullptr) {
        pw_thread_loop_unlock(state.loop);
        fail("no PipeWire stream");
    }
    pw_stream_add_listener(state.stream, &state.streamListener, &kStreamEvents, &state);

    spa_rectangle defaultSize{1920, 1080};
    spa_rectangle minimumSize{1, 1};
    spa_rectangle maximumSize{16384, 16384};
    // A rate of 0/1 means variable, as a screen yields frames when it changes; the limit is
    // negotiated through the maximum rate instead.
    spa_fraction anyRate{0, 1};
    spa_fraction defaultRate{30, 1};
    spa_fraction minimumRate{1, 1};
    spa_fraction maximumRate{30, 1};
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[1];
    // The first value of the enumeration is the default and the rest are the choices, so BGRx
    // appears twice and four formats make a count of 5.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minimumSize, &maximumSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&anyRate), SPA_FORMAT_VIDEO_maxFramerate,
        SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minimumRate, &maximumRate)));
    // Mapped buffers give handOn its data pointer, and without reconnecting the stream ends when
    // its node goes instead of moving to another. Success here only means the request was made;
    // later failures arrive through onEnd.
    const int connected = pw_stream_connect(state.stream, PW_DIRECTION_INPUT, settings.node,
                                            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                                         PW_STREAM_FLAG_MAP_BUFFERS |
                                                                         PW_STREAM_FLAG_DONT_RECONNECT),
                                            params, 1);
    pw_thread_loop_unlock(state.loop);
    if (connected < 0)
        fail("PipeWire refused the stream");
}

PipeWireVideoStream::~PipeWireVideoStream()
{
    if (m_state)
        m_state->tearDown();
}

} // namespace tessary
