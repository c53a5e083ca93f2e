#pragma once

#include <QString>
#include <functional>

namespace tessary {

class SqliteConnection;

// One named schema change. It is applied once, inside one transaction together with the record of
// its identifier, so it is applied entirely or not at all.
struct Migration {
    QString identifier;
    std::function<void(SqliteConnection&)> apply;
};

} // namespace tessary
