// SPDX-License-Identifier: Apache-2.0
// Ends the process with a message if it is not dismissed in time: a deadlock
// would otherwise hold the test until CTest kills it, saying nothing.
#ifndef HANGGUARD_H
#define HANGGUARD_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

class HangGuard
{
public:
    HangGuard(const char *what, int ms)
        : watcher([this, what, ms] {
              std::unique_lock<std::mutex> locker(mutex);
              if (!done.wait_for(locker, std::chrono::milliseconds(ms),
                                 [this] { return dismissed; })) {
                  std::fprintf(stderr, "%s did not return within %d ms: deadlocked\n", what, ms);
                  std::abort();
              }
          })
    {
    }
    ~HangGuard()
    {
        {
            std::lock_guard<std::mutex> locker(mutex);
            dismissed = true;
        }
        done.notify_one();
        watcher.join();
    }
    HangGuard(const HangGuard &) = delete;
    HangGuard &operator=(const HangGuard &) = delete;

private:
    std::mutex mutex;  // guards dismissed
    std::condition_variable done;
    bool dismissed = false;
    std::thread watcher;
};

#endif  // HANGGUARD_H
