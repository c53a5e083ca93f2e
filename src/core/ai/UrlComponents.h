#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace tessary {

// A URL reference split into its parts by RFC 3986, each kept exactly as written: no letter case changes,
// no percent-decoding, and an empty query ("?") or fragment ("#") stays present. QUrl does not serve here: it
// lower-cases scheme and host and drops an empty query, both of which the connection rules tell apart.
struct UrlComponents {
    std::optional<QString> scheme;
    // The user information, split at its first ":"; "@host" has an empty user, "u:@host" an empty password.
    std::optional<QString> user;
    std::optional<QString> password;
    // Present whenever there is an authority ("//"), and then possibly empty. IPv6 keeps its brackets.
    std::optional<QString> host;
    // Digits only; present but empty for "host:".
    std::optional<QString> port;
    QString path;
    std::optional<QString> query;
    std::optional<QString> fragment;

    // Nothing when text is not a URI reference: a character outside the RFC's sets (a space, a non-ASCII
    // letter), a bad percent escape, a malformed scheme, IP literal or port.
    static std::optional<UrlComponents> parse(QStringView text);

    // The host with its percent escapes decoded and lower-cased, as names are compared; empty without host.
    QString comparableHost() const;

    // The parts joined again; parse(text()) gives the same parts back.
    QString text() const;

    friend bool operator==(const UrlComponents&, const UrlComponents&) = default;
};

} // namespace tessary
