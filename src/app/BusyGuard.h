#pragma once
// One action at a time across the whole program. Long actions wait in nested
// event loops that keep delivering interface calls; a second tool, undo, close or
// open arriving then would work on a scene the first one is still changing. Every
// entry point takes the guard first and refuses with a message when it is held.

#include <QString>

class BusyGuard
{
public:
    BusyGuard();
    // Holds the guard when it is free and stays silent when it is not: for the
    // panel refreshes, which also run inside actions, so that a close, open or
    // undo arriving while one waits in its own event loop is refused.
    enum Quiet { QuietWhenBusy };
    explicit BusyGuard(Quiet);
    ~BusyGuard();
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

    // False when another action already holds the guard; the refusal message has
    // been shown then and the caller must return without doing anything.
    bool acquired() const { return m_acquired; }
    explicit operator bool() const { return m_acquired; }

    static bool busy();
    static QString refusalText();

private:
    bool m_acquired = false;
};
