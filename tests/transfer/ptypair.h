#pragma once

// A pseudo-terminal for the sender to talk to: the test holds the master side,
// the code under test opens the slave path like any serial port. The test keeps
// its own slave descriptor open so that the master never sees a hang-up while
// the port is closed and reopened.

#include <QString>

class PtyPair
{
public:
    PtyPair() = default;
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    // Opens the pair and puts the slave in raw mode; false when the system has no ptys.
    [[nodiscard]] bool open();

    // Closes the master, which the slave's user sees as a hang-up (a pulled cable).
    void hangUp();

    int master() const { return masterFd; }
    QString slavePath() const { return path; }

private:
    int masterFd = -1;
    int slaveFd = -1;
    QString path;
};
