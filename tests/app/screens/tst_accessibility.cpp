// The accessibility tree of the real window, signed in at haldensim, on each
// page of the ISP mode: walked in-process from the window's accessible
// interface as a screen reader sees it, and held against the items on
// screen.
// - every control, text and list row in the tree has a fitting role and a
//   non-empty name;
// - every text shown can be found by its shown text: the item or one of its
//   ancestors is in the tree with a name that contains it;
// - every visible pointer target (mouse area, button) is, or sits in, an
//   item of the tree with an actionable role and a name, unless it is marked
//   as ignored (input blockers of overlays);
// - text fields carry their placeholder as their description;
// - a row names its cells in order, joined by ", ".
// The same window also shows that the widest seeded values fit their
// columns. HALDEN_A11Y_DUMP=1 prints the tree as it is walked.
#include "lang/translation_mgr.h"
#include "pages/connections/connections_view_model.h"
#include "utils/crypto_utils.h"
#include "screen_world.h"

#include <QAccessible>
#include <QDateTime>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTest>
#include <QtGui/private/qguiapplication_p.h>
#include <QtQml/qqmlextensionplugin.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>

Q_IMPORT_QML_PLUGIN(HaldenAppPlugin)

namespace {

using Role = QAccessible::Role;

// Roles that stand for something a user can act on.
const QList<Role> kActionRoles = {Role::Button,      Role::Link,     Role::Row,      Role::ListItem,
                                  Role::MenuItem,    Role::PageTab,  Role::ColumnHeader, Role::CheckBox,
                                  Role::RadioButton, Role::ComboBox, Role::EditableText, Role::Cell};
// Roles that need a name: controls, texts and rows.
const QList<Role> kNamedRoles =
    kActionRoles + QList<Role>{Role::StaticText, Role::List, Role::Graphic, Role::AlertMessage};

// Items whose role a default would get wrong, by object name: menu entries
// are menu items, links links, the toast an alert. (Sortable header cells
// are buttons: Qt Quick Controls 6.4 gives every button control the button
// role once a screen reader is active, whatever the QML asks.)
std::optional<Role> expectedRole(const QString& objectName) {
    if (objectName.startsWith(u"menu_") || objectName.startsWith(u"port_")) return Role::MenuItem;
    if (objectName.endsWith(u"Link")) return Role::Link;
    if (objectName == u"toastText") return Role::AlertMessage;
    return std::nullopt;
}

// Texts compared as read: zero-width break points removed, spaces folded.
QString plain(QString text) {
    text.remove(QChar(0x200B));
    return text.simplified();
}

QString roleName(Role role) {
    return QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(role));
}

QString describe(QQuickItem* item) {
    QString d = QString::fromLatin1(item->metaObject()->className());
    if (!item->objectName().isEmpty()) d += QStringLiteral(" \"%1\"").arg(item->objectName());
    const QVariant text = item->property("text");
    if (text.isValid() && !text.toString().isEmpty()) d += QStringLiteral(" text \"%1\"").arg(text.toString());
    for (QQuickItem* p = item->parentItem(); p != nullptr; p = p->parentItem()) {
        if (!p->objectName().isEmpty()) {
            d += QStringLiteral(" in \"%1\"").arg(p->objectName());
            break;
        }
    }
    return d;
}

// Whether the item can be seen: visible, not transparent, inside the window
// and inside every clipping ancestor.
bool onScreen(QQuickItem* item) {
    if (!item->isVisible() || item->width() <= 0 || item->height() <= 0) return false;
    QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    area &= QRectF(QPointF(0, 0), item->window()->size());
    for (QQuickItem* p = item; p != nullptr; p = p->parentItem()) {
        if (p->opacity() <= 0) return false;
        if (p != item && p->clip()) area &= p->mapRectToScene(QRectF(0, 0, p->width(), p->height()));
    }
    return area.width() >= 1 && area.height() >= 1;
}

// The part of a text item that its glyphs cover, in scene coordinates.
QRectF paintedRect(QQuickItem* text) {
    const double width = text->property("contentWidth").toDouble();
    const int align = text->property("horizontalAlignment").toInt();
    double x = 0;
    if (align & Qt::AlignRight) x = text->width() - width;
    else if (align & Qt::AlignHCenter) x = (text->width() - width) / 2;
    return text->mapRectToScene(QRectF(x, 0, width, text->height()));
}

bool inside(QQuickItem* item, const char* className) {
    for (QQuickItem* p = item->parentItem(); p != nullptr; p = p->parentItem()) {
        if (p->inherits(className)) return true;
    }
    return false;
}

// Texts on screen that are cut or run out of their box, and texts that
// touch or overlap a text field beside them (less than 3 apart).
QStringList layoutProblems(QQuickItem* root) {
    QList<QQuickItem*> texts;
    QList<QQuickItem*> fields;
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        if (!item->isVisible()) return;
        for (QQuickItem* child : item->childItems()) visit(child);
        if (!onScreen(item)) return;
        if (item->inherits("QQuickText") && !inside(item, "QQuickTextInput")) texts << item;
        if (item->inherits("QQuickTextInput")) fields << item;
    };
    visit(root);
    QStringList problems;
    for (QQuickItem* text : texts) {
        const QString shown = plain(text->property("text").toString());
        if (shown.isEmpty()) continue;
        const bool cut = text->property("truncated").toBool();
        const bool spills = text->property("contentWidth").toDouble() > text->width() + 1;
        if (cut || spills) {
            problems << QStringLiteral("%1 %2").arg(describe(text),
                                                    cut ? QStringLiteral("is cut") : QStringLiteral("runs out of its box"));
        }
        const QRectF glyphs = paintedRect(text);
        for (QQuickItem* field : fields) {
            const QRectF box = field->mapRectToScene(QRectF(0, 0, field->width(), field->height()));
            if (glyphs.bottom() <= box.top() || glyphs.top() >= box.bottom()) continue;
            if (glyphs.adjusted(-3, 0, 3, 0).intersects(box)) {
                problems << QStringLiteral("\"%1\" touches the field %2").arg(shown, describe(field));
            }
        }
    }
    return problems;
}

// The Accessible attached object of an item, when QML made one.
QObject* accessibleAttached(QQuickItem* item) {
    for (QObject* child : item->children()) {
        if (child->inherits("QQuickAccessibleAttached")) return child;
    }
    return nullptr;
}

bool ignoredByScreenReaders(QQuickItem* item) {
    QObject* attached = accessibleAttached(item);
    return attached != nullptr && attached->property("ignored").toBool();
}

struct Node {
    QAccessibleInterface* iface;
    Role role;
    QString name;
    QString description;
};

class Audit {
public:
    explicit Audit(QQuickWindow* window) : m_window(window) {
        walk(QAccessible::queryAccessibleInterface(window), 0);
        items(window->contentItem());
    }

    QStringList problems;

private:
    void walk(QAccessibleInterface* iface, int depth) {
        if (iface == nullptr || depth > 80) return;
        auto* item = qobject_cast<QQuickItem*>(iface->object());
        if (item != nullptr) {
            if (iface->state().invisible || !onScreen(item)) return;
            Node node{iface, iface->role(), plain(iface->text(QAccessible::Name)),
                      plain(iface->text(QAccessible::Description))};
            m_nodes[item] = node;
            if (qEnvironmentVariableIsSet("HALDEN_A11Y_DUMP")) {
                std::printf("%*s%s \"%s\" [%s]\n", depth, "", qPrintable(roleName(node.role)), qPrintable(node.name),
                            qPrintable(node.description));
            }
            checkNode(item, node);
        }
        for (int i = 0; i < iface->childCount(); ++i) walk(iface->child(i), depth + 1);
    }

    void checkNode(QQuickItem* item, const Node& node) {
        if (const auto expected = expectedRole(item->objectName()); expected && node.role != *expected) {
            problems << QStringLiteral("%1 reads as %2, not %3").arg(describe(item), roleName(node.role),
                                                                      roleName(*expected));
        }
        if (kNamedRoles.contains(node.role) && node.name.isEmpty()) {
            problems << QStringLiteral("%1 (%2) has no name").arg(describe(item), roleName(node.role));
        }
        // Tools that act by position (voice control, magnifiers) reach a
        // node by its extent.
        const QRect extent = node.iface->rect();
        if (!node.name.isEmpty() && (extent.isEmpty() || !m_window->geometry().adjusted(-1, -1, 1, 1).contains(extent))) {
            problems << QStringLiteral("%1 (%2) has the extent %3,%4 %5x%6")
                            .arg(describe(item), roleName(node.role))
                            .arg(extent.x())
                            .arg(extent.y())
                            .arg(extent.width())
                            .arg(extent.height());
        }
        if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextField")) {
            if (node.role != Role::EditableText) {
                problems << QStringLiteral("%1 is a text field read as %2").arg(describe(item), roleName(node.role));
            }
            const QString placeholder = plain(item->property("placeholderText").toString());
            if (!placeholder.isEmpty() && node.description != placeholder) {
                problems << QStringLiteral("%1: description \"%2\", placeholder \"%3\"")
                                .arg(describe(item), node.description, placeholder);
            }
        }
        if (node.role == Role::Row || node.role == Role::ListItem) checkRow(item, node);
    }

    // The visible texts under `item`.
    static QList<QQuickItem*> texts(QQuickItem* item) {
        QList<QQuickItem*> found;
        for (QQuickItem* child : item->childItems()) {
            if (!child->isVisible()) continue;
            if (child->inherits("QQuickText")) found << child;
            else found += texts(child);
        }
        return found;
    }

    // The row's cells from left to right: its texts, where the texts laid
    // side by side in one Row positioner make one cell.
    void checkRow(QQuickItem* row, const Node& node) {
        QList<std::pair<double, QString>> cells;
        std::function<void(QQuickItem*)> collect = [&](QQuickItem* i) {
            for (QQuickItem* child : i->childItems()) {
                if (!child->isVisible()) continue;
                const double x = child->mapToScene(QPointF(0, 0)).x();
                if (child->inherits("QQuickText")) {
                    cells.append({x, plain(child->property("text").toString())});
                } else if (child->inherits("QQuickRow")) {
                    QStringList parts;
                    for (QQuickItem* t : texts(child)) parts << plain(t->property("text").toString());
                    cells.append({x, parts.join(QLatin1Char(' '))});
                } else {
                    collect(child);
                }
            }
        };
        collect(row);
        if (cells.size() < 2) return;  // a one-text entry: checked as a shown text
        std::stable_sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        QStringList parts;
        for (const auto& cell : cells) parts << cell.second;
        const QString expected = parts.join(QStringLiteral(", "));
        if (node.name != expected) {
            problems << QStringLiteral("row %1 reads \"%2\", its cells are \"%3\"").arg(describe(row), node.name, expected);
        }
    }

    // The nearest item at or above `item` that is in the tree.
    const Node* inTree(QQuickItem* item, int levels) const {
        for (int n = 0; item != nullptr && n <= levels; item = item->parentItem(), ++n) {
            auto it = m_nodes.find(item);
            if (it != m_nodes.end()) return &it->second;
        }
        return nullptr;
    }

    void items(QQuickItem* item) {
        if (!item->isVisible()) return;
        for (QQuickItem* child : item->childItems()) items(child);
        if (!onScreen(item)) return;
        if (item->inherits("QQuickText")) checkShownText(item);
        const bool pointerTarget =
            (item->inherits("QQuickMouseArea") && item->isEnabled()) || item->inherits("QQuickAbstractButton");
        if (pointerTarget && !ignoredByScreenReaders(item)) checkPointerTarget(item);
    }

    // A placeholder is found as its field's description.
    void checkShownText(QQuickItem* text) {
        const QString shown = plain(text->property("text").toString());
        if (shown.isEmpty() || ignoredByScreenReaders(text)) return;
        for (QQuickItem* i = text; i != nullptr; i = i->parentItem()) {
            auto it = m_nodes.find(i);
            if (it != m_nodes.end() && (it->second.name.contains(shown) || it->second.description == shown)) return;
        }
        problems << QStringLiteral("%1 cannot be found by its text").arg(describe(text));
    }

    void checkPointerTarget(QQuickItem* target) {
        // A mouse area acts for the item it lies in.
        const Node* node = inTree(target, target->inherits("QQuickMouseArea") ? 2 : 0);
        if (node == nullptr) {
            problems << QStringLiteral("%1 reacts to the pointer but is not in the tree").arg(describe(target));
            return;
        }
        if (!kActionRoles.contains(node->role) || node->name.isEmpty()) {
            problems << QStringLiteral("%1 reacts to the pointer but reads as %2 \"%3\"")
                            .arg(describe(target), roleName(node->role), node->name);
        }
    }

    QQuickWindow* m_window;
    std::map<QQuickItem*, Node> m_nodes;
};

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScreenWorld> m_world;
    halden::app::TrafficHistory m_history;
    std::unique_ptr<halden::app::ConnectionsViewModel> m_connections;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow* m_window = nullptr;
    int m_boundPort = 0;

    // A page through the bound port, as a SOCKS5 client; false when it failed.
    bool fetchThroughBoundPort() {
        const std::string proxy = "socks5h://127.0.0.1:" + std::to_string(m_boundPort);
        return simtest::GetVia(m_world->sim.account + "/", proxy).status == 200;
    }

    halden::app::HomePageController& home() { return *m_world->env.home; }

    void settle() {
        QTest::qWait(50);
        QVERIFY(QTest::qWaitFor([&] { return !m_world->env.f.toast.loading(); }, 15000));
        m_window->update();
        QTest::qWait(100);
    }

private slots:
    void initTestCase() {
        // What a screen reader's arrival does: Qt Quick then makes the
        // accessible objects of every control it builds.
        QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
        QVERIFY(platform);
        platform->setActive(true);
        QVERIFY(QAccessible::isActive());

        m_world = std::make_unique<ScreenWorld>();
        m_world->env.host.runEngine = true;
        const int firstPort = halden::test::freePortRange(10);
        m_world->env.f.config.saveBeginPort(QString::number(firstPort));
        m_world->env.f.config.saveEndPort(QString::number(firstPort + 9));
        m_world->env.newRun();
        QCoreApplication::installTranslator(&m_world->env.f.texts);
        m_engine = std::make_unique<QQmlApplicationEngine>();
        connect(&m_world->env.f.texts, &halden::app::TranslationMgr::localeChanged, m_engine.get(),
                &QQmlEngine::retranslate);
        m_world->publish(m_engine.get());
        m_connections = std::make_unique<halden::app::ConnectionsViewModel>(halden::app::ConnectionsViewModel::Services{
            *m_world->env.link, m_history, m_world->env.f.toast, [](const QString&) {}});
        m_engine->rootContext()->setContextProperty(QStringLiteral("connectionsViewModel"), m_connections.get());
        m_engine->load(QUrl(QStringLiteral("qrc:/HaldenApp/Main.qml")));
        QVERIFY(!m_engine->rootObjects().isEmpty());
        m_window = qobject_cast<QQuickWindow*>(m_engine->rootObjects().first());
        QVERIFY(m_window);
        m_window->resize(1250, 810);
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        // Signed in straight through the controller: the sign-in dialog
        // belongs to the account screens.
        QVERIFY(m_world->signIn());

        // One bound exit (today list, a used port) and one favourite, once
        // the engine that the sign-in started answers.
        auto& host = m_world->env.host;
        QVERIFY(QTest::qWaitFor([&] { return !host.starts.isEmpty(); }, 15000));
        QVERIFY(engineAnswers(host.starts.last().value(QStringLiteral("apiPort")).toInt(), 15000));
        const auto line = home().lineListModel().at(0);
        bool bound = false;
        home().setPortSession(QString::number(firstPort), halden::app::SetPortType::formProxyList, line, {}, false,
                              {}, [&](bool ok) { bound = ok; });
        QVERIFY2(m_world->waitFor(QStringLiteral("today")), qPrintable(m_world->toasts().join(u" | ")));
        QVERIFY(bound);
        m_boundPort = firstPort;
        home().showIpMenu(400, 400, 2, true, {}, home().todayList()->get(0), {});
        home().ipMenuAction(QStringLiteral("favorite"));
        QVERIFY(m_world->waitFor(QStringLiteral("favorites")));
        home().closeAllPopupView();
    }

    // The widest value of every field in haldensim's whole catalogue, in
    // each list, shows uncut at 1250 x 810 (only the ISP column, which
    // takes the rest of the width, may cut a text), in every language; so
    // do a 15-character local IP and every caption, menu entry and title,
    // and no text runs into a text field beside it.
    void seededValuesFitTheirColumns_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("country");
        QTest::newRow("en") << "en" << "";
        QTest::newRow("zh_tw") << "zh" << "tw";
        QTest::newRow("vi") << "vi" << "";
        QTest::newRow("id") << "id" << "";
    }

    void seededValuesFitTheirColumns() {
        QFETCH(QString, language);
        QFETCH(QString, country);
        const auto exits = m_world->sim.AdminGet("/admin/exits?num=1000000");
        QVERIFY(exits.size() > 1000);
        QFont cellFont = QGuiApplication::font();
        cellFont.setPixelSize(12);
        const QFontMetricsF metrics(cellFont);
        std::map<std::string, QString> widest;
        for (const auto& e : exits) {
            for (const char* key : {"ip", "country", "state", "city", "postal", "isp"}) {
                const QString v = QString::fromStdString(e.at(key).get<std::string>());
                if (metrics.horizontalAdvance(v) > metrics.horizontalAdvance(widest[key])) widest[key] = v;
            }
        }
        auto w = [&](const char* key) { return widest[key]; };

        halden::app::LineModel line;
        line.ip = w("ip"), line.ping = QStringLiteral("98"), line.country = w("country"), line.state = w("state");
        line.city = w("city"), line.postal = w("postal"), line.isp = w("isp");
        halden::app::TodayListModel today;
        today.ip = halden::app::CryptoUtils::tolvaneEncrypto(w("ip")), today.ping = QStringLiteral("98");
        today.bind_time = QString::number(QDateTime::currentSecsSinceEpoch()), today.country = w("country");
        today.state = w("state"), today.city = w("city"), today.postal = w("postal"), today.isp = w("isp");
        today.online = QStringLiteral("1");
        halden::app::FavoriteListModel favorite;
        favorite.ip = w("ip"), favorite.ping = QStringLiteral("98"), favorite.country = w("country");
        favorite.state = w("state"), favorite.city = w("city"), favorite.postal = w("postal"), favorite.isp = w("isp");
        favorite.online = QStringLiteral("1");
        home().lineListModel().reset({line});
        home().todayListModel().reset({today});
        home().favoriteListModel().reset({favorite});

        m_world->env.f.texts.setLocale(halden::app::UiLocale{language, country});
        const auto back = qScopeGuard([&] {
            m_world->env.f.texts.setLocale(halden::app::UiLocale{QStringLiteral("en"), QString()});
            home().setHomeMode(1);
        });
        // The longest address there is, in place of the local one.
        const QString longestIp = QStringLiteral("203.113.250.100");
        QStringList cut;
        const QList<std::pair<int, int>> pages{{1, 1}, {1, 2}, {1, 4}, {1, 5}, {2, 1}};
        for (const auto& [mode, page] : pages) {
            home().setHomeMode(mode);
            if (mode == 1) home().clickLeftButton(page);
            settle();
            const QString where = QStringLiteral("mode %1 page %2").arg(mode).arg(page);
            std::function<void(QQuickItem*)> showIp = [&](QQuickItem* item) {
                for (QQuickItem* child : item->childItems()) showIp(child);
                if (item->objectName() == u"localIp" || item->objectName() == u"longLocalIp")
                    item->setProperty("text", longestIp);
            };
            showIp(m_window->contentItem());
            settle();
            for (const QString& problem : layoutProblems(m_window->contentItem())) {
                if (!problem.contains(plain(w("isp")))) cut << where + QStringLiteral(": ") + problem;
            }
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u"; ")));
    }

    void cleanupTestCase() {
        m_engine.reset();
        m_connections.reset();
        m_world.reset();
    }

    void pages_data() {
        using Setup = std::function<void(halden::app::HomePageController&)>;
        QTest::addColumn<Setup>("setup");
        QTest::newRow("proxy list") << Setup([](auto& h) { h.clickLeftButton(1); });
        QTest::newRow("country drop-down") << Setup([](auto& h) {
            h.clickLeftButton(1);
            h.showCountrySearchView();
        });
        QTest::newRow("row menu") << Setup([](auto& h) {
            h.clickLeftButton(1);
            h.showIpMenu(500, 340, 2, true, h.lineList()->get(0), {}, {});
        });
        QTest::newRow("port sub-menu") << Setup([](auto& h) {
            h.clickLeftButton(1);
            h.showIpMenu(500, 340, 2, true, h.lineList()->get(0), {}, {});
            h.ipMenuAction(QStringLiteral("forward"));
        });
        QTest::newRow("today list") << Setup([](auto& h) { h.clickLeftButton(2); });
        QTest::newRow("favourites") << Setup([](auto& h) { h.clickLeftButton(4); });
        QTest::newRow("API") << Setup([](auto& h) { h.clickLeftButton(5); });
        QTest::newRow("API state drop-down") << Setup([](auto& h) {
            h.clickLeftButton(5);
            h.searchViewModel()->selectCountry(QStringLiteral("US"));
            h.showStateSearchView();
        });
        QTest::newRow("port forward list") << Setup([](auto& h) {
            h.clickLeftButton(1);
            h.setIsShowPortForwardList(true);
        });
        QTest::newRow("message") << Setup([this](auto& h) {
            h.clickLeftButton(1);
            m_world->env.f.toast.showInfo(QStringLiteral("Copy success!"));
        });
        // A transfer and a failed dial through the bound port: a row of
        // each, and the graph.
        QTest::newRow("connections") << Setup([this](auto& h) {
            h.clickLeftButton(1);
            QVERIFY(fetchThroughBoundPort());
            m_world->sim.Admin("/admin/upstream", {{"mode", "drop"}});
            QVERIFY(!fetchThroughBoundPort());
            m_world->sim.Admin("/admin/upstream", {{"mode", "accept"}});
            m_connections->openConnections(m_boundPort);
            QVERIFY(QTest::qWaitFor([&] { return m_connections->total() >= 2; }, 5000));
        });
        QTest::newRow("long-term, all countries") << Setup([](auto& h) {
            h.setHomeMode(2);
            h.longProxyViewModel()->chooseStaticType(2);
        });
    }

    void init() {
        home().setHomeMode(1);
        emit home().ipMenuCloseRequested();
        home().setIsShowPortForwardList(false);
        m_connections->close();
        home().closeAllPopupView();
        home().searchViewModel()->closeAllSearchViews();
    }

    void pages() {
        QFETCH(std::function<void(halden::app::HomePageController&)>, setup);
        setup(home());
        settle();
        Audit audit(m_window);
        for (const QString& problem : audit.problems) qWarning("%s", qPrintable(problem));
        QVERIFY2(audit.problems.isEmpty(), qPrintable(QStringLiteral("%1 problems").arg(audit.problems.size())));
    }
};

QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
