#pragma once

#include <cstddef>
#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace tessary {

// A System V shared memory segment that the X server writes one image into. Only this user may open
// it (mode 0600), and it is marked for removal as soon as the server has attached, so it disappears
// with the last detach even if the process dies; the destructor detaches both sides.
class SharedImageSegment {
public:
    // attached() is false when no segment could be made or the server could not attach it.
    SharedImageSegment(xcb_connection_t* connection, std::size_t bytes);
    ~SharedImageSegment();
    SharedImageSegment(const SharedImageSegment&) = delete;
    SharedImageSegment& operator=(const SharedImageSegment&) = delete;

    bool attached() const { return m_attached; }
    xcb_shm_seg_t segment() const { return m_segment; }
    const unsigned char* data() const { return static_cast<const unsigned char*>(m_address); }
    std::size_t size() const { return m_bytes; }
    // The system's identifier of the segment.
    int systemId() const { return m_id; }

private:
    xcb_connection_t* m_connection;
    std::size_t m_bytes;
    int m_id = -1;
    void* m_address = nullptr;
    xcb_shm_seg_t m_segment = 0;
    bool m_attached = false;
};

} // namespace tessary
