// The half-open limit of the Direct-HTTP connections: connections wait here
// for a TCP connect slot, and each connect holds one until it has ended.
#pragma once

#include <deque>
#include <memory>

namespace tg {

class web_peer_connection;
class connect_queue;

// A TCP connect under way. Gives its place back when it is destroyed (the
// connect ended, or the connection went); an empty slot holds nothing.
// Move-only.
class half_open_slot
{
public:
    half_open_slot() = default;
    half_open_slot(half_open_slot&& o) noexcept : m_queue(o.m_queue) { o.m_queue = nullptr; }
    half_open_slot& operator=(half_open_slot&& o) noexcept;
    half_open_slot(half_open_slot const&) = delete;
    half_open_slot& operator=(half_open_slot const&) = delete;
    ~half_open_slot() { release(); }

    explicit operator bool() const { return m_queue != nullptr; }

private:
    friend class connect_queue;
    // Takes one of the queue's places.
    explicit half_open_slot(connect_queue& q);
    void release() noexcept;

    connect_queue* m_queue = nullptr;
};

// Threads: the component's lock held. Giving a slot back does not start the
// next connection: the caller pumps the queue once its own step is done, so
// no other connection's connect runs in the middle of it.
class connect_queue
{
public:
    // 0 or less: no limit.
    void set_limit(int n) { m_limit = n; }
    void push(std::weak_ptr<web_peer_connection> c) { m_waiting.push_back(std::move(c)); }
    // Hands a slot to each waiting connection, in order, while slots are
    // free; connections that ended meanwhile are dropped.
    void pump();
    void clear() { m_waiting.clear(); }

private:
    friend class half_open_slot;
    bool slot_free() const { return m_limit <= 0 || m_half_open < m_limit; }

    int m_limit = 0;
    int m_half_open = 0;
    std::deque<std::weak_ptr<web_peer_connection>> m_waiting;
};

} // namespace tg
