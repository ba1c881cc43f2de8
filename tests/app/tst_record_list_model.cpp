// The generic record list model: roles from the record's keys, one reset
// per load, inserts for append and prepend, a stable in-place sort that
// keeps persistent indexes on their records.
#include "pages/common/record_list_model.h"
#include "model/country_model.h"
#include "model/line_model.h"
#include "pages/home/viewModel/proxy_list_sort_view_model.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

using namespace halden::app;

namespace {

// Only the address and the ping are set. Leaving out the ping gives nullopt, the case of a service
// that sent none.
LineModel line(const QString& ip, std::optional<QString> ping = std::nullopt) {
    LineModel l;
    l.ip = ip;
    l.ping = std::move(ping);
    return l;
}

// The addresses are the row numbers as text, "0" to n-1, so no two rows are alike.
QList<LineModel> lines(int n) {
    QList<LineModel> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) out.push_back(line(QString::number(i)));
    return out;
}

// Reads the records themselves and not the roles, so the order checks do not depend on data().
QStringList ips(const RecordList<LineModel>& list) {
    QStringList out;
    for (const auto& l : list.records()) out << l.ip;
    return out;
}

}  // namespace

// Where a QAbstractItemModelTester is attached, it watches the list's signals for the rest of the
// test and turns a breach of the model rules, such as a wrong row range, into a test failure.
class TstRecordListModel : public QObject {
    Q_OBJECT
private slots:
    void rolesAreTheKeysThenDisplayRoles() {
        RecordList<LineModel> list;
        const auto names = list.roleNames().values();
        // Eleven of these names are keys of the record's JSON. The last, pingText, is an extra
        // role that holds the ping as text for display.
        for (const char* key : {"ip", "code", "ping", "country", "city", "isp", "sn", "server", "postal", "state",
                                "forward", "pingText"}) {
            QVERIFY2(names.contains(QByteArray(key)), key);
        }
        LineModel l = line(QStringLiteral("1.2.3.4"), QStringLiteral("57"));
        // An absent optional field must reach the view as a null value and not as an empty text.
        l.isp = std::nullopt;
        list.reset({l, line(QStringLiteral("5.6.7.8"))});
        const QModelIndex first = list.index(0);
        QCOMPARE(list.data(first, list.role("ip")).toString(), QStringLiteral("1.2.3.4"));
        QCOMPARE(list.data(first, list.role("pingText")).toString(), QStringLiteral("57"));
        QVERIFY(list.data(first, list.role("isp")).isNull());
        // No ping from the service: a dash, not a number.
        QCOMPARE(list.data(list.index(1), list.role("pingText")).toString(), QStringLiteral("\u2013"));
        // The dash exists only in pingText; the raw ping stays null, so code that needs the number
        // can still tell that there is none.
        QVERIFY(list.data(list.index(1), list.role("ping")).isNull());
        QCOMPARE(list.get(1).value(QStringLiteral("ip")).toString(), QStringLiteral("5.6.7.8"));
        // The list has rows 0 and 1, so row 2 is the first past the end: get gives an empty map
        // and data an invalid value, with no failure.
        QVERIFY(list.get(2).isEmpty());
        QVERIFY(!list.data(list.index(2), list.role("ip")).isValid());
    }

    void nestedRecordsReachQmlAsLists() {
        RecordList<CountryModel> list;
        // The display role belongs to the line record, so a list of countries must not offer it.
        QVERIFY(!list.roleNames().values().contains("pingText"));
        const auto country = CountryModel::fromJson(
            Json::parse(R"({"code":"DE","states":[{"code":"BY","citys":[{"code":"Munich"}]}]})"));
        list.reset({country});
        // The nested records arrive as a list of maps keyed by their JSON names, a form that QML
        // can index and read without knowing the C++ types.
        const QVariantList states = list.data(list.index(0), list.role("states")).toList();
        QCOMPARE(states.size(), 1);
        QCOMPARE(states[0].toMap().value(QStringLiteral("code")).toString(), QStringLiteral("BY"));
    }

    void tenThousandRowsCostOneReset() {
        RecordList<LineModel> list;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
        QSignalSpy count(&list, &RecordListModel::countChanged);
        // Views must rebuild once and not 10,000 times, so the whole load is one modelReset with
        // no rowsInserted.
        list.reset(lines(10000));
        QCOMPARE(reset.size(), 1);
        QCOMPARE(inserted.size(), 0);
        QCOMPARE(count.size(), 1);
        QCOMPARE(list.count(), 10000);
        // Same size again: a reset, but the count did not change.
        list.reset(lines(10000));
        // The spy still holds just the signal from the first load, when the count went from 0 to
        // 10000.
        QCOMPARE(count.size(), 1);
    }

    void appendAndPrependInsertRows() {
        RecordList<LineModel> list;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        list.reset({line("a"), line("b")});
        // The spies start after the first load, so they count only what append and prepend send.
        QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
        QSignalSpy count(&list, &RecordListModel::countChanged);

        list.append({line("c"), line("a")});  // repeats are kept
        QCOMPARE(inserted.size(), 1);
        // The arguments of rowsInserted are parent, first row and last row. Two records added to
        // two take rows 2 to 3; the prepended one takes row 0 to 0.
        QCOMPARE(inserted[0][1].toInt(), 2);
        QCOMPARE(inserted[0][2].toInt(), 3);
        list.prepend(line("z"));
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(inserted[1][1].toInt(), 0);
        QCOMPARE(inserted[1][2].toInt(), 0);
        // An empty append must send nothing: both the insert and the count spies stay at 2.
        list.append({});
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(count.size(), 2);
        QCOMPARE(ips(list), (QStringList{"z", "a", "b", "c", "a"}));
    }

    void sortIsStableInPlaceAndKeepsPersistentIndexes() {
        RecordList<LineModel> list;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        list.reset({line("b1"), line("a1"), line("b2"), line("a2"), line("b3")});
        // The index is held on a2 in row 3 and must follow its record to row 1 after the sort.
        const QPersistentModelIndex a2 = list.index(3);
        QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
        QSignalSpy layout(&list, &QAbstractItemModel::layoutChanged);
        // Only the first letter is compared, so a1 and a2 are equal to the sort, as are b1, b2 and
        // b3. Their order in the result therefore shows whether the sort is stable.
        list.sortBy([](const LineModel& x, const LineModel& y) { return x.ip.at(0) < y.ip.at(0); });
        QCOMPARE(ips(list), (QStringList{"a1", "a2", "b1", "b2", "b3"}));
        // The move must be announced as a layout change, because a reset would invalidate the
        // persistent index.
        QCOMPARE(layout.size(), 1);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(a2.row(), 1);
        QCOMPARE(list.data(a2, list.role("ip")).toString(), QStringLiteral("a2"));
    }

    // What the screens bind to: roles by name, the count, the marks, and
    // the sort called with the list itself.
    void qmlReadsRolesCountAndMarks() {
        // The list and the sort are declared before the engine, so they outlive it. Context
        // properties are not owned by the engine, and the bindings may read them until the root
        // object is gone.
        RecordList<LineModel> list;
        list.reset({line("10.0.0.1", QStringLiteral("40")), line("9.0.0.1")});
        ProxyListSortViewModel sort;
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("lines"), &list);
        engine.rootContext()->setContextProperty(QStringLiteral("sort"), &sort);
        QQmlComponent component(&engine);
        // The bindings read the list by role name as a screen does, and guard itemAt with the
        // repeater's count, since there may be no delegate yet. sortByIp asks for the opposite of
        // the current mark, so the first call sorts ascending.
        component.setData(R"(
            import QtQuick
            Item {
                property int rows: lines.count
                property bool ipAscending: sort.ascendingMarks[0]
                property string firstIp: repeater.count > 0 ? repeater.itemAt(0).ip : ""
                property string secondPing: repeater.count > 1 ? repeater.itemAt(1).ping : ""
                function sortByIp() { sort.proxyListSort(lines, 1, !sort.ascendingMarks[0]) }
                Repeater {
                    id: repeater
                    model: lines
                    delegate: Item { property string ip: model.ip; property string ping: model.pingText }
                }
            })",
                          QUrl());
        // The object made by create belongs to the caller. It is declared last, so it is destroyed
        // before the component and the engine.
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QCOMPARE(root->property("rows").toInt(), 2);
        QCOMPARE(root->property("firstIp").toString(), QStringLiteral("10.0.0.1"));
        QCOMPARE(root->property("secondPing").toString(), QStringLiteral("\u2013"));
        QVERIFY(!root->property("ipAscending").toBool());
        QMetaObject::invokeMethod(root.get(), "sortByIp");
        QCOMPARE(root->property("ipAscending").toBool(), true);
        QCOMPARE(root->property("firstIp").toString(), QStringLiteral("9.0.0.1"));
        // Here the rows binding must go from 2 to 3 on the list's count signal alone; nothing else
        // prompts it.
        list.append({line("1.1.1.1")});
        QCOMPARE(root->property("rows").toInt(), 3);
    }
};

QTEST_GUILESS_MAIN(TstRecordListModel)
#include "tst_record_list_model.moc"
