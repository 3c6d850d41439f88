// SPDX-License-Identifier: Apache-2.0
// camprobe's two output channels: results on stdout, one line per error on
// stderr. Every line is flushed at once so that a pipe sees events as they
// happen.
#ifndef CAMPROBE_PROBEOUTPUT_H
#define CAMPROBE_PROBEOUTPUT_H

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

void printLine(const QString &line);
void printError(const QString &message);    // "camprobe: message"
void printWarning(const QString &message);  // "camprobe: warning: message"
void printStatus(const QString &message);   // a note on stderr, not an error
// Prints the error and answers the exit code, for `return fail(...)`.
int fail(int exitCode, const QString &message);
// Indented JSON on stdout, without the newline Qt ends it with.
void printJson(const QJsonObject &object);
void printJson(const QJsonArray &array);
// Rows of cells on stdout, each column two spaces wider than its widest
// cell; the last column is not padded.
void printTable(const QVector<QStringList> &rows, const QString &indent = QString());

#endif  // CAMPROBE_PROBEOUTPUT_H
