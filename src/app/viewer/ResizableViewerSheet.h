#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>

namespace tessary {

// The window of a viewer: a sheet over its parent window that the user can resize freely down to
// 760 × 580 and without an upper limit, holding the content it is given.
class ResizableViewerSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr QSize minimumContentSize{760, 580};

    explicit ResizableViewerSheet(QWidget* parent = nullptr);

    // Takes ownership of content, replacing (and deleting) any content set before.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }
    // Asked before Esc or the window's own close dismisses the sheet; refusing keeps it open.
    void setDismissGuard(std::function<bool()> guard) { m_dismissGuard = std::move(guard); }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<bool()> m_dismissGuard;
    QPointer<QWidget> m_content;
};

} // namespace tessary
