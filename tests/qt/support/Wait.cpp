/*
 * Lets a test keep Qt's event loop running while it waits, and times short steps.
 */
#include "tests/qt/support/Wait.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace guitest
{

bool waitUntil(const std::function<bool()>& predicate, int timeout_ms, const std::string& what)
{
    const int limit_ms = std::max(timeout_ms, minimum_wait_ms);
    QElapsedTimer clock;
    clock.start();
    // The predicate is tested before the clock, so a condition that already holds succeeds even
    // after a slow qWait.
    while (!predicate())
    {
        if (clock.elapsed() > limit_ms)
        {
            ADD_FAILURE() << "Timed out after " << limit_ms << " ms waiting for " << what;
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

void runEventLoopOnce()
{
    // Objects whose deleteLater was called outside any event loop go when a loop runs.
    QEventLoop loop;
    // Queued before exec, so the loop ends by itself instead of blocking.
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
}

double medianOfFiveMs(const std::function<void()>& step)
{
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i)
    {
        QElapsedTimer timer;
        timer.start();
        step();
        ms.push_back(double(timer.nsecsElapsed()) * 1e-6);
    }
    std::sort(ms.begin(), ms.end());
    // Index 2 of five sorted values is the median, which one or two slow runs cannot drag upwards
    // on their own.
    return ms[2];
}

} // namespace guitest
