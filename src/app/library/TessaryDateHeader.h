#pragma once

#include <QWidget>

class QLabel;

namespace tessary {

// The title above one day section of the grid.
class TessaryDateHeader final : public QWidget {
public:
    explicit TessaryDateHeader(QWidget* parent = nullptr);

    QLabel* label() const { return m_label; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_label;
};

} // namespace tessary
