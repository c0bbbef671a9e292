/*
 * Counts connects under way through slots: making a slot raises the queue's count, and releasing
 * or destroying a slot lowers it.
 */
#include "engine/connect_queue.hpp"

#include "engine/web_peer_connection.hpp"

namespace tg {

half_open_slot::half_open_slot(connect_queue& q) : m_queue(&q)
{
    ++q.m_half_open;
}

half_open_slot& half_open_slot::operator=(half_open_slot&& o) noexcept
{
    if (this != &o) {
        // Gives back any place this slot already held before it takes over the other one.
        release();
        m_queue = o.m_queue;
        o.m_queue = nullptr;
    }
    return *this;
}

void half_open_slot::release() noexcept
{
    if (!m_queue)
        return;
    --m_queue->m_half_open;
    m_queue = nullptr;
}

void connect_queue::pump()
{
    while (!m_waiting.empty() && slot_free()) {
        auto c = m_waiting.front().lock();
        m_waiting.pop_front();
        // Expired, no longer queued, or disconnecting connections are skipped, so their turn
        // passes to the next waiting one.
        if (!c || !c->queued() || c->disconnecting())
            continue;
        c->connect(half_open_slot(*this));
    }
}

} // namespace tg
