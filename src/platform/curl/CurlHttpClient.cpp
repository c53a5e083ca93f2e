#include "platform/curl/CurlHttpClient.h"

#include <QUrl>
#include <curl/curl.h>
#include <exception>
#include <memory>
#include <mutex>

namespace tessary {
namespace {

struct Transfer {
    QByteArray body;
    qint64 received = 0;
    qint64 maxBytes = 0;
    bool tooLarge = false;
    const std::function<void(QByteArrayView)>* onBodyPiece = nullptr;
    std::exception_ptr pieceFailure;
};

size_t receive(char* data, size_t size, size_t count, void* context)
{
    auto* transfer = static_cast<Transfer*>(context);
    const qint64 length = qint64(size * count);
    if (transfer->received + length > transfer->maxBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->received += length;
    if (!*transfer->onBodyPiece) {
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

HttpErrorCode codeFor(CURLcode result)
{
    switch (result) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return HttpErrorCode::notHttps;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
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

using HeaderList = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

HeaderList headerList(const QList<std::pair<QByteArray, QByteArray>>& headers)
{
    HeaderList list(nullptr, curl_slist_free_all);
    for (const auto& [name, value] : headers) {
        // A line break would let a value smuggle in a header or request of its own.
        if (name.isEmpty() || name.contains(':') || !isOneLine(name) || !isOneLine(value))
            throw HttpError(HttpErrorCode::failed);
        const QByteArray line = name + ": " + value;
        curl_slist* longer = curl_slist_append(list.get(), line.constData());
        if (!longer)
            throw std::bad_alloc();
        list.release();
        list.reset(longer);
    }
    return list;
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
    const HeaderList headers = headerList(request.headers);
    if (stop.stop_requested())
        throw CancelledError();
    const std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle)
        throw HttpError(HttpErrorCode::failed);
    CURL* curl = handle.get();
    Transfer transfer{.body = {},
                      .received = 0,
                      .maxBytes = request.maxBytes,
                      .tooLarge = false,
                      .onBodyPiece = &request.onBodyPiece,
                      .pieceFailure = {}};
    const QByteArray address = request.url.toUtf8();
    const QByteArray caFile = m_options.caFile.toLocal8Bit();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    if (request.method == Method::post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(m_options.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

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

} // namespace tessary
