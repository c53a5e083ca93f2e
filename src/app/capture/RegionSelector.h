#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QScreen;

namespace tessary {

class SelectionView;

// Asks the user for a rectangle of one screen through the region overlay. One selection at a time,
// answered exactly once; answers that belong to an earlier selection are ignored.
class RegionSelector : public QObject {
    Q_OBJECT

public:
    using Answer = std::function<void(std::optional<QRectF>)>;

    explicit RegionSelector(QObject* parent = nullptr);
    ~RegionSelector() override;

    // Covers screen with the overlay over frozen (the screen's image in device pixels) and answers the
    // rectangle in the screen's own points (origin bottom-left, y upwards), or nothing when the user
    // cancels or stop is requested. A selection still pending is answered with nothing first. answer is
    // called on the main thread, at once when stop was already requested.
    void select(QScreen* screen, bool isProtected, const QImage& frozen, std::stop_token stop, Answer answer);
    // Answers a pending selection with nothing and closes the overlay; nothing when none is pending.
    void cancel();
    // Answers the pending selection when id is its id; otherwise does nothing.
    void finish(std::optional<QRectF> answer, std::optional<QUuid> id);

    const std::optional<QUuid>& selectionID() const { return m_selectionID; }
    // The overlay while a selection is pending.
    SelectionView* panel() const;

private:
    QPointer<SelectionView> m_panel;
    Answer m_completion;
    std::optional<QUuid> m_selectionID;
    std::unique_ptr<std::stop_callback<std::function<void()>>> m_stopCallback;
};

} // namespace tessary
