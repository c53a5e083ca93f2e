#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tessary {

// Tells the user that there is nothing to show here and why: a symbol, a title and a description,
// centred in the space it fills.
class ViewerPlaceholder : public QWidget {
    Q_OBJECT

public:
    ViewerPlaceholder(const QIcon& symbol, const QString& title, const QString& description,
                      QWidget* parent = nullptr);

    QString title() const;
    QString description() const;
    void setDescription(const QString& description);
    // Puts a control under the description, 14 points below it.
    void addControl(QWidget* control);

private:
    QVBoxLayout* m_stack;
    QLabel* m_title;
    QLabel* m_description;
};

} // namespace tessary
