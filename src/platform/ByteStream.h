#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace tessary {

// One end of a stream of bytes between processes, such as a pipe or a standard stream: a read takes what has
// arrived, a write hands the whole buffer over at once with nothing buffered in between. Failures throw
// SystemError carrying the system's error number.
class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Waits for input and puts up to size bytes of it into buffer; fewer when fewer have arrived, 0 only at
    // the end of the input.
    virtual qsizetype readSome(char* buffer, qsizetype size) = 0;
    // Writes all of data, given to the system as one buffer.
    virtual void writeAll(QByteArrayView data) = 0;
};

} // namespace tessary
