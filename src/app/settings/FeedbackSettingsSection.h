#pragma once

#include "app/settings/SettingsStyles.h"

#include <QUrl>
#include <optional>

class QLabel;
class QPushButton;

namespace tessary {

class FileManager;
struct UpdateBundle;

// The General page's "Help & feedback" section: the contact form, opened in the browser.
class FeedbackSettingsSection : public SettingsSection {
    Q_OBJECT

public:
    // The form opens through the desktop's opener; without one every opening fails and says so.
    explicit FeedbackSettingsSection(FileManager* opener, QWidget* parent = nullptr);
    // With the site, recipient and versions of another build.
    FeedbackSettingsSection(FileManager* opener, const UpdateBundle& bundle, QWidget* parent = nullptr);

    // The contact form's address for a kind ("bug" or "suggestion"); none when the site's address is not
    // an HTTPS one.
    static std::optional<QUrl> contactFormURL(const UpdateBundle& bundle, const QString& kind);

    bool openError() const { return m_openError; }
    void openContactForm(const QString& kind);

    QPushButton* bugButton() const { return m_bug; }
    QPushButton* suggestionButton() const { return m_suggestion; }
    QLabel* errorLine() const { return m_errorLine; }

private:
    void showState();

    FileManager* m_opener;
    const UpdateBundle& m_bundle;
    bool m_openError = false;
    QPushButton* m_bug;
    QPushButton* m_suggestion;
    QLabel* m_errorLine;
};

} // namespace tessary
