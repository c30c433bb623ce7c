#pragma once

// Whether anyone opened a terminal: the kernel tells every open of a file to
// an inotify watch on it, however short, through whatever link it was reached.

#include <QByteArray>
#include <QString>

#include <sys/inotify.h>
#include <unistd.h>

class OpenWatch
{
public:
    explicit OpenWatch(const QString &path)
        : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd >= 0)
            watch = ::inotify_add_watch(fd, path.toLocal8Bit().constData(), IN_OPEN);
    }
    ~OpenWatch()
    {
        if (fd >= 0)
            ::close(fd);
    }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    [[nodiscard]] bool isValid() const { return fd >= 0 && watch >= 0; }

    // The opens seen since the last call.
    int opens()
    {
        int seen = 0;
        alignas(inotify_event) char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
            for (char *at = buffer; at < buffer + got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                seen += (event->mask & IN_OPEN) ? 1 : 0;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return seen;
    }

private:
    int fd = -1;
    int watch = -1;
};
