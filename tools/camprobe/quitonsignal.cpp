// SPDX-License-Identifier: Apache-2.0
#include "quitonsignal.h"

#include "ownedhandles.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// One process-wide pair: [0] is written by the handler, [1] read by Qt.
UniqueFd signalSockets[2];

void onSignal(int number)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Nothing to do if the pipe is full: a quit is already pending.
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0].get(), &byte, 1);
    errno = savedErrno;
}

// SIGHUP too: a closed terminal or a dropped remote session must still close
// a clip with its index rather than kill the process mid-file.
const int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};
}  // namespace

QuitOnSignal::QuitOnSignal(QObject *parent) : QObject(parent)
{
    if (signalSockets[0].valid())
        return;  // another instance already owns the handlers
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
        return;
    signalSockets[0].reset(pair[0]);
    signalSockets[1].reset(pair[1]);
    notifier = new QSocketNotifier(signalSockets[1].get(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &QuitOnSignal::readSignal);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kQuitSignals)
        ::sigaction(number, &action, nullptr);
}

QuitOnSignal::~QuitOnSignal()
{
    if (!notifier)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : kQuitSignals)
        ::sigaction(number, &action, nullptr);
    delete notifier;
    notifier = nullptr;
    signalSockets[0].reset();
    signalSockets[1].reset();
}

void QuitOnSignal::readSignal()
{
    unsigned char byte = 0;
    int last = 0;
    while (::read(signalSockets[1].get(), &byte, 1) == 1)
        last = byte;
    if (last != 0)
        Q_EMIT interrupted(last);
}
