// SPDX-License-Identifier: Apache-2.0
#include "quietlibraries.h"

#include <QtGlobal>

#include <opencv2/core/utils/logger.hpp>

namespace {
// Fatal messages come here as well: qFatal() still ends the process, but its text is lost.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}
}  // namespace

void silenceLibraries()
{
    qInstallMessageHandler(dropMessage);
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
}
