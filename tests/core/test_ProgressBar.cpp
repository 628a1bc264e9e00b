// The progress and message facade: emitted arguments and defaults, the paint
// pause at progress 0, and event processing during each call.

#include "core/ProgressBar.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <functional>

class TestProgressBar : public QObject
{
    Q_OBJECT

private slots:
    void progressZeroPausesForPainting()
    {
        ProgressBar bar;
        QSignalSpy spy(&bar, SIGNAL(show(QString, float, QString, QString, bool)));
        bool timerRan = false;
        // A timer due well inside the pause runs while the call is still waiting.
        QTimer::singleShot(150, this, [&timerRan]() { timerRan = true; });
        QElapsedTimer clock;
        clock.start();
        bar.showProgressBar(QStringLiteral("Loading"), 0.f);
        QVERIFY(clock.elapsed() >= 300); // a coarse timer may fire up to 5% early
        QVERIFY(timerRan);
        QCOMPARE(spy.count(), 1);
        const QList<QVariant> args = spy.takeFirst();
        QCOMPARE(args.at(0).toString(), QStringLiteral("Loading"));
        QCOMPARE(args.at(1).toFloat(), 0.f);
        QCOMPARE(args.at(2).toString(), QString());
        QCOMPARE(args.at(3).toString(), QString());
        QCOMPARE(args.at(4).toBool(), false);
    }

    void otherProgressReturnsAtOnce()
    {
        ProgressBar bar;
        QSignalSpy spy(&bar, SIGNAL(show(QString, float, QString, QString, bool)));
        bool timerRan = false;
        QTimer::singleShot(300, this, [&timerRan]() { timerRan = true; });
        bar.showProgressBar(QStringLiteral("Step"), 0.1f, QStringLiteral("10.00%"), QStringLiteral("x();"), true);
        QVERIFY(!timerRan);
        QCOMPARE(spy.count(), 1);
        const QList<QVariant> args = spy.takeFirst();
        QCOMPARE(args.at(1).toFloat(), 0.1f);
        QCOMPARE(args.at(2).toString(), QStringLiteral("10.00%"));
        QCOMPARE(args.at(3).toString(), QStringLiteral("x();"));
        QCOMPARE(args.at(4).toBool(), true);
        QTRY_VERIFY(timerRan); // let it fire before the test ends
    }

    void messageDefaults()
    {
        ProgressBar bar;
        QSignalSpy spy(&bar, SIGNAL(messageShow(QString, int, QString, QString, QString, QString)));
        bar.showMessage(QStringLiteral("failed"), 3);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("failed"));
        QCOMPARE(spy.at(0).at(1).toInt(), 3);
        for (int i = 2; i < 6; ++i)
            QCOMPARE(spy.at(0).at(i).toString(), QString());

        // The interface calls the shortened forms by argument count.
        QVERIFY(QMetaObject::invokeMethod(&bar, "showMessage", Q_ARG(QString, QStringLiteral("done")),
                                          Q_ARG(int, 1), Q_ARG(QString, QStringLiteral("OK"))));
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(2).toString(), QStringLiteral("OK"));
        QCOMPARE(spy.at(1).at(3).toString(), QString());
        QVERIFY(QMetaObject::invokeMethod(&bar, "showProgressBar", Q_ARG(QString, QStringLiteral("T")),
                                          Q_ARG(float, 0.5f), Q_ARG(QString, QStringLiteral("50.00%"))));
    }

    void signalsAreSingleWithShortenedForms()
    {
        ProgressBar bar;
        // One C++ signal each, so the member-pointer form needs no overload pick.
        QSignalSpy show(&bar, &ProgressBar::show);
        QSignalSpy message(&bar, &ProgressBar::messageShow);
        // The shortened meta-methods fire with the full emission.
        QSignalSpy showShort(&bar, SIGNAL(show(QString, float)));
        QSignalSpy messageShort(&bar, SIGNAL(messageShow(QString, int)));
        QVERIFY(show.isValid() && message.isValid() && showShort.isValid() && messageShort.isValid());
        bar.showProgressBar(QStringLiteral("T"), 0.5f, QStringLiteral("d"));
        bar.showMessage(QStringLiteral("m"), 2, QStringLiteral("OK"));
        QCOMPARE(show.count(), 1);
        QCOMPARE(show.at(0).size(), 5);
        QCOMPARE(show.at(0).at(2).toString(), QStringLiteral("d"));
        QCOMPARE(showShort.count(), 1);
        QCOMPARE(showShort.at(0).at(0).toString(), QStringLiteral("T"));
        QCOMPARE(message.count(), 1);
        QCOMPARE(message.at(0).at(2).toString(), QStringLiteral("OK"));
        QCOMPARE(messageShort.count(), 1);
    }

    void pendingEventsAreDelivered_data()
    {
        QTest::addColumn<int>("slot");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("showProgressBar") << 0 << true;
        QTest::newRow("hideProgressBar") << 1 << true;
        QTest::newRow("showIndicator") << 2 << true;
        QTest::newRow("hideIndicator") << 3 << true;
        QTest::newRow("showMessage") << 4 << true;
        QTest::newRow("hideMessage") << 5 << true;
        QTest::newRow("abortOperations") << 6 << false;
    }

    void pendingEventsAreDelivered()
    {
        QFETCH(int, slot);
        QFETCH(bool, delivered);
        ProgressBar bar;
        QSignalSpy hide(&bar, &ProgressBar::hide);
        QSignalSpy indicatorShow(&bar, &ProgressBar::indicatorShow);
        QSignalSpy indicatorHide(&bar, &ProgressBar::indicatorHide);
        QSignalSpy messageHide(&bar, &ProgressBar::messageHide);
        QSignalSpy abort(&bar, &ProgressBar::abort);
        bool ran = false;
        // Stands for a worker's finished signal queued to this thread.
        QMetaObject::invokeMethod(this, [&ran]() { ran = true; }, Qt::QueuedConnection);
        const std::function<void()> calls[] = {
            [&] { bar.showProgressBar(QStringLiteral("T"), 0.5f); },
            [&] { bar.hideProgressBar(); },
            [&] { bar.showIndicator(QStringLiteral("Working"), QStringLiteral("UIClass.stop();")); },
            [&] { bar.hideIndicator(); },
            [&] { bar.showMessage(QStringLiteral("m"), 2); },
            [&] { bar.hideMessage(); },
            [&] { bar.abortOperations(); },
        };
        calls[slot]();
        QCOMPARE(ran, delivered);
        const int emitted = hide.count() + indicatorShow.count() + indicatorHide.count() + messageHide.count() +
                            abort.count();
        QCOMPARE(emitted, (slot == 0 || slot == 4) ? 0 : 1);
        if (slot == 2) {
            QCOMPARE(indicatorShow.at(0).at(0).toString(), QStringLiteral("Working"));
            QCOMPARE(indicatorShow.at(0).at(1).toString(), QStringLiteral("UIClass.stop();"));
        }
        QTRY_VERIFY(ran);
    }

    // Thousands of per-item steps must not each wait for a repaint; the first step, the
    // ends of the bar and steps after a pause still deliver what is pending.
    void intermediateStepsProcessEventsAtMostOncePerInterval()
    {
        ProgressBar bar;
        QSignalSpy show(&bar, &ProgressBar::show);
        // One call waits in the queue at a time, so each round of event processing
        // delivers exactly one: `rounds` counts rounds however slow the steps are.
        int rounds = 0;
        bool waiting = false;
        QElapsedTimer clock;
        clock.start();
        for (int i = 1; i < 2000; ++i) {
            if (!waiting) {
                waiting = true;
                QMetaObject::invokeMethod(this, [&rounds, &waiting]() {
                    ++rounds;
                    waiting = false;
                }, Qt::QueuedConnection);
            }
            bar.showProgressBar(QStringLiteral("T"), i / 2000.f);
        }
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(show.count(), 1999); // every step still reaches the interface
        QVERIFY(rounds >= 1);
        QVERIFY2(rounds <= 2 + elapsed / 40, qPrintable(QString::number(rounds)));

        // The end of the bar always processes what is pending.
        bool delivered = false;
        QMetaObject::invokeMethod(this, [&delivered]() { delivered = true; }, Qt::QueuedConnection);
        bar.showProgressBar(QStringLiteral("T"), 1.f);
        QVERIFY(delivered);
        QVERIFY(!waiting);

        // After the interval a step processes again.
        QTest::qWait(60);
        bool ran = false;
        QMetaObject::invokeMethod(this, [&ran]() { ran = true; }, Qt::QueuedConnection);
        bar.showProgressBar(QStringLiteral("T"), 0.5f);
        QVERIFY(ran);
    }
};

QTEST_GUILESS_MAIN(TestProgressBar)
#include "test_ProgressBar.moc"
