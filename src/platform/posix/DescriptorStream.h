#pragma once

#include "platform/ByteStream.h"

namespace tessary {

// A byte stream over an open file descriptor (standard input, a copy of standard output, a pipe), read and
// written with the bare system calls: no buffer of its own, interrupted calls retried. The descriptor stays
// open and owned by whoever opened it.
class DescriptorStream final : public ByteStream {
public:
    explicit DescriptorStream(int descriptor) noexcept
        : m_descriptor(descriptor)
    {}

    qsizetype readSome(char* buffer, qsizetype size) override;
    // One write call for the whole buffer; only a write the system cuts short (a signal on a full pipe) is
    // followed by another for the rest.
    void writeAll(QByteArrayView data) override;

private:
    int m_descriptor;
};

} // namespace tessary
