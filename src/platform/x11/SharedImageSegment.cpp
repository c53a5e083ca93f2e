#include "platform/x11/SharedImageSegment.h"

#include <cstdlib>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace tessary {

SharedImageSegment::SharedImageSegment(xcb_connection_t* connection, std::size_t bytes)
    : m_connection(connection)
    , m_bytes(bytes)
{
    if (bytes == 0)
        return;
    m_id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (m_id < 0)
        return;
    m_address = ::shmat(m_id, nullptr, 0);
    if (m_address == reinterpret_cast<void*>(-1)) {
        m_address = nullptr;
        ::shmctl(m_id, IPC_RMID, nullptr);
        return;
    }
    m_segment = xcb_generate_id(connection);
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_shm_attach_checked(connection, m_segment, uint32_t(m_id), /*read_only=*/0));
    m_attached = error == nullptr;
    std::free(error);
    // Both sides are attached now (or the server refused); removal waits for the last detach.
    ::shmctl(m_id, IPC_RMID, nullptr);
}

SharedImageSegment::~SharedImageSegment()
{
    if (m_attached) {
        // Checked, so the server has let go before this side detaches.
        std::free(xcb_request_check(m_connection, xcb_shm_detach_checked(m_connection, m_segment)));
    }
    if (m_address != nullptr)
        ::shmdt(m_address);
}

} // namespace tessary
