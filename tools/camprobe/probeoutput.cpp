// SPDX-License-Identifier: Apache-2.0
#include "probeoutput.h"

#include <QJsonDocument>

#include <algorithm>
#include <cstdio>

namespace {
// The shared end of the print functions in this namespace and below it. The text goes out as UTF-8
// whatever the locale, and by byte count rather than as a C string, so a NUL inside it does not
// cut the line short.
void writeLine(FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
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

int fail(int exitCode, const QString &message)
{
    printError(message);
    return exitCode;
}

void printJson(const QJsonObject &object)
{
    // printLine adds a newline of its own; without trimmed() an empty line would follow the
    // object.
    printLine(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)).trimmed());
}

void printJson(const QJsonArray &array)
{
    printLine(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)).trimmed());
}

void printTable(const QVector<QStringList> &rows, const QString &indent)
{
    QVector<int> widths;
    for (const QStringList &row : rows) {
        // Rows may differ in length: the list grows to the longest one, and new columns start at
        // width 0.
        widths.resize(std::max(widths.size(), row.size()));
        for (int column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], int(row.at(column).size()));
    }
    for (const QStringList &row : rows) {
        QString line = indent;
        for (int column = 0; column < row.size(); ++column) {
            // Last in this row, not in the table, so a short row ends unpadded too. A cell "ab" in
            // a column of width 4 is filled to 6.
            const bool last = column == row.size() - 1;
            line += last ? row.at(column) : row.at(column).leftJustified(widths[column] + 2);
        }
        printLine(line);
    }
}
