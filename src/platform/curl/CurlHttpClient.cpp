#include "platform/curl/CurlHttpClient.h"

#include <QUrl>
#include <chrono>
#include <curl/curl.h>
#include <exception>
#include <memory>
#include <mutex>

namespace tessary {
namespace {

struct Transfer {
    QByteArray body{};
    qint64 received = 0;
    qint64 maxBytes = 0;
    bool tooLarge = false;
    const std::function<void(QByteArrayView)>* onBodyPiece = nullptr;
    std::exception_ptr pieceFailure{};

    // An exchange reads each reply's head itself: its status line, then its declared length.
    bool checksHead = false;
    long status = 0;
    qint64 declaredLength = -1;
    // A reply whose status ends the exchange at its head.
    bool endedAtHead = false;

    // The longest time without a byte going either way; zero for no such limit.
    std::chrono::steady_clock::duration idleLimit{};
    std::chrono::steady_clock::time_point lastProgress{};
    curl_off_t lastDownloaded = 0;
    curl_off_t lastUploaded = 0;
    bool idleTooLong = false;
};

// Called at least once a second while the transfer lasts (the wait of perform is at most that long).
int checkProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto* transfer = static_cast<Transfer*>(context);
    const auto now = std::chrono::steady_clock::now();
    if (downloaded != transfer->lastDownloaded || uploaded != transfer->lastUploaded) {
        transfer->lastDownloaded = downloaded;
        transfer->lastUploaded = uploaded;
        transfer->lastProgress = now;
        return 0;
    }
    if (now - transfer->lastProgress < transfer->idleLimit)
        return 0;
    transfer->idleTooLong = true;
    return 1;
}

size_t receive(char* data, size_t size, size_t count, void* context)
{
    auto* transfer = static_cast<Transfer*>(context);
    const qint64 length = qint64(size * count);
    if (transfer->received + length > transfer->maxBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->received += length;
    if (!transfer->onBodyPiece || !*transfer->onBodyPiece) {
        transfer->body.append(data, length);
        return size_t(length);
    }
    // Nothing may unwind through libcurl: the failure is kept and thrown once the transfer has ended.
    try {
        (*transfer->onBodyPiece)(QByteArrayView(data, length));
    } catch (...) {
        transfer->pieceFailure = std::current_exception();
        return 0;
    }
    return size_t(length);
}

// Sees each header line of each reply, informational ones included, before any of its body.
size_t receiveHeader(char* data, size_t size, size_t count, void* context)
{
    auto* transfer = static_cast<Transfer*>(context);
    const size_t length = size * count;
    const QByteArray line = QByteArray(data, qsizetype(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        transfer->status = line.split(' ').value(1).toLong();
        transfer->declaredLength = -1;
    } else if (line.toLower().startsWith("content-length:")) {
        bool number = false;
        const qint64 declared =
            line.mid(qsizetype(sizeof "content-length:") - 1).trimmed().toLongLong(&number);
        transfer->declaredLength = number ? declared : -1;
    } else if (line.isEmpty() && transfer->status >= 200) {
        // The end of the final reply's head: a "100 Continue" or another informational reply goes on.
        if (transfer->status > 299) {
            transfer->endedAtHead = true;
            return 0;
        }
        if (transfer->declaredLength > transfer->maxBytes) {
            transfer->tooLarge = true;
            return 0;
        }
    }
    return length;
}

HttpErrorCode codeFor(CURLcode result)
{
    switch (result) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return HttpErrorCode::notHttps;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpErrorCode::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return HttpErrorCode::unreachable;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
        return HttpErrorCode::untrusted;
    default:
        return HttpErrorCode::failed;
    }
}

bool isOneLine(const QByteArray& text)
{
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

using StringList = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

StringList stringList(const QList<QByteArray>& lines)
{
    StringList list(nullptr, curl_slist_free_all);
    for (const QByteArray& line : lines) {
        curl_slist* longer = curl_slist_append(list.get(), line.constData());
        if (!longer)
            throw std::bad_alloc();
        list.release();
        list.reset(longer);
    }
    return list;
}

StringList headerList(const QList<std::pair<QByteArray, QByteArray>>& headers)
{
    QList<QByteArray> lines;
    for (const auto& [name, value] : headers) {
        // A line break would let a value smuggle in a header or request of its own.
        if (name.isEmpty() || name.contains(':') || !isOneLine(name) || !isOneLine(value))
            throw HttpError(HttpErrorCode::failed);
        // libcurl takes "Name:" with nothing after it as removing that header; "Name;" sends it empty.
        lines.append(value.isEmpty() ? name + ';' : name + ": " + value);
    }
    return stringList(lines);
}

// Runs the transfer to its end, or until stop is requested; answers libcurl's result for it.
CURLcode perform(CURL* curl, const std::stop_token& stop)
{
    const std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> multi(curl_multi_init(), curl_multi_cleanup);
    if (!multi || curl_multi_add_handle(multi.get(), curl) != CURLM_OK)
        throw HttpError(HttpErrorCode::failed);
    CURLcode result = CURLE_OK;
    bool finished = false;
    {
        const std::stop_callback wake(stop, [&multi] { curl_multi_wakeup(multi.get()); });
        int running = 1;
        while (!stop.stop_requested()) {
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
                break;
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                    finished = true;
                }
            }
            if (finished || running == 0 || stop.stop_requested())
                break;
            if (curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK)
                break;
        }
    }
    curl_multi_remove_handle(multi.get(), curl);
    if (stop.stop_requested())
        throw CancelledError();
    if (!finished)
        throw HttpError(HttpErrorCode::failed);
    return result;
}

struct Call {
    QByteArray url;
    const char* protocols;
    HttpClient::Method method;
    const QByteArray* body;
    curl_slist* headers;
};

using Handle = std::unique_ptr<CURL, void (*)(CURL*)>;

// What every request shares: no redirect, no cookie engine, no .netrc, verified TLS, never a trace of the
// exchange (it would print keys), and the body and head read into transfer.
Handle easyHandle(const Call& call, const QByteArray& caFile, Transfer& transfer)
{
    Handle handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle)
        throw HttpError(HttpErrorCode::failed);
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, call.url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, call.protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, call.protocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NETRC, long(CURL_NETRC_IGNORED));
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    if (call.method == HttpClient::Method::post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(call.body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body->constData());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, call.headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (transfer.checksHead) {
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, receiveHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        // A proxy's answer to CONNECT is not the service's reply.
        curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    }
    return handle;
}

} // namespace

CurlHttpClient::CurlHttpClient(Options options)
    : m_options(std::move(options))
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpClient::Response CurlHttpClient::send(const Request& request, std::stop_token stop)
{
    if (QUrl(request.url).scheme() != QLatin1StringView("https"))
        throw HttpError(HttpErrorCode::notHttps);
    const StringList headers = headerList(request.headers);
    if (stop.stop_requested())
        throw CancelledError();
    Transfer transfer{.maxBytes = request.maxBytes, .onBodyPiece = &request.onBodyPiece};
    const Call call{.url = request.url.toUtf8(),
                    .protocols = "https",
                    .method = request.method,
                    .body = &request.body,
                    .headers = headers.get()};
    const Handle handle = easyHandle(call, m_options.caFile.toLocal8Bit(), transfer);
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(m_options.timeout.count()));

    const CURLcode result = perform(curl, stop);
    if (transfer.pieceFailure)
        std::rethrow_exception(transfer.pieceFailure);
    if (transfer.tooLarge)
        throw HttpError(HttpErrorCode::tooLarge);
    if (result != CURLE_OK)
        throw HttpError(codeFor(result));
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return Response{.status = status, .body = std::move(transfer.body)};
}

HttpClient::Response CurlHttpClient::exchange(const Exchange& exchange, std::stop_token stop)
{
    const QString scheme = QUrl(exchange.url).scheme();
    if (scheme != QLatin1StringView("https") && scheme != QLatin1StringView("http"))
        throw HttpError(HttpErrorCode::notHttps);
    const StringList headers = headerList(exchange.headers);
    const StringList connectTo = stringList([this] {
        QList<QByteArray> entries;
        for (const QString& entry : m_options.connectTo)
            entries.append(entry.toUtf8());
        return entries;
    }());
    if (stop.stop_requested())
        throw CancelledError();
    Transfer transfer{.maxBytes = exchange.maxBytes, .checksHead = true};
    const Call call{.url = exchange.url.toUtf8(),
                    .protocols = "http,https",
                    .method = exchange.method,
                    .body = &exchange.body,
                    .headers = headers.get()};
    const Handle handle = easyHandle(call, m_options.caFile.toLocal8Bit(), transfer);
    CURL* curl = handle.get();
    const std::chrono::seconds idle = exchange.timeout.value_or(m_options.exchangeIdle);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(m_options.exchangeWhole.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(idle.count()));
    // No byte either way for the idle time, whether waiting for the reply or amid its body. (libcurl's own
    // low-speed check averages over several seconds, so a byte now and then would keep it quiet.)
    transfer.idleLimit = idle;
    transfer.lastProgress = std::chrono::steady_clock::now();
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // Otherwise the environment's proxy settings apply, as libcurl reads them.
    if (exchange.loopback)
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (connectTo)
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo.get());

    const CURLcode result = perform(curl, stop);
    if (transfer.endedAtHead)
        return Response{.status = transfer.status, .body = {}};
    if (transfer.tooLarge)
        throw HttpError(HttpErrorCode::tooLarge);
    if (transfer.idleTooLong)
        throw HttpError(HttpErrorCode::timedOut);
    if (result != CURLE_OK)
        throw HttpError(codeFor(result));
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return Response{.status = status, .body = std::move(transfer.body)};
}

} // namespace tessary
