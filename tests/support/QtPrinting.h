/*
 * GoogleTest finds these overloads by argument-dependent lookup when it prints a value, so each
 * has to stay in the namespace of the type it prints.
 */
#pragma once

#include "core/common/FilePath.h"
#include "core/common/UuidText.h"

#include <QString>
#include <QStringList>
#include <ostream>

// Readable failure messages for Qt strings in GoogleTest assertions.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '[';
    // The separator precedes every element but the first, so an empty list prints as [].
    for (qsizetype i = 0; i < list.size(); ++i)
        *out << (i ? ", " : "") << '"' << list[i].toStdString() << '"';
    *out << ']';
}
QT_END_NAMESPACE

namespace tessary {
inline void PrintTo(const UuidText& text, std::ostream* out)
{
    if (text)
        PrintTo(text.text(), out);
    else
        *out << "(absent)";
}
inline void PrintTo(const FilePath& path, std::ostream* out)
{
    PrintTo(path.toString(), out);
}
} // namespace tessary
