/*
 * Checks that UrlComponents::parse splits a URI reference into parts without changing their
 * spelling, and that text() joins those parts back into the same string. An absent part is held
 * apart from an empty one, since a bare question mark or hash could not be restored otherwise.
 * Input that breaks the URI grammar must give no result at all, not a partly filled one.
 */
#include "core/ai/UrlComponents.h"

#include <gtest/gtest.h>

using namespace tessary;

namespace {

// Gives table rows a typed nullopt, so they read apart from QString(), which becomes a present but
// empty value.
std::optional<QString> absent()
{
    return std::nullopt;
}

} // namespace

TEST(UrlComponents, KeepsEachPartAsWritten)
{
    const auto url = UrlComponents::parse(u"HTTPS://Me:Pw@LocalHost:8080/V1/a%20b?Q=1#Top");

    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, QStringLiteral("HTTPS"));
    EXPECT_EQ(url->user, QStringLiteral("Me"));
    EXPECT_EQ(url->password, QStringLiteral("Pw"));
    EXPECT_EQ(url->host, QStringLiteral("LocalHost"));
    EXPECT_EQ(url->port, QStringLiteral("8080"));
    EXPECT_EQ(url->path, QStringLiteral("/V1/a%20b"));
    EXPECT_EQ(url->query, QStringLiteral("Q=1"));
    EXPECT_EQ(url->fragment, QStringLiteral("Top"));
    // The host field keeps LocalHost as written; the form meant for comparing is lowered
    // separately.
    EXPECT_EQ(url->comparableHost(), QStringLiteral("localhost"));
    EXPECT_EQ(url->text(), QStringLiteral("HTTPS://Me:Pw@LocalHost:8080/V1/a%20b?Q=1#Top"));
}

TEST(UrlComponents, TellsAnEmptyQueryOrFragmentFromNone)
{
    const struct {
        const char16_t* text;
        std::optional<QString> query;
        std::optional<QString> fragment;
    } cases[] = {
        {u"http://h/p", absent(), absent()},
        {u"http://h/p?", QString(), absent()},
        {u"http://h/p#", absent(), QString()},
        {u"http://h/p?#", QString(), QString()},
        {u"http://h/p?a?b/c:@", QStringLiteral("a?b/c:@"), absent()},
    };
    // The first question mark opens the query and later ones belong to it, so ?a?b/c:@ gives
    // a?b/c:@.
    for (const auto& item : cases) {
        SCOPED_TRACE(QString::fromUtf16(item.text).toStdString());
        const auto url = UrlComponents::parse(item.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->query, item.query);
        EXPECT_EQ(url->fragment, item.fragment);
        EXPECT_EQ(url->text(), QString::fromUtf16(item.text));
    }
}

TEST(UrlComponents, SplitsAuthoritiesAndReferencesWithoutOne)
{
    // The brackets stay in the host, and the colons inside them must not be taken for the start of
    // a port.
    const auto ipv6 = UrlComponents::parse(u"http://[::1]:11434/v1");
    ASSERT_TRUE(ipv6);
    EXPECT_EQ(ipv6->host, QStringLiteral("[::1]"));
    EXPECT_EQ(ipv6->port, QStringLiteral("11434"));

    const auto emptyUser = UrlComponents::parse(u"http://@host/");
    ASSERT_TRUE(emptyUser);
    EXPECT_EQ(emptyUser->user, QString());
    // No colon follows the empty user, so the password is absent rather than empty.
    EXPECT_FALSE(emptyUser->password);

    const auto emptyHost = UrlComponents::parse(u"https:///path");
    ASSERT_TRUE(emptyHost);
    EXPECT_EQ(emptyHost->host, QString());
    EXPECT_EQ(emptyHost->path, QStringLiteral("/path"));

    const auto mail = UrlComponents::parse(u"mailto:me@example.com");
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->scheme, QStringLiteral("mailto"));
    EXPECT_FALSE(mail->host);
    EXPECT_EQ(mail->path, QStringLiteral("me@example.com"));

    const auto relative = UrlComponents::parse(u"localhost/v1");
    ASSERT_TRUE(relative);
    // Without a scheme and a double slash, localhost is the first segment of a relative path, not
    // a host.
    EXPECT_FALSE(relative->scheme);
    EXPECT_FALSE(relative->host);

    const auto escaped = UrlComponents::parse(u"http://%6C%6FCALHOST/");
    ASSERT_TRUE(escaped);
    // Escapes are decoded before the case is lowered: %6C is l and %6F is o, which gives loCALHOST
    // and then localhost.
    EXPECT_EQ(escaped->comparableHost(), QStringLiteral("localhost"));
}

TEST(UrlComponents, RefusesWhatIsNotAUriReference)
{
    // Rows fail for different reasons: 99999 is above the highest port 65535, %4 lacks its second
    // hex digit, and a scheme may not begin with a digit.
    const char16_t* const cases[] = {
        u"http://exa mple.com/",    u"https://example.com/a b", u" https://example.com",
        u"https://b\u00FCcher.de/", u"https://example.com/%zz", u"https://example.com/%4",
        u"1http://example.com",     u"ht tp://example.com",     u"://example.com",
        u"http://host:80a/",        u"http://host:99999/",      u"http://[::1/",
        u"http://[zz::1]/",         u"http://a@b@c/",           u"http://host/\\path",
        u"http://ho<st/",           u"http://host/\"quoted\"",  u"http://host/p?{q}",
    };
    for (const char16_t* text : cases)
        EXPECT_FALSE(UrlComponents::parse(text)) << QString::fromUtf16(text).toStdString();
}
