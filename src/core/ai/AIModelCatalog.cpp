/*
 * Asks a service which models it offers and turns its JSON replies into pairs of identifier and
 * display name. fetch drives the work: makeRequest builds a request, boundedFetch runs it, and
 * parsePage hands the reply to the reader for accounts or the one for API services. A cursor found
 * on one page goes into the next request; only the Anthropic format yields one, so other
 * connections finish after a single page. Models are returned only once the last page is read, so
 * a failure on the way leaves no partial list.
 */
#include "core/ai/AIModelCatalog.h"

#include "core/ai/AIConnectionError.h"
#include "core/ai/BoundedFetch.h"
#include "core/ai/ChatGPTAccountError.h"
#include "core/common/JsonFields.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

namespace tessary {

namespace {

[[noreturn]] void invalidCatalog()
{
    throw AIConnectionError(AIConnectionErrorCode::invalidModelCatalog);
}

// Every element an object; otherwise the page is no list.
QJsonArray listOfObjects(const QJsonObject& page, QStringView key)
{
    // A missing key reads as an undefined value, which is no array, so it fails like a wrong type.
    // An empty array passes and gives an empty list.
    const QJsonValue value = page.value(key);
    if (!value.isArray())
        invalidCatalog();
    QJsonArray array = value.toArray();
    if (!std::ranges::all_of(array, [](const QJsonValue& element) { return element.isObject(); }))
        invalidCatalog();
    return array;
}

// Trimming serves the test alone; the callers keep the identifier exactly as the service sent it,
// since it must be sent back unchanged.
bool isBlankText(const QString& text)
{
    return text.trimmed().isEmpty();
}

// A string display_name wins over name, and a value of another type is passed over. An empty
// display_name does not fall back to name: {"id": "m1", "display_name": "", "name": "One"} is
// shown as "m1".
QString modelName(const QJsonObject& element, const QString& id)
{
    QString name = id;
    if (element.value(u"display_name").isString())
        name = element.value(u"display_name").toString();
    else if (element.value(u"name").isString())
        name = element.value(u"name").toString();
    return name.isEmpty() ? id : name;
}

AIModelCatalog::Page apiPage(const QJsonObject& page, bool paged)
{
    AIModelCatalog::Page result;
    for (const QJsonValue& value : listOfObjects(page, u"data")) {
        const QJsonObject element = value.toObject();
        const QJsonValue id = element.value(u"id");
        if (!id.isString() || isBlankText(id.toString()))
            invalidCatalog();
        result.models.append(AIAvailableModel{id.toString(), modelName(element, id.toString())});
    }
    // Only the JSON boolean true announces another page; a missing has_more, a 1 or the text
    // "true" ends the list here.
    if (paged && page.value(u"has_more") == QJsonValue(true)) {
        const QJsonValue lastID = page.value(u"last_id");
        // A page that promises more must say where to go on and must have brought something
        // itself. Failing here keeps a cut-off list from passing as a complete one.
        if (!lastID.isString() || lastID.toString().isEmpty() || result.models.isEmpty())
            invalidCatalog();
        result.nextCursor = lastID.toString();
    }
    return result;
}

// Visibility is tested before anything else, so a hidden entry with a malformed slug does no harm,
// while a listed one fails the whole page. The service's order is kept.
AIModelCatalog::Page accountPage(const QJsonObject& page)
{
    AIModelCatalog::Page result;
    QSet<QString> ids;
    for (const QJsonValue& value : listOfObjects(page, u"models")) {
        const QJsonObject element = value.toObject();
        // Models the account may not pick are left out without a word.
        if (element.value(u"visibility") != QJsonValue(QStringLiteral("list")))
            continue;
        const QJsonValue slug = element.value(u"slug");
        const QJsonValue displayName = element.value(u"display_name");
        if (!slug.isString() || isBlankText(slug.toString()) || !displayName.isString() ||
            displayName.toString().isEmpty())
            invalidCatalog();
        // The first entry of a slug stays and later ones are dropped, unlike fetch, where a later
        // page's entry replaces an earlier one.
        if (ids.contains(slug.toString()))
            continue;
        ids.insert(slug.toString());
        result.models.append(AIAvailableModel{slug.toString(), displayName.toString()});
    }
    return result;
}

} // namespace

AIModelCatalog::AIModelCatalog(HttpClient& http, AIConnection connection, QString apiKey, bool allowRemote)
    : m_http(http)
    , m_connection(std::move(connection))
    , m_apiKey(std::move(apiKey))
    , m_allowRemote(allowRemote)
{}

HttpClient::Exchange AIModelCatalog::makeRequest(const std::optional<QString>& cursor) const
{
    // Comes before the token check, so a bad or disallowed address is reported ahead of a missing
    // sign-in.
    QString url = m_connection.modelsURL(m_allowRemote);
    if (m_connection.isAccountConnection() && m_apiKey.isEmpty())
        throw ChatGPTAccountError(ChatGPTAccountError::Code::signInRequired);
    const bool anthropic = m_connection.format == AIConnection::Format::anthropic;
    if (anthropic) {
        url += QStringLiteral("?limit=1000");
        // The cursor is text from the server, so it is percent-encoded to stay one query value:
        // "a&b" becomes after_id=a%26b instead of starting a new parameter.
        if (cursor)
            url += QStringLiteral("&after_id=") + QString::fromLatin1(QUrl::toPercentEncoding(*cursor));
    }
    HttpClient::Exchange exchange{
        .url = url,
        .method = HttpClient::Method::get,
        .headers = {{"Accept", "application/json"}},
        .timeout = std::chrono::seconds(30),
        .maxBytes = pageLimit,
        .loopback = m_connection.usesLoopbackHost(),
    };
    // Anthropic takes the key in a header of its own and gets it even when empty. For the others
    // an empty key means no Authorization header at all, which suits a local server that needs
    // none.
    if (anthropic) {
        exchange.headers.emplaceBack("x-api-key", m_apiKey.toUtf8());
        exchange.headers.emplaceBack("anthropic-version", "2023-06-01");
    } else if (!m_apiKey.isEmpty()) {
        exchange.headers.emplaceBack("Authorization", "Bearer " + m_apiKey.toUtf8());
    }
    return exchange;
}

AIModelCatalog::Page AIModelCatalog::parsePage(QByteArrayView bytes) const
{
    const std::optional<QJsonObject> page = JsonFields::objectOfText(bytes);
    if (!page)
        invalidCatalog();
    if (m_connection.isAccountConnection())
        return accountPage(*page);
    return apiPage(*page, m_connection.format == AIConnection::Format::anthropic);
}

QList<AIAvailableModel> AIModelCatalog::fetch(std::stop_token stop) const
{
    // Keyed by the id's UTF-8 bytes, whose order is the texts' code-point order.
    std::map<QByteArray, AIAvailableModel> merged;
    QSet<QString> seenCursors;
    int pagesWithCursor = 0;
    throwIfStopped(stop);
    HttpClient::Exchange request = makeRequest();
    for (;;) {
        QByteArray bytes;
        try {
            bytes = boundedFetch(m_http, request, stop);
        } catch (const AIConnectionError& error) {
            // For an account these two statuses mean that its token was not accepted, so the user
            // is asked to sign in again. Other failures, and the same statuses for an API key,
            // pass on unchanged.
            if (m_connection.isAccountConnection() && error.code() == AIConnectionErrorCode::http &&
                (error.status() == 401 || error.status() == 403))
                throw ChatGPTAccountError(ChatGPTAccountError::Code::signInRequired);
            throw;
        }
        Page page = parsePage(bytes);
        // An account's list is one page and leaves here, before the sorting and the count limit
        // below.
        if (m_connection.isAccountConnection())
            return page.models;
        for (AIAvailableModel& model : page.models) {
            // The key is made in a statement of its own because the model is moved from in the
            // next one.
            QByteArray key = model.id.toUtf8();
            merged.insert_or_assign(std::move(key), std::move(model));
        }
        // Counts distinct identifiers after each page: 10,000 pass, 10,001 fail.
        if (qsizetype(merged.size()) > maximumModels)
            throw AIConnectionError(AIConnectionErrorCode::oversized);
        if (!page.nextCursor) {
            QList<AIAvailableModel> models;
            models.reserve(qsizetype(merged.size()));
            for (auto& [id, model] : merged)
                models.append(std::move(model));
            return models;
        }
        // A server that repeats itself or never ends would otherwise be asked forever.
        if (seenCursors.contains(*page.nextCursor) || pagesWithCursor >= maximumPages - 1)
            invalidCatalog();
        seenCursors.insert(*page.nextCursor);
        ++pagesWithCursor;
        throwIfStopped(stop);
        request = makeRequest(page.nextCursor);
    }
}

} // namespace tessary
