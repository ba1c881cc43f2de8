// The text table: its four tables, the lookup with its fallbacks, and the
// App's screens redrawing their texts on a language change.
#include "app.h"
#include "lang/translation_mgr.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// A statically linked QML module is registered only if its plugin is imported by name. Without
// this line the linker may drop the plugin, and the screens loaded in
// screensRedrawOnLanguageChange could not resolve their types.
Q_IMPORT_QML_PLUGIN(HaldenAppPlugin)

using namespace halden::app;

// Qt Test runs the slots one after another on a single object, so the locale one test leaves in
// m_mgr is still set in the next. Tests that look up a text therefore set their own locale first.
class TranslationsTest : public QObject {
    Q_OBJECT

    TranslationMgr m_mgr;

    QString in(const QString& language, const QString& country, const QString& key) {
        m_mgr.setLocale(UiLocale{language, country});
        return m_mgr.text(key);
    }

private slots:
    // English holds one key more than the others (360 against 359). That key is taken out of a
    // copy of the English list, and the rest must match the other tables in order as well as
    // content. The size check at index 0 still reads the full table, not the shortened copy.
    void tablesInOrderWithTheSameKeys() {
        const auto& tables = m_mgr.keys();
        QCOMPARE(tables.size(), 4);
        const QStringList names{"en", "zh_tw", "vi", "id"};
        const QList<int> sizes{360, 359, 359, 359};
        QStringList en = tables[0].keys;
        QCOMPARE(en.first(), QStringLiteral("Halden S5 Proxy"));
        QCOMPARE(en.last(), QStringLiteral("%1 dead exits were replaced (ports %2)"));
        // Keys match character for character: the line break is \n followed by \r, and the two
        // literals join with no blank after "disabled.".
        QVERIFY(en.contains("Update error :\n\rThe client version you are using has been disabled."
                            "Please download and install again from the official website."));
        QVERIFY(en.contains("\"Detailed description\" Can not be empty!"));
        en.removeOne("Please enter email address");
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(tables[i].name, names[i]);
            QCOMPARE(tables[i].keys.size(), sizes[i]);
            QCOMPARE(tables[i].texts.size(), sizes[i]);
            if (i > 0) QCOMPARE(tables[i].keys, en);
            for (const auto& text : tables[i].texts) QVERIFY2(!text.isEmpty(), qPrintable(tables[i].name));
        }
    }

    void englishTextsEqualKeysButEight() {
        const auto* en = m_mgr.table("en");
        QMap<QString, QString> exceptions;
        for (const auto& key : en->keys) {
            // A key without a text yields an empty string here, so it would show up as an
            // unexpected exception too.
            if (en->texts.value(key) != key) exceptions.insert(key, en->texts.value(key));
        }
        // Three texts gain a trailing blank, four lose one, and "state" gets a capital. Comparing
        // whole maps makes both a new difference and a vanished one fail.
        const QMap<QString, QString> expected{{"General Setting", "General Setting "},
                                              {"Program Proxy ", "Program Proxy"},
                                              {"Still Have ", "Still Have"},
                                              {"Local IP ", "Local IP"},
                                              {"Local Proxy ", "Local Proxy"},
                                              {"state", "State"},
                                              {"Visit", "Visit "},
                                              {"Contact customer via", "Contact customer via "}};
        QCOMPARE(exceptions, expected);
    }

    void lookupWithFallbacks_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("zh_tw by full name") << "zh" << "tw" << "OK" << QString::fromUtf8("完成");
        QTest::newRow("zh by language alone") << "zh" << "" << "OK" << QString::fromUtf8("完成");
        // The one key that only the English table has.
        QTest::newRow("zh missing key shows English") << "zh" << "tw" << "Please enter email address"
                                                      << "Please enter email address";
        QTest::newRow("en exception") << "en" << "" << "state" << "State";
        QTest::newRow("en trailing blank") << "en" << "" << "General Setting" << "General Setting ";
        QTest::newRow("id trailing blank") << "id" << "" << "Long-term Proxy" << "Agen Berjangka Panjang ";
        QTest::newRow("vi") << "vi" << "" << "Settings" << QString::fromUtf8("Cài đặt");
        QTest::newRow("vi own text for an English exception") << "vi" << "" << "Local IP " << "IP cục bộ";
        // The text lacks the key's trailing blank, which shows that the English table answered and
        // not the fallback to the key itself.
        QTest::newRow("unknown language falls to English") << "fr" << "" << "Still Have " << "Still Have";
        QTest::newRow("key in no table") << "vi" << "" << "Feedback success" << "Feedback success";
        QTest::newRow("key in no table, en") << "en" << "" << "Please enter code" << "Please enter code";
        // "State" is the province label and a separate key from "state", so the lookup must not
        // fold case.
        QTest::newRow("case counts") << "zh" << "tw" << "State" << QString::fromUtf8("州/省");
    }

    void lookupWithFallbacks() {
        QFETCH(QString, language);
        QFETCH(QString, country);
        QFETCH(QString, key);
        QFETCH(QString, text);
        QCOMPARE(in(language, country, key), text);
    }

    // A port's state ("Free"), the action that frees it ("free"), the
    // province column ("State") and the state columns of the port and used
    // lists ("Status") read as four different things in every language.
    void stateTextsDoNotClash_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QStringList>("texts");  // Free, free, State, Status
        QTest::newRow("en") << "en" << "" << QStringList{"Free", "free", "State", "Status"};
        QTest::newRow("zh_tw") << "zh" << "tw"
                               << QStringList{QString::fromUtf8("空閒"), QString::fromUtf8("釋放"),
                                              QString::fromUtf8("州/省"), QString::fromUtf8("狀態")};
        QTest::newRow("vi") << "vi" << ""
                            << QStringList{QString::fromUtf8("Trống"), QString::fromUtf8("giải phóng"), "Bang",
                                           QString::fromUtf8("Tình trạng")};
        QTest::newRow("id") << "id" << "" << QStringList{"Kosong", "lepas", "Provinsi", "Status"};
    }

    void stateTextsDoNotClash() {
        QFETCH(QString, language);
        QFETCH(QString, country);
        QFETCH(QStringList, texts);
        // Same order as the "texts" column, since the two lists are compared position by position.
        const QStringList keys{"Free", "free", "State", "Status"};
        QStringList shown;
        for (const auto& key : keys) shown << in(language, country, key);
        QCOMPARE(shown, texts);
        // The port list shows "(free)" in its sub-menu for the same state.
        if (language == u"zh") QCOMPARE(in(language, country, "(free)"), "(" + shown[0] + ")");
    }

    void noLocaleShowsKeys() {
        // With no locale not even English is consulted: its table would turn "state" into "State".
        m_mgr.setLocale(std::nullopt);
        QCOMPARE(m_mgr.text("state"), QStringLiteral("state"));
    }

    void screensRedrawOnLanguageChange() {
        // App takes references to the engine and the messenger, so both are declared first and
        // destroyed after it.
        halden::channel::BinaryMessenger messenger;
        QQmlApplicationEngine engine;
        App app(engine, messenger);
        engine.load(App::rootUrl());
        // A failed load leaves no root object, so this check has to come before first().
        QCOMPARE(engine.rootObjects().size(), 1);
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        QVERIFY(window);
        QCOMPARE(window->title(), QStringLiteral("Halden S5 Proxy"));
        // No event loop runs between the locale change and the title check, so the title has to
        // update within the setLocale call.
        app.translations().setLocale(UiLocale{"vi", ""});
        QCOMPARE(window->title(), QString::fromUtf8("Đặc vụ Halden S5"));
        app.translations().setLocale(UiLocale{"zh", "tw"});
        QCOMPARE(window->title(), QString::fromUtf8("Halden S5 代理"));
    }
};

// The window test needs a GUI application object, which the guiless variant of this macro would
// not create.
QTEST_MAIN(TranslationsTest)
#include "tst_translations.moc"
