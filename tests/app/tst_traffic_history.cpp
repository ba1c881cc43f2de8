// The traffic graph's ten minutes: the window slides with the clock, all
// ports add up per second, gaps break the trace, bad readings are ignored,
// and the axes read in the unit the range calls for, with clock labels.
#include "pages/connections/traffic_history.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

using namespace halden::app;

namespace {
// 2026-12-18 10:00:00 local time.
const qint64 kStart = QDateTime(QDate(2026, 12, 18), QTime(10, 0)).toMSecsSinceEpoch();
}  // namespace

class TrafficHistoryTest : public QObject {
    Q_OBJECT

    qint64 now = kStart;
    std::unique_ptr<TrafficHistory> history;

    // One reading a second of `port` for `seconds`, the clock following.
    void feed(int port, int seconds, double up, double down) {
        for (int i = 0; i < seconds; ++i) {
            history->addSample(port, up, down, now);
            now += 1000;
        }
    }
    static QList<double> ups(const QList<TrafficHistory::Sample>& samples) {
        QList<double> out;
        for (const auto& s : samples) out << s.up;
        return out;
    }

private slots:
    void init() {
        now = kStart;
        history = std::make_unique<TrafficHistory>();
        history->setClock([this] { return now; });
    }

    void theWindowKeepsTenMinutes() {
        feed(30000, 11 * 60, 100, 200);
        const auto samples = history->series(30000);
        // Ten minutes back from now (the last sample is a second old).
        QCOMPARE(samples.size(), 600);
        QCOMPARE(samples.first().atMs, now - TrafficHistory::kWindowMs);
        QCOMPARE(samples.last().atMs, now - 1000);
        // The clock alone moves the window too: nothing is shown of a port
        // that went quiet ten minutes ago.
        now += TrafficHistory::kWindowMs;
        QVERIFY(history->series(30000).isEmpty());
        QVERIFY(history->graph(30000).value("segments").toList().isEmpty());
    }

    void allPortsAddUpPerSecond() {
        for (int i = 0; i < 3; ++i) {
            history->addSample(30000, 100, 1000, now);
            history->addSample(30001, 10, 1, now + 300);  // the same second, read a little later
            now += 1000;
        }
        QCOMPARE(ups(history->series(0)), (QList<double>{110, 110, 110}));
        QCOMPARE(history->series(0).first().down, 1001.0);
        QCOMPARE(ups(history->series(30001)), (QList<double>{10, 10, 10}));
        QCOMPARE(history->ports(), (QVariantList{30000, 30001}));
    }

    void badReadingsAreIgnored() {
        history->addSample(30000, 5, 5, now);
        history->addSample(0, 1, 1, now);
        history->addSample(70000, 1, 1, now);
        history->addSample(30000, -1, 1, now + 1000);
        history->addSample(30000, qQNaN(), 1, now + 1000);
        history->addSample(30000, qInf(), 1, now + 1000);
        history->addSample(30000, 9, 9, now - 5000);  // before the last one
        QCOMPARE(ups(history->series(30000)), QList<double>{5});
        // A second reading within the same second replaces the first.
        history->addSample(30000, 7, 7, now + 500);
        QCOMPARE(ups(history->series(30000)), QList<double>{7});
        QCOMPARE(history->ports(), QVariantList{30000});
    }

    void changesAreAnnouncedOncePerTurn() {
        QSignalSpy spy(history.get(), &TrafficHistory::changed);
        feed(30000, 5, 1, 1);
        feed(30001, 5, 1, 1);
        QCOMPARE(spy.count(), 0);
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(history->revision(), 1);
        history->clear();
        QTRY_COMPARE(spy.count(), 2);
        QVERIFY(history->series(0).isEmpty());
    }

    void gapsBreakTheTrace() {
        feed(30000, 10, 2048, 4096);
        now += 60 * 1000;  // a minute without figures
        feed(30000, 5, 2048, 4096);
        const QVariantList segments = history->graph(30000).value("segments").toList();
        QCOMPARE(segments.size(), 2);
        QCOMPARE(segments[0].toList().size(), 10);
        QCOMPARE(segments[1].toList().size(), 5);
        // Points as fractions: x of the window, y of the axis top (4 KB/s:
        // 4096 is the top, 2048 half way).
        const QVariantMap last = segments[1].toList().last().toMap();
        QCOMPARE(last.value("down").toDouble(), 1.0);
        QCOMPARE(last.value("up").toDouble(), 0.5);
        QCOMPARE(last.value("x").toDouble(), 1.0 - 1000.0 / TrafficHistory::kWindowMs);
    }

    void axisUnitFollowsTheRange_data() {
        QTest::addColumn<double>("peak");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<double>("step");
        QTest::addColumn<double>("top");
        QTest::addColumn<QString>("topLabel");
        QTest::newRow("idle") << 0.0 << "B/s" << 50.0 << 100.0 << "100 B/s";
        QTest::newRow("a few bytes") << 30.0 << "B/s" << 50.0 << 100.0 << "100 B/s";
        QTest::newRow("bytes") << 700.0 << "B/s" << 200.0 << 800.0 << "800 B/s";
        QTest::newRow("one KB") << 1024.0 << "KB/s" << 0.5 << 1.0 << "1 KB/s";
        QTest::newRow("KB with a half step") << 1.6 * 1024 << "KB/s" << 0.5 << 2.0 << "2 KB/s";
        QTest::newRow("KB") << 300.0 * 1024 << "KB/s" << 100.0 << 300.0 << "300 KB/s";
        QTest::newRow("MB") << 3.3 * 1048576 << "MB/s" << 1.0 << 4.0 << "4 MB/s";
        QTest::newRow("GB") << 2.5 * 1073741824.0 << "GB/s" << 1.0 << 3.0 << "3 GB/s";
        QTest::newRow("not a number") << qQNaN() << "B/s" << 50.0 << 100.0 << "100 B/s";
    }

    void axisUnitFollowsTheRange() {
        QFETCH(double, peak);
        QFETCH(QString, unit);
        QFETCH(double, step);
        QFETCH(double, top);
        QFETCH(QString, topLabel);
        const TrafficHistory::Axis axis = TrafficHistory::axisFor(peak);
        QCOMPARE(axis.unit, unit);
        QCOMPARE(axis.step, step);
        QCOMPARE(axis.top, top);
        QVERIFY(axis.top * axis.divisor >= (std::isnan(peak) ? 0 : peak));
        QVERIFY(axis.top / axis.step <= 4 + 1e-9);
        QCOMPARE(axis.label(axis.top * axis.divisor), topLabel);
    }

    void graphLabelsBothAxes() {
        now = kStart + 30 * 1000;  // 10:00:30
        feed(30000, 60, 512 * 1024, 1536 * 1024);
        const QVariantMap graph = history->graph(30000);
        QCOMPARE(graph.value("unit").toString(), QStringLiteral("MB/s"));
        QStringList yLabels;
        for (const auto& t : graph.value("yTicks").toList()) yLabels << t.toMap().value("label").toString();
        QCOMPARE(yLabels, (QStringList{"0", "0.5 MB/s", "1 MB/s", "1.5 MB/s"}));
        // 09:51:30 to 10:01:30: the even minutes between.
        QStringList xLabels;
        QList<double> xs;
        for (const auto& t : graph.value("xTicks").toList()) {
            xLabels << t.toMap().value("label").toString();
            xs << t.toMap().value("x").toDouble();
        }
        QCOMPARE(xLabels, (QStringList{"09:52", "09:54", "09:56", "09:58", "10:00"}));
        QCOMPARE(xs.first(), 30.0 / 600);
        QCOMPARE(graph.value("upNow").toString(), QStringLiteral("512 KB/s"));
        QCOMPARE(graph.value("downPeak").toString(), QStringLiteral("1.5 MB/s"));
        const QString summary = graph.value("summary").toString();
        QVERIFY2(summary.contains("port 30000") && summary.contains("Up 512 KB/s") && summary.contains("Down 1.5 MB/s"),
                 qPrintable(summary));
        QVERIFY(history->graph(0).value("summary").toString().startsWith("Traffic of all ports"));
        // Figures that stopped coming read as nothing now, not as the last speed.
        now += 10 * 1000;
        QCOMPARE(history->graph(30000).value("upNow").toString(), QStringLiteral("0 B/s"));
    }
};

QTEST_GUILESS_MAIN(TrafficHistoryTest)
#include "tst_traffic_history.moc"
