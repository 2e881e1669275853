/*
 * Checks that the running application object, which must be a VestraApplication, keeps the path of
 * a file-open event, announces it by signal, and treats other events as usual. The tests send
 * events straight to qApp and look at the stored path, a signal spy and a filter's record. The
 * stored path stays on that shared object from one test to the next.
 */
#include "qt/shell/VestraApplication.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileOpenEvent>
#include <QSignalSpy>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

namespace
{

// Counts the file-open events the application receives, as any other application filter would.
class FileOpenCounter : public QObject
{
public:
    // Passes the event on by returning the base class's false, so recording does not change what
    // the application does with it.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == qApp && event->type() == QEvent::FileOpen)
            files.append(static_cast<QFileOpenEvent*>(event)->file());
        return QObject::eventFilter(watched, event);
    }

    QStringList files;
};

void sendFileOpen(const QString& path)
{
    QFileOpenEvent event(path);
    QCoreApplication::sendEvent(qApp, &event);
}

} // namespace

TEST(VestraApplicationTest, ItsMetaObjectHasTheOneSignal)
{
    const QMetaObject& meta = VestraApplication::staticMetaObject;
    EXPECT_STREQ("VestraApplication", meta.className());
    ASSERT_EQ(1, meta.methodCount() - meta.methodOffset());
    const QMetaMethod signal = meta.method(meta.methodOffset());
    EXPECT_EQ(QMetaMethod::Signal, signal.methodType());
    EXPECT_EQ("openFileOSX(QString)", signal.methodSignature().toStdString());
    EXPECT_EQ(0, meta.propertyCount() - meta.propertyOffset());
}

TEST(VestraApplicationTest, FileOpenEventsAreKeptAndAnnounced)
{
    auto* app = qobject_cast<VestraApplication*>(qApp);
    ASSERT_NE(nullptr, app);
    // Holds only while nothing in the process has yet sent a file-open event.
    EXPECT_TRUE(app->getFileToOpen().isNull());
    FileOpenCounter counter;
    app->installEventFilter(&counter);

    // Before anything is connected the path is only kept, and a later connection gets nothing.
    sendFileOpen("/scenes/first scene.vrs");
    EXPECT_EQ("/scenes/first scene.vrs", app->getFileToOpen().toStdString());
    QSignalSpy spy(app, &VestraApplication::openFileOSX);
    // Gives a delivery that was queued, not made at once, its chance to show up in the spy.
    QCoreApplication::processEvents();
    EXPECT_EQ(0, spy.count());

    sendFileOpen("/scenes/second.vrs");
    sendFileOpen("/scènes/third.vrq");
    ASSERT_EQ(2, spy.count());
    EXPECT_EQ("/scenes/second.vrs", spy[0][0].toString().toStdString());
    EXPECT_EQ("/scènes/third.vrq", spy[1][0].toString().toStdString());
    EXPECT_EQ("/scènes/third.vrq", app->getFileToOpen().toStdString());
    // The application's filters still see every event.
    EXPECT_EQ(QStringList({"/scenes/first scene.vrs", "/scenes/second.vrs", "/scènes/third.vrq"}),
              counter.files);
    app->removeEventFilter(&counter);
}

TEST(VestraApplicationTest, OtherEventsAreHandledAsByQApplication)
{
    auto* app = qobject_cast<VestraApplication*>(qApp);
    ASSERT_NE(nullptr, app);
    QSignalSpy spy(app, &VestraApplication::openFileOSX);
    // An earlier test may have left a path, so the check is for no change, not for null.
    const QString before = app->getFileToOpen();
    // Posted events and timers on the application object reach it as usual.
    bool timer_fired = false;
    // A zero timer fires when events are processed, so processEvents must run before the flag is
    // read.
    QTimer::singleShot(0, app, [&] { timer_fired = true; });
    QEvent update(QEvent::LanguageChange);
    QCoreApplication::sendEvent(app, &update);
    QCoreApplication::processEvents();
    EXPECT_TRUE(timer_fired);
    EXPECT_EQ(0, spy.count());
    EXPECT_EQ(before, app->getFileToOpen());
}
