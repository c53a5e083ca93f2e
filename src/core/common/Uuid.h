#pragma once

#include <QString>
#include <QStringView>
#include <QUuid>

namespace tessary {

// Identifiers are UUIDs written in their canonical 36-character upper-case form.
class Uuid {
public:
    static QString newText();
    static QString text(const QUuid& uuid);
    // True only for the canonical upper-case 8-4-4-4-12 form.
    static bool isCanonicalText(QStringView text);
    // Accepts either case; answers a null QUuid for anything that is not a UUID.
    static QUuid parse(QStringView text);
};

} // namespace tessary
