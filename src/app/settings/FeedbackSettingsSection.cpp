/*
 * Turns a button press into a web address and hands it to the desktop's opener. Both buttons meet
 * in openContactForm, which asks the static contactFormURL for the address and starts the opening.
 * A failure known at once and the opener's later answer both end in m_openError, and showState
 * copies that flag to the error line. The bundle supplies the site, the recipient and the
 * versions.
 */
#include "app/settings/FeedbackSettingsSection.h"

#include "core/update/UpdateBundle.h"
#include "platform/FileManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStringList>

namespace tessary {
namespace {

const QString kEllipsis = QStringLiteral("\u2026");

} // namespace

FeedbackSettingsSection::FeedbackSettingsSection(FileManager* opener, QWidget* parent)
    : FeedbackSettingsSection(opener, UpdateBundle::built(), parent)
{}

// m_bundle is a reference, so the bundle passed in must outlive the section: later clicks still
// read it.
FeedbackSettingsSection::FeedbackSettingsSection(FileManager* opener, const UpdateBundle& bundle,
                                                 QWidget* parent)
    : SettingsSection(QStringLiteral("Help & feedback"), parent)
    , m_opener(opener)
    , m_bundle(bundle)
{
    m_bug = new QPushButton(QStringLiteral("Report a bug or issue") + kEllipsis, this);
    m_bug->setObjectName(QStringLiteral("reportBug"));
    m_suggestion = new QPushButton(QStringLiteral("Send a suggestion") + kEllipsis, this);
    m_suggestion->setObjectName(QStringLiteral("sendSuggestion"));
    connect(m_bug, &QPushButton::clicked, this, [this] { openContactForm(QStringLiteral("bug")); });
    connect(m_suggestion, &QPushButton::clicked, this,
            [this] { openContactForm(QStringLiteral("suggestion")); });
    auto* buttons = settingsButtonRow();
    buttons->addWidget(m_bug);
    buttons->addWidget(m_suggestion);
    buttons->addStretch(1);
    addRow(buttons);
    addRow(settingsNote(QStringLiteral("Opens our contact form in your browser with the app version and a "
                                       "reporting template. Messages go to ") +
                            m_bundle.feedbackRecipient + QStringLiteral("."),
                        this));
    m_errorLine =
        settingsErrorLine(QStringLiteral("Could not open your browser. Visit ") +
                              QUrl(m_bundle.websiteBase).host() + QStringLiteral(" and choose Contact Us."),
                          this);
    m_errorLine->setObjectName(QStringLiteral("contactFormError"));
    addRow(m_errorLine);
    showState();
}

std::optional<QUrl> FeedbackSettingsSection::contactFormURL(const UpdateBundle& bundle, const QString& kind)
{
    // StrictMode refuses malformed input instead of repairing it. A valid address still needs the
    // https scheme and a host: "/help" parses but has neither, so it gives none.
    QUrl url(bundle.websiteBase, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1StringView("https") || url.host().isEmpty())
        return std::nullopt;
    // Values are encoded one by one, so "a&b" becomes "a%26b" and cannot start a second parameter.
    // An absent value is sent as "unknown".
    const auto component = [](const std::optional<QString>& value) {
        return QString::fromLatin1(QUrl::toPercentEncoding(value.value_or(QStringLiteral("unknown"))));
    };
    url.setQuery(QStringList{QStringLiteral("feedback=") + component(kind),
                             QStringLiteral("version=") + component(bundle.shortVersion),
                             QStringLiteral("build=") + component(bundle.buildVersion)}
                     .join(QLatin1Char('&')),
                 QUrl::TolerantMode);
    url.setFragment(QStringLiteral("contact"));
    if (!url.isValid())
        return std::nullopt;
    return url;
}

void FeedbackSettingsSection::openContactForm(const QString& kind)
{
    const std::optional<QUrl> url = contactFormURL(m_bundle, kind);
    if (!url || !m_opener) {
        m_openError = true;
        showState();
        return;
    }
    // The browser's answer comes later; until then the line shows the last opening's outcome.
    m_opener->open(*url, [self = QPointer(this)](bool opened) {
        // The section may be destroyed before the answer arrives; the QPointer is then null and
        // the answer is dropped.
        if (!self)
            return;
        self->m_openError = !opened;
        self->showState();
    });
}

void FeedbackSettingsSection::showState()
{
    m_errorLine->setVisible(m_openError);
}

} // namespace tessary
