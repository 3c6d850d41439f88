/*
 * Writes single UTF-8 lines through one helper: results to stdout, the rest to stderr, where
 * errors and warnings carry the program's name and status lines do not.
 */
#include "probeoutput.h"

#include <cstdio>

namespace {
void writeLine(FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    // Without this, lines sent to a pipe or file would wait in the buffer.
    std::fflush(stream);
}
}  // namespace

void printLine(const QString &line)
{
    writeLine(stdout, line);
}

void printError(const QString &message)
{
    writeLine(stderr, QStringLiteral("camprobe: ") + message);
}

void printWarning(const QString &message)
{
    writeLine(stderr, QStringLiteral("camprobe: warning: ") + message);
}

void printStatus(const QString &message)
{
    writeLine(stderr, message);
}
