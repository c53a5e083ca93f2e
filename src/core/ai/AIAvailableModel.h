#pragma once

#include <QString>

namespace tessary {

// One model a service lists: the identifier sent in requests and the name shown for it.
struct AIAvailableModel {
    QString id;
    QString name;

    friend bool operator==(const AIAvailableModel&, const AIAvailableModel&) = default;
};

} // namespace tessary
