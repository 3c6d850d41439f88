// SPDX-License-Identifier: Apache-2.0
#include "driverlog.h"

#include "camerahost.h"

Q_LOGGING_CATEGORY(discoveryLog, kDiscoveryLogCategory)
Q_LOGGING_CATEGORY(watchLog, kWatchLogCategory)
Q_LOGGING_CATEGORY(lifecycleLog, kLifecycleLogCategory)
