/*
 * Splits a URI reference into parts and joins them again without altering a character. Parsing
 * cuts off the fragment, then the query, scheme and authority, and what remains is the path. That
 * order matters, because each cut removes text whose delimiters the next search would otherwise
 * find. Each part is checked against its permitted characters, and the first bad one abandons the
 * whole result. The character tests are plain ASCII ranges, so a non-ASCII letter fails in every
 * part.
 */
#include "core/ai/UrlComponents.h"

#include <QByteArray>

namespace tessary {
namespace {

bool isAlpha(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isHex(QChar c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool isUnreserved(QChar c)
{
    return isAlpha(c) || isDigit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~';
}

bool isSubDelimiter(QChar c)
{
    return QStringView(u"!$&'()*+,;=").contains(c);
}

// Whether every character of text is unreserved, a sub-delimiter, one of extra, or part of a "%XX" escape.
bool consistsOf(QStringView text, QStringView extra)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%') {
            // Both digits must lie inside the text before they are read: "%41" passes, while "%4"
            // at the end is refused.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
                return false;
            // Lands on the second hex digit; the loop's own increment then moves past the escape.
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelimiter(c) && !extra.contains(c)) {
            return false;
        }
    }
    return true;
}

bool isScheme(QStringView text)
{
    if (text.isEmpty() || !isAlpha(text[0]))
        return false;
    for (const QChar c : text)
        if (!isAlpha(c) && !isDigit(c) && c != u'+' && c != u'-' && c != u'.')
            return false;
    return true;
}

// The inside of "[...]": an IPv6 address, loosely (hex digits, ":" and a dotted tail), or an IPvFuture form.
bool isIpLiteral(QStringView inside)
{
    if (inside.isEmpty())
        return false;
    if (inside[0] == u'v' || inside[0] == u'V') {
        const qsizetype dot = inside.indexOf(u'.');
        // Refuses a missing dot (-1) and a missing version: in "v.x" the dot is at 1, in "v1.x" at
        // 2. Something must also follow the dot.
        if (dot < 2 || dot + 1 >= inside.size())
            return false;
        for (const QChar c : inside.mid(1, dot - 1))
            if (!isHex(c))
                return false;
        for (const QChar c : inside.mid(dot + 1))
            if (!isUnreserved(c) && !isSubDelimiter(c) && c != u':')
                return false;
        return true;
    }
    if (!inside.contains(u':'))
        return false;
    for (const QChar c : inside)
        if (!isHex(c) && c != u':' && c != u'.')
            return false;
    return true;
}

bool splitAuthority(QStringView authority, UrlComponents& parts)
{
    // The first "@" ends the user information. A second one falls into the host or port, whose
    // checks refuse it.
    const qsizetype at = authority.indexOf(u'@');
    if (at >= 0) {
        const QStringView userInfo = authority.left(at);
        if (!consistsOf(userInfo, u":"))
            return false;
        // Later colons belong to the password: "u:a:b" gives user "u" and password "a:b".
        const qsizetype colon = userInfo.indexOf(u':');
        parts.user = (colon >= 0 ? userInfo.left(colon) : userInfo).toString();
        if (colon >= 0)
            parts.password = userInfo.mid(colon + 1).toString();
        authority = authority.mid(at + 1);
    }
    qsizetype hostEnd = 0;
    // A bracketed host must be cut at "]", because its own colons would otherwise look like the
    // start of a port. For "[::1]:80" hostEnd is 5.
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0 || !isIpLiteral(authority.mid(1, close - 1)))
            return false;
        hostEnd = close + 1;
    } else {
        hostEnd = authority.indexOf(u':');
        if (hostEnd < 0)
            hostEnd = authority.size();
        if (!consistsOf(authority.left(hostEnd), u""))
            return false;
    }
    parts.host = authority.left(hostEnd).toString();
    const QStringView rest = authority.mid(hostEnd);
    if (rest.isEmpty())
        return true;
    // Only reachable with something else after a closing bracket, as in "[::1]x"; an unbracketed
    // host stops at a colon or at the end.
    if (rest[0] != u':')
        return false;
    const QStringView port = rest.mid(1);
    for (const QChar c : port)
        if (!isDigit(c))
            return false;
    // The length test comes first and keeps toInt within 99999, so it cannot overflow. 65535
    // passes and 65536 does not; an empty port is accepted.
    if (port.size() > 5 || (!port.isEmpty() && port.toInt() > 65535))
        return false;
    parts.port = port.toString();
    return true;
}

} // namespace

std::optional<UrlComponents> UrlComponents::parse(QStringView text)
{
    UrlComponents parts;
    // The generic split of RFC 3986, appendix B, then each part checked against its grammar.
    const qsizetype hash = text.indexOf(u'#');
    // Taken first because a fragment may itself hold "?", ":" and "/": "a#b?c" has the fragment
    // "b?c" and no query.
    if (hash >= 0) {
        if (!consistsOf(text.mid(hash + 1), u":@/?"))
            return std::nullopt;
        parts.fragment = text.mid(hash + 1).toString();
        text = text.left(hash);
    }
    const qsizetype question = text.indexOf(u'?');
    if (question >= 0) {
        if (!consistsOf(text.mid(question + 1), u":@/?"))
            return std::nullopt;
        parts.query = text.mid(question + 1).toString();
        text = text.left(question);
    }
    const qsizetype colon = text.indexOf(u':');
    const qsizetype slash = text.indexOf(u'/');
    // A colon after the first slash is ordinary path text: "a/b:c" has no scheme, while "b:c" has
    // the scheme "b".
    if (colon >= 0 && (slash < 0 || colon < slash)) {
        // A colon in the first segment can only end a scheme: a relative path may not have one there.
        if (!isScheme(text.left(colon)))
            return std::nullopt;
        parts.scheme = text.left(colon).toString();
        text = text.mid(colon + 1);
    }
    if (text.startsWith(u"//")) {
        text = text.mid(2);
        qsizetype authorityEnd = text.indexOf(u'/');
        if (authorityEnd < 0)
            authorityEnd = text.size();
        if (!splitAuthority(text.left(authorityEnd), parts))
            return std::nullopt;
        text = text.mid(authorityEnd);
    }
    if (!consistsOf(text, u":@/"))
        return std::nullopt;
    parts.path = text.toString();
    return parts;
}

QString UrlComponents::comparableHost() const
{
    if (!host)
        return {};
    // Decoding comes before lower-casing so that escaped capitals are folded too: "%41b.Example"
    // becomes "ab.example". A parsed host is pure ASCII, so toLatin1 loses nothing.
    return QString::fromUtf8(QByteArray::fromPercentEncoding(host->toLatin1())).toLower();
}

QString UrlComponents::text() const
{
    // Tests presence, not emptiness, so "a?" keeps its "?". User, password and port are written
    // only when there is a host, and a password only when there is a user.
    QString text;
    if (scheme)
        text += *scheme + u':';
    if (host) {
        text += u"//";
        if (user) {
            text += *user;
            if (password)
                text += u':' + *password;
            text += u'@';
        }
        text += *host;
        if (port)
            text += u':' + *port;
    }
    text += path;
    if (query)
        text += u'?' + *query;
    if (fragment)
        text += u'#' + *fragment;
    return text;
}

} // namespace tessary
