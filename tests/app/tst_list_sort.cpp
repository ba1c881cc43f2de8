// The sort models of the three exit lists: the order each column gives
// (rows without a ping after all others, in both directions; a stable
// sort), and the marks the header shows.
#include "pages/home/viewModel/favorite_list_sort_view_model.h"
#include "pages/home/viewModel/proxy_list_sort_view_model.h"
#include "pages/home/viewModel/today_list_sort_view_model.h"
#include "utils/crypto_utils.h"

#include <QSignalSpy>
#include <QTest>

using namespace halden::app;

namespace {

// "ip|ping|country|state|city|postal|isp"; a ping of "-" is absent.
LineModel line(const QString& row) {
    // QStringList::value() gives an empty string past the end, so a short row such as "a|50"
    // leaves the later fields empty. Only "-" makes the ping absent: a row without any ping field
    // would get an empty but present one.
    const QStringList f = row.split(QLatin1Char('|'));
    LineModel l;
    l.ip = f.value(0);
    if (f.value(1) != QLatin1String("-")) l.ping = f.value(1);
    l.country = f.value(2);
    l.state = f.value(3);
    l.city = f.value(4);
    if (!f.value(5).isEmpty()) l.postal = f.value(5);
    if (!f.value(6).isEmpty()) l.isp = f.value(6);
    return l;
}

// Reads the records in their present order, so the same call before and after a sort shows what
// moved.
QStringList ipsOf(const LineListModel& list) {
    QStringList out;
    for (const auto& l : list.records()) out << l.ip;
    return out;
}

// Columns count from 1, so column 3 sets index 2 and column 0 gives a list with no mark. Passing
// on = false gives the same empty list, which lets one expression describe the direction that must
// stay unmarked.
QList<bool> only(int columns, int column, bool on = true) {
    QList<bool> marks(columns, false);
    if (column > 0) marks[column - 1] = on;
    return marks;
}

}  // namespace

// Each test builds its own list and sort model, so no order or mark carries over from one test to
// the next.
class TstListSort : public QObject {
    Q_OBJECT
private slots:
    void exitListOrder_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QStringList>("expected");  // ips, top to bottom

        const QStringList byIp{"10.0.0.1|1", "9.1.1.1|1", "10.200.0.1|1", "10.1.1.1|1", "x.1.1.1|1"};
        QTest::newRow("ip ascending: first part only, equal ones keep order, unreadable last")
            << byIp << 1 << true << QStringList{"9.1.1.1", "10.0.0.1", "10.200.0.1", "10.1.1.1", "x.1.1.1"};
        // Descending is not the ascending result turned round: the tens keep their input order
        // here too, and the unreadable address stays at the end.
        QTest::newRow("ip descending") << byIp << 1 << false
                                       << QStringList{"10.0.0.1", "10.200.0.1", "10.1.1.1", "9.1.1.1", "x.1.1.1"};

        // A ping that is not a number ranks with the absent ones. Rows b, d and f therefore form
        // one tail in input order, whichever way 7, 50 and 90 are sorted.
        const QStringList byPing{"a|50", "b|-", "c|7", "d|abc", "e|90", "f|-"};
        QTest::newRow("ping ascending, no ping last")
            << byPing << 2 << true << QStringList{"c", "a", "e", "b", "d", "f"};
        QTest::newRow("ping descending, no ping still last")
            << byPing << 2 << false << QStringList{"e", "a", "c", "b", "d", "f"};
        QTest::newRow("ping numeric, not text: 9 before 10") << QStringList{"a|10", "b|9"} << 2 << true
                                                             << QStringList{"b", "a"};

        // Digits come before capitals and capitals before small letters, so "10" precedes "9" and
        // "Zurich" precedes "amsterdam". A locale-aware or numeric comparison would fail this row.
        const QStringList byCountry{"a|1|amsterdam", "b|1|Zurich", "c|1|10", "d|1|9"};
        QTest::newRow("text by character codes") << byCountry << 3 << true << QStringList{"c", "d", "b", "a"};
        QTest::newRow("text descending") << byCountry << 3 << false << QStringList{"a", "b", "d", "c"};

        // Row b ends in two empty fields, which line() leaves unset. As empty text it comes before
        // "3000" and "80331" when postal ascends, and after "Telekom" and "Acme" when isp
        // descends.
        const QStringList places{"a|1|DE|BY|Munich|80331|Telekom", "b|1|AT|Wien|Graz||", "c|1|CH|ZH|Bern|3000|Acme"};
        QTest::newRow("state") << places << 4 << true << QStringList{"a", "b", "c"};
        QTest::newRow("city") << places << 5 << true << QStringList{"c", "b", "a"};
        QTest::newRow("postal, absent as empty") << places << 6 << true << QStringList{"b", "c", "a"};
        QTest::newRow("isp, absent as empty") << places << 7 << false << QStringList{"a", "c", "b"};
    }

    void exitListOrder() {
        QFETCH(QStringList, rows);
        QFETCH(int, column);
        QFETCH(bool, ascending);
        QFETCH(QStringList, expected);
        LineListModel list;
        QList<LineModel> records;
        for (const auto& r : rows) records << line(r);
        list.reset(records);
        ProxyListSortViewModel sort;
        // The spy is created after reset(), so the count of 1 covers the sort alone: one layout
        // change for the whole reorder, not one per moved row.
        QSignalSpy layout(&list, &QAbstractItemModel::layoutChanged);
        sort.proxyListSort(list, column, ascending);
        QCOMPARE(ipsOf(list), expected);
        QCOMPARE(layout.size(), 1);
        // The two checks together show that exactly one direction is marked: with ascending false,
        // the first expects no mark at all and the second expects the sorted column.
        QCOMPARE(sort.ascendingMarks(), only(7, column, ascending));
        QCOMPARE(sort.descendingMarks(), only(7, column, !ascending));
    }

    void todayListColumns() {
        // The address is scrambled; the sort reads the plain one.
        auto entry = [](const QString& ip, const QString& bindTime, std::optional<bool> usable) {
            TodayListModel t;
            t.ip = CryptoUtils::tolvaneEncrypto(ip);
            // The plain address is kept in sn as well, so the order can be checked without
            // unscrambling ip.
            t.sn = ip;
            t.bind_time = bindTime;
            t.usable = usable;
            return t;
        };
        TodayListListModel list;
        list.reset({entry("10.0.0.1", "2026-01-02 10:00:00", true), entry("9.0.0.1", "2026-01-02 09:00:00", false),
                    entry("200.0.0.1", "2026-01-01 23:00:00", std::nullopt)});
        // Captures the list by reference and reads it at each call, so every comparison sees the
        // order left by the latest sort.
        auto sns = [&] {
            QStringList out;
            for (const auto& t : list.records()) out << t.sn;
            return out;
        };
        TodayListSortViewModel sort;
        QCOMPARE(sort.columnCount(), 9);
        sort.todayListSort(list, 1, true);
        QCOMPARE(sns(), (QStringList{"9.0.0.1", "10.0.0.1", "200.0.0.1"}));
        sort.todayListSort(list, 7, true);
        QCOMPARE(sns(), (QStringList{"200.0.0.1", "9.0.0.1", "10.0.0.1"}));
        sort.todayListSort(list, 8, false);  // usable first; absent counts as not usable
        QCOMPARE(sns(), (QStringList{"10.0.0.1", "200.0.0.1", "9.0.0.1"}));
        QCOMPARE(sort.descendingMarks(), only(9, 8));
    }

    void favoriteListColumns() {
        FavoriteListListModel list;
        FavoriteListModel a, b;
        a.ip = QStringLiteral("1.1.1.1");
        a.online = QStringLiteral("1");
        b.ip = QStringLiteral("2.2.2.2");
        b.online = QStringLiteral("0");
        b.ping = QStringLiteral("40");
        list.reset({a, b});
        FavoriteListSortViewModel sort;
        QCOMPARE(sort.columnCount(), 8);
        // Ascending puts online "0" before "1", which lifts b over a although a was loaded first.
        sort.favoriteListSort(list, 8, true);
        QCOMPARE(list.at(0).ip, QStringLiteral("2.2.2.2"));
        // Only b has a ping, so it must lead in both directions. A sort that merely reversed its
        // result would put a on top in one of them.
        sort.favoriteListSort(list, 2, false);  // the one without a ping goes last
        QCOMPARE(list.at(0).ip, QStringLiteral("2.2.2.2"));
        sort.favoriteListSort(list, 2, true);
        QCOMPARE(list.at(0).ip, QStringLiteral("2.2.2.2"));
    }

    void headerClicksAndMarks() {
        LineListModel list;
        list.reset({line("10.0.0.1|5"), line("9.0.0.1|6")});
        ProxyListSortViewModel sort;
        // Created before setHover(), so the later count of 3 also shows that a hover change does
        // not emit marksChanged.
        QSignalSpy marks(&sort, &ListSortViewModel::marksChanged);
        sort.setHover(3, true);

        // The header passes "not the current ascending mark".
        const QList<bool> expectedAscending{true, false, true};
        // With no mark at first, isAscending(1) is false and the first click passes true. The next
        // click passes false and the third true again, so the direction alternates without the
        // header keeping any state.
        for (bool expected : expectedAscending) {
            sort.proxyListSort(list, 1, !sort.isAscending(1));
            QCOMPARE(sort.isAscending(1), expected);
            QCOMPARE(sort.isDescending(1), !expected);
        }
        QCOMPARE(marks.size(), 3);
        QCOMPARE(ipsOf(list).first(), QStringLiteral("9.0.0.1"));

        // Another column: its marks only; the hover flag is left alone.
        sort.proxyListSort(list, 2, !sort.isAscending(2));
        QCOMPARE(sort.ascendingMarks(), only(7, 2));
        QCOMPARE(sort.descendingMarks(), only(7, 0));
        QCOMPARE(sort.hoverFlags(), only(7, 3));

        sort.clearSort();
        QCOMPARE(sort.ascendingMarks(), only(7, 0));
        QCOMPARE(sort.descendingMarks(), only(7, 0));
        QCOMPARE(sort.hoverFlags(), only(7, 3));
    }

    void shortListsAndBadCallsChangeNothing() {
        ProxyListSortViewModel sort;
        LineListModel two;
        two.reset({line("2.0.0.1|1"), line("1.0.0.1|1")});
        sort.proxyListSort(two, 5, true);
        for (int n : {0, 1}) {
            LineListModel list;
            // Builds a list of n equal rows: none at all, then a single one.
            list.reset(QList<LineModel>(n, line("1.1.1.1|1")));
            sort.proxyListSort(list, 1, false);
            QCOMPARE(sort.ascendingMarks(), only(7, 5));
        }
        // Valid columns are 1 to 7, so these two calls lie just outside either end.
        sort.proxyListSort(two, 8, true);  // no such column
        sort.proxyListSort(two, 0, true);
        QCOMPARE(sort.ascendingMarks(), only(7, 5));

        // From QML: a list of another kind is refused.
        FavoriteListListModel favourites;
        favourites.reset({FavoriteListModel{}, FavoriteListModel{}});
        // The cast selects the overload that takes a base pointer and has to find out the kind of
        // list itself. Two rows are used so that the refusal cannot be put down to a short list.
        sort.proxyListSort(static_cast<RecordListModel*>(&favourites), 1, true);
        sort.proxyListSort(static_cast<RecordListModel*>(nullptr), 1, true);
        QCOMPARE(sort.ascendingMarks(), only(7, 5));
        // The same overload accepts the right kind of list, and the swapped rows show that the
        // refusals above came from the argument and not from the route.
        sort.proxyListSort(static_cast<RecordListModel*>(&two), 1, true);
        QCOMPARE(ipsOf(two).first(), QStringLiteral("1.0.0.1"));
    }
};

QTEST_GUILESS_MAIN(TstListSort)
#include "tst_list_sort.moc"
