#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace tessary {

// One section of an inspector: a divider, then the optional title above the content, padded the same
// with or without a title.
class InspectorSection : public QWidget {
    Q_OBJECT

public:
    InspectorSection(std::optional<QString> title, QWidget* content, QWidget* parent = nullptr);

    // Nothing for a section without a heading.
    QLabel* titleLabel() const { return m_title; }
    QWidget* content() const { return m_content; }

private:
    QLabel* m_title = nullptr;
    QWidget* m_content;
};

} // namespace tessary
