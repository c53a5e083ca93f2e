#pragma once

#include "platform/common/Error.h"

#include <QStringList>

namespace tessary {

// A deletion for good removed its records, but some of the files could not be removed; they stay queued
// and go at a later run. Each line names one file and why.
class FilesNotDeletedError : public Error {
public:
    explicit FilesNotDeletedError(QStringList lines);

    const QStringList& lines() const { return m_lines; }

private:
    QStringList m_lines;
};

} // namespace tessary
