// Registration, password reset with the send-code count-down, feedback and
// the local settings, against haldensim.
#include "app.h"
#include "pages/home/viewModel/feedback_view_model.h"
#include "pages/home/viewModel/home_setting_view_model.h"
#include "pages/login/model/login_view_model.h"
#include "service_fixture.h"
#include "ports/port_bindings.h"
#include "utils/local_storage.h"
#include "utils/platform.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

// Drives the settings, login and feedback view models through their properties and methods, then
// checks the toasts, the stored config and the requests the simulator recorded. One simulator
// serves the whole run, while init() gives each test a fresh fixture, store and port bindings, so
// counts of toasts start from nothing. Checks made locally are compared at once; anything that
// waits for the service's answer uses the QTRY macros. The language test also loads the real App
// window, to see a language switch reach the screen.
Q_IMPORT_QML_PLUGIN(HaldenAppPlugin)

using namespace halden::app;

namespace {

const QString kUser = QStringLiteral("demo_user");
const QString kPassword = QStringLiteral("demo-pass-1");
const QString kEmail = QStringLiteral("demo_user@haldensim.local");

// Sets the code and leaves the other fields at their defaults; the country limit test needs no
// more.
CountryModel country(const char* code) {
    CountryModel c;
    c.code = QString::fromLatin1(code);
    return c;
}

}  // namespace

class AccountSettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<simtest::Sim> sim;
    std::unique_ptr<ServiceFixture> s;
    HomeHooks hooks;
    std::unique_ptr<LocalStorage> storage;
    std::unique_ptr<PortBindings> ports;

    // Oldest first, each as its kind, a colon and the text. The list grows through a test, so
    // comparing the whole of it also proves that no extra toast appeared.
    QStringList toasts() const { return s->f.toast.toasts(); }
    // The store is a parameter so that the restart test can lay second bindings over a second
    // store. The repository is passed as a function that reads s when called, not when the
    // bindings are made.
    std::unique_ptr<PortBindings> bindingsOver(LocalStorage& store) {
        return std::make_unique<PortBindings>(store, s->f.config, [this]() -> RequestRepository& { return s->repo; },
                                              PortBindings::Options{});
    }

    // Reads the current ports and hooks, so a test that needs a hook sets it before calling this.
    // The launch switch is absent unless a test passes one.
    std::unique_ptr<HomeSettingViewModel> settings(LaunchAtLogin* launch = nullptr) {
        return std::make_unique<HomeSettingViewModel>(s->f.config, *ports, s->repo, s->f.texts, hooks, launch);
    }

private slots:
    void initTestCase() {
        sim = std::make_unique<simtest::Sim>(std::vector<std::string>{
            "--demo-user", kUser.toStdString(), "--demo-password", kPassword.toStdString()});
    }

    // The order matters: the storage is built on the new fixture's preferences and the bindings on
    // that storage. Clearing the hooks drops lambdas that captured local variables of the test
    // before.
    void init() {
        s = std::make_unique<ServiceFixture>(*sim);
        storage = std::make_unique<LocalStorage>(*s->f.prefs);
        ports = bindingsOver(*storage);
        hooks = HomeHooks{};
    }

    // --- settings ---

    void firstRunStoresTheDefaultRange() {
        // Counts rebuilds of the port list; showing the settings must cause none, which the last
        // line of this test checks.
        QSignalSpy rebuilt(ports.get(), &PortBindings::listReset);
        auto vm = settings();
        vm->initializeSettings();
        // Nothing is stored yet, so the default of 50 ports, 30000 to 30049, appears in the fields
        // and is written to the config as well.
        QCOMPARE(vm->property("beginPortController").toString(), QStringLiteral("30000"));
        QCOMPARE(vm->property("endPortController").toString(), QStringLiteral("30049"));
        QCOMPARE(s->f.config.getBeginPort(), QStringLiteral("30000"));
        QCOMPARE(s->f.config.getEndPort(), QStringLiteral("30049"));
        QCOMPARE(vm->property("limitCountryController").toString(), QString());
        for (const auto& l : vm->languageList()->languages()) QVERIFY(!l.isSelected);

        // A stored range is shown as stored.
        s->f.config.saveBeginPort("01025");
        // The leading zero survives because the port is kept as text. The range is now 1025 to
        // 30049, or 29025 ports, far over the limit of 500, and is still shown: the limits apply
        // when a range is saved.
        vm->initializeSettings();
        QCOMPARE(vm->property("beginPortController").toString(), QStringLiteral("01025"));
        QCOMPARE(rebuilt.count(), 0);
    }

    // Each row names the one toast expected, so a row that breaks two rules also fixes which check
    // comes first.
    void portRangeChecksInOrder_data() {
        QTest::addColumn<QString>("begin");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<int>("ports");  // entries of the rebuilt list; -1 refused
        const QString occupied = "info: The port you entered is occupied, please change another port to input!";
        QTest::newRow("begin empty") << "" << "30049" << "info: Please enter begin port" << -1;
        QTest::newRow("end empty") << "30000" << "" << "info: Please enter end port" << -1;
        QTest::newRow("1024") << "1024" << "1030" << "info: Start port not less than 1025!" << -1;
        // Both the low start and the size of the range are wrong here; the toast about the start
        // shows that it is checked before the size.
        QTest::newRow("1024 with end far off") << "1024" << "60000" << "info: Start port not less than 1025!" << -1;
        QTest::newRow("1025") << "1025" << "1030" << "success: Port Set succeeded" << 6;
        // Both ends count: 30499 - 30000 + 1 = 500, the largest range taken. One port more, in the
        // next row, is refused.
        QTest::newRow("500 ports") << "30000" << "30499" << "success: Port Set succeeded" << 500;
        QTest::newRow("501 ports") << "30000" << "30500" << "info: The port range cannot exceed 500!" << -1;
        QTest::newRow("end below begin")
            << "30000" << "29999"
            << "info: The end port number should not be less than the start port number, please re-enter" << -1;
        QTest::newRow("begin = end") << "30000" << "30000" << "success: Port Set succeeded" << 1;
        // 65100 to 65536 is 437 ports, so it passes the size check, but 65536 is no valid port
        // number and the range is reported as occupied.
        QTest::newRow("stored end above 65535") << "65100" << "65536" << occupied << -1;
        QTest::newRow("leading zero") << "01025" << "01030" << "success: Port Set succeeded" << 6;
    }
    void portRangeChecksInOrder() {
        QFETCH(QString, begin);
        QFETCH(QString, end);
        QFETCH(QString, toast);
        QFETCH(int, ports);
        // The fetched count named ports hides the member, hence this-> here and below.
        QSignalSpy rebuilt(this->ports.get(), &PortBindings::listReset);
        auto vm = settings();
        // Stores the default range first, so that a refused range can be shown to leave 30000 to
        // 30049 in place.
        vm->initializeSettings();
        vm->setProperty("beginPortController", begin);
        vm->setProperty("endPortController", end);
        const bool saved = vm->usePortRange();
        QCOMPARE(toasts(), QStringList{toast});
        // The return value must agree with the toast: true for a saved range, false for a refused
        // one.
        QCOMPARE(saved, ports >= 0);
        if (ports < 0) {
            QCOMPARE(s->f.config.getBeginPort(), QStringLiteral("30000"));
            QCOMPARE(s->f.config.getEndPort(), QStringLiteral("30049"));
            QCOMPARE(rebuilt.count(), 0);
            return;
        }
        // Stored as typed; the list covers the range as numbers.
        QCOMPARE(s->f.config.getBeginPort(), begin);
        QCOMPARE(s->f.config.getEndPort(), end);
        QCOMPARE(rebuilt.count(), 1);
        const QList<PortForwardModel> published = this->ports->entries();
        QCOMPARE(published.size(), ports);
        // Entries carry the number without its leading zeros, so typing 01025 gives a first entry
        // of 1025 while the config and the field keep 01025.
        QCOMPARE(published.first().port, QString::number(begin.toInt()));
        QCOMPARE(published.last().port, QString::number(end.toInt()));
        // The rebuilt list is also written to the store, so the saved entries and the published
        // ones must be equal.
        QCOMPARE(storage->getPortForwardList(), published);
        QCOMPARE(vm->property("beginPortController").toString(), begin);
    }

    void portFieldFilter_data() {
        QTest::addColumn<QString>("edited");
        QTest::addColumn<QString>("kept");
        QTest::newRow("digits") << "3000" << "3000";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("leading zero") << "01025" << "01025";
        // Text that does not fit is not cut back to its last good form: 300001 becomes 65535, not
        // 30000.
        QTest::newRow("sixth digit") << "300001" << "65535";
        QTest::newRow("letter") << "3000a" << "65535";
        QTest::newRow("sign") << "-1" << "65535";
        QTest::newRow("above 65535") << "70000" << "65535";
        QTest::newRow("65535") << "65535" << "65535";
        // Full-width digits are digits to Unicode but are refused; only 0 to 9 count.
        QTest::newRow("other digits") << QString::fromUtf8("３０") << "65535";
    }
    void portFieldFilter() {
        QFETCH(QString, edited);
        QFETCH(QString, kept);
        QCOMPARE(HomeSettingViewModel::portFieldText(edited), kept);
    }

    void countryLimit() {
        // The lower-case gb is deliberate: it must match GB typed further down, which shows that
        // case is ignored on the list's side too.
        hooks.allCountryModels = [] { return QList<CountryModel>{country("US"), country("CA"), country("gb")}; };
        auto vm = settings();
        // Saving turns the codes to upper case and drops the repeat while keeping the order, so
        // us,ca,us is stored and shown as US,CA.
        vm->setProperty("limitCountryController", "us,ca,us");
        vm->saveLimitCountry();
        QCOMPARE(s->f.config.getLimitCountry(), QStringLiteral("US,CA"));
        QCOMPARE(vm->property("limitCountryController").toString(), QStringLiteral("US,CA"));

        // A blank before a code, or an unknown code: refused, field kept.
        for (const char* bad : {"US, CA", "US,XX", "US,,CA"}) {
            // The empty piece in US,,CA is refused like an unknown code, although a wholly empty
            // field is accepted further down. Each refusal leaves both the stored limit and the
            // typed text alone.
            vm->setProperty("limitCountryController", bad);
            vm->saveLimitCountry();
            QCOMPARE(s->f.config.getLimitCountry(), QStringLiteral("US,CA"));
            QCOMPARE(vm->property("limitCountryController").toString(), QString::fromLatin1(bad));
        }
        // Known in any case; empty clears the limit.
        vm->setProperty("limitCountryController", "GB");
        vm->saveLimitCountry();
        QCOMPARE(s->f.config.getLimitCountry(), QStringLiteral("GB"));
        vm->setProperty("limitCountryController", "");
        vm->saveLimitCountry();
        QCOMPARE(s->f.config.getLimitCountry(), QString());
        const QString ok = "success: Limit Country save succeeded";
        const QString refused = "info: Save failed, please enter the country code correctly!";
        // Six saves, six toasts: the first list, the three bad ones, then GB and the cleared
        // limit.
        QCOMPARE(toasts(), (QStringList{ok, refused, refused, refused, ok, ok}));
    }

    void languageSwitchRetranslatesAtOnceAndSurvivesARestart() {
        halden::channel::BinaryMessenger messenger;
        QQmlApplicationEngine engine;
        App app(engine, messenger);
        engine.load(App::rootUrl());
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        QVERIFY(window);
        // Takes the App's translations but the fixture's config: the switch retranslates the App's
        // window, while the choice is stored where the second half of the test can read it back.
        HomeSettingViewModel vm(s->f.config, *ports, s->repo, app.translations(), hooks, nullptr);
        LoginViewModel login(s->repo, app.translations(), hooks);
        QSignalSpy labelChanged(&login, &LoginViewModel::sendCodeLabelChanged);
        vm.initializeSettings();
        QCOMPARE(login.sendCodeLabel(), QStringLiteral("send"));

        vm.selectLanguage(1);  // 中文繁體
        QCOMPARE(window->title(), QString::fromUtf8("Halden S5 代理"));
        // One switch must announce the label once.
        QCOMPARE(labelChanged.count(), 1);
        QCOMPARE(login.sendCodeLabel(), app.translations().table("zh_tw")->texts.value("send"));
        // Without this, a table that lacked a translation of the label could still pass the
        // comparison above.
        QVERIFY(login.sendCodeLabel() != QStringLiteral("send"));
        QList<bool> marks;
        for (const auto& l : vm.languageList()->languages()) marks << l.isSelected;
        QCOMPARE(marks, (QList<bool>{false, true, false, false}));

        // A new run over the same store.
        auto prefs = SettingsPreferenceStore::forFile(s->f.dir.filePath("prefs.ini"));
        // Reads the same preferences file through new objects, so the choice has to have reached
        // the file and not just memory.
        AppConfig again(*prefs, s->f.secure);
        QCOMPARE(HomeSettingViewModel::startLocale(again), (UiLocale{"zh", "tw"}));
        LocalStorage storage2(*prefs);
        auto ports2 = bindingsOver(storage2);
        // The fixture's own texts were not switched above, so the mark found here comes from the
        // stored choice.
        HomeSettingViewModel restarted(again, *ports2, s->repo, s->f.texts, hooks, nullptr);
        restarted.initializeSettings();
        marks.clear();
        for (const auto& l : restarted.languageList()->languages()) marks << l.isSelected;
        QCOMPARE(marks, (QList<bool>{false, true, false, false}));
        QCOMPARE(HomeSettingViewModel::startLocale(s->f.config).languageCode, QStringLiteral("zh"));
    }

    void launchAtLoginSwitch() {
        QTemporaryDir dir;
        // The autostart entry goes to a temporary folder, leaving the desktop's own settings as
        // they are.
        LaunchAtLogin launch("HaldenRelay", "/opt/halden/bin/haldenhost", dir.filePath("autostart"));
        auto vm = settings(&launch);
        vm->readLaunchAtStartup();
        QVERIFY(!vm->isLaunchAtStartup());
        // Set by hand to show that a toggle also clears the hover state.
        vm->setProperty("isLaunchHover", true);
        vm->toggleLaunchAtStartup();
        QVERIFY(vm->isLaunchAtStartup());
        QVERIFY(launch.isEnabled());
        QVERIFY(!vm->property("isLaunchHover").toBool());
        // The state comes from the system, also when changed elsewhere.
        QVERIFY(launch.setEnabled(false));
        vm->readLaunchAtStartup();
        QVERIFY(!vm->isLaunchAtStartup());
        // Starting from off, the first toggle turns it on and the second off again, after which
        // the entry file must be gone.
        vm->toggleLaunchAtStartup();
        vm->toggleLaunchAtStartup();
        QVERIFY(!vm->isLaunchAtStartup());
        QVERIFY(!QFile::exists(launch.entryPath()));
    }

    // --- account ---

    void registrationChecksThenSignsIn() {
        std::optional<LoginModel> signedIn;
        QStringList order;
        hooks.signedIn = [&](const LoginModel& m, std::function<void()> success) {
            signedIn = m;
            order << "signedIn";
            // The hook decides when the sign-in is complete; calling success from here is what
            // puts it after signedIn in the recorded order.
            success();
        };
        LoginViewModel vm(s->repo, s->f.texts, hooks);
        QSignalSpy registered(&vm, &LoginViewModel::registered);
        // Called with one more field filled each time, so every attempt gets one check further:
        // email, password, then the confirmation.
        auto attempt = [&] { vm.registerAccount([&] { order << "success"; }); };
        attempt();
        vm.setProperty("registerEmail", "new.user@example.test");
        attempt();
        vm.setProperty("registerPassword", "secret-1");
        attempt();
        QCOMPARE(toasts(), (QStringList{"info: Please enter email address", "info: Please enter password",
                                        "info: Please enter confirmPassword"}));
        // The three local refusals must not reach the service at all.
        QVERIFY(s->recorded("/v2/user/register").empty());

        // Mismatching passwords go out as typed; the service's reason shows.
        vm.setProperty("registerConfirm", "secret-2");
        attempt();
        QTRY_COMPARE(toasts().size(), 4);
        QCOMPARE(toasts().last(), QStringLiteral("error: The two passwords do not match"));
        QVERIFY(!signedIn);

        vm.setProperty("registerConfirm", "secret-1");
        attempt();
        QTRY_VERIFY(signedIn.has_value());
        QCOMPARE(order, (QStringList{"signedIn", "success"}));
        QCOMPARE(registered.count(), 1);
        QCOMPARE(signedIn->info->email, QStringLiteral("new.user@example.test"));
        // The last of two recorded requests; the first was the one with mismatching passwords.
        const auto form = s->recorded("/v2/user/register").back()["form"];
        // The field has to be present in the form even though nobody was named, so its presence
        // and its empty value are checked apart.
        QVERIFY(form.contains("inviter_code"));
        QCOMPARE(q(form["inviter_code"]), QString());
        QTRY_VERIFY(s->operateTags().contains("login_ok"));
    }

    void sendCodeCountsDownSixtySeconds() {
        // The view model owns the timer; this plain pointer stays usable because the view model
        // lives to the end of the test. Firing by hand replaces a minute of waiting.
        auto* timer = new ManualTimer;
        LoginViewModel vm(s->repo, s->f.texts, hooks, std::unique_ptr<PeriodicTimer>(timer));
        vm.sendCode();
        QCOMPARE(toasts(), QStringList{"info: Please enter email address"});

        // A failing call does not start the count-down.
        vm.setProperty("resetEmail", "nobody@example.test");
        vm.sendCode();
        QTRY_COMPARE(toasts().size(), 2);
        QVERIFY(vm.canSendCode());
        QVERIFY(!timer->isActive());

        vm.setProperty("resetEmail", kEmail);
        vm.sendCode();
        QTRY_VERIFY(!vm.canSendCode());
        QCOMPARE(toasts().last(), QStringLiteral("success: Send successfully"));
        QCOMPARE(vm.sendCodeLabel(), QStringLiteral("60s"));
        QCOMPARE(timer->interval(), std::chrono::milliseconds(1000));
        vm.sendCode();  // locked: nothing sent
        // Gives a request sent by mistake time to be recorded. The two expected are the failed one
        // and the good one; the call without an address sent nothing.
        QTest::qWait(100);
        QCOMPARE(s->recorded("/v2/user/send_code").size(), 2u);

        timer->fire();
        QCOMPARE(vm.sendCodeLabel(), QStringLiteral("59s"));
        // The first tick took 60 to 59, so 58 more leave 1 and the button still locked. The next
        // tick unlocks it and stops the timer.
        timer->fire(58);
        QCOMPARE(vm.sendCodeLabel(), QStringLiteral("1s"));
        QVERIFY(!vm.canSendCode());
        timer->fire();
        QCOMPARE(vm.sendCodeLabel(), QStringLiteral("send"));
        QVERIFY(vm.canSendCode());
        QVERIFY(!timer->isActive());

        vm.sendCode();
        QTRY_COMPARE(s->recorded("/v2/user/send_code").size(), 3u);
        QTRY_COMPARE(vm.sendCodeLabel(), QStringLiteral("60s"));
    }

    void passwordResetDoesNotSignIn() {
        LoginViewModel vm(s->repo, s->f.texts, hooks);
        bool signedIn = false;
        hooks.signedIn = [&](const LoginModel&, std::function<void()>) { signedIn = true; };
        int done = 0;
        auto attempt = [&] { vm.forgotPassword([&] { ++done; }); };
        attempt();
        vm.setProperty("resetEmail", kEmail);
        attempt();
        // Any code gets past the local check for an empty field; the real one from the simulator's
        // mail replaces it before a request goes out.
        vm.setProperty("resetCode", "000000");
        attempt();
        // The same password the account already has, so the reset leaves it as the simulator was
        // started.
        vm.setProperty("resetPassword", kPassword);
        attempt();
        QCOMPARE(toasts(), (QStringList{"info: Please enter email address", "info: Please enter code",
                                        "info: Please enter password", "info: Please enter confirmPassword"}));
        QVERIFY(s->recorded("/v2/user/forget").empty());

        vm.setProperty("resetConfirm", kPassword);
        vm.sendCode();
        // The lock begins once the service has accepted the request, so the mail read next is
        // already there.
        QTRY_VERIFY(!vm.canSendCode());
        vm.setProperty("resetCode", q(sim->AdminGet("/admin/mail").back()["code"]));
        QSignalSpy changed(&vm, &LoginViewModel::passwordChanged);
        attempt();
        QTRY_COMPARE(done, 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(toasts().last(), QStringLiteral("success: Password changed successfully"));
        QVERIFY(!signedIn);
        // A reset must leave no trace of a sign-in: no stored login and no signed-in flag.
        QVERIFY(!s->f.secure.items.contains("LoginModel"));
        QVERIFY(!s->f.config.getIsLogin());
    }

    void feedbackChecksSendsAndCloses() {
        FeedbackViewModel vm(s->repo, s->f.texts);
        vm.setToastDuration(std::chrono::milliseconds(10));
        QSignalSpy closed(&vm, &FeedbackViewModel::closeFeedbackView);
        vm.feedback();
        // Type 0 stands for nothing chosen and was refused above; 2 is sent further down as
        // Consultation for use.
        vm.setProperty("questionType", 2);
        vm.feedback();
        QCOMPARE(toasts(), (QStringList{"info: Please select the question type",
                                        "info: \"Detailed description\" Can not be empty!"}));
        vm.setProperty("feedbackDescription", "It works");
        s->f.texts.setLocale(UiLocale{"vi", ""});  // "cate" is never translated
        vm.feedback();
        QTRY_COMPARE(closed.count(), 1);
        QCOMPARE(toasts().last(), QStringLiteral("info: Feedback success"));
        const auto form = s->recorded("/log/feedback").back()["form"];
        QCOMPARE(q(form["cate"]), QStringLiteral("Consultation for use"));
        QCOMPARE(q(form["content"]), QStringLiteral("It works"));
        QCOMPARE(q(form["email"]), QString());

        // Reset clears the chosen type and the description but must keep the open tab.
        vm.setProperty("feedbackTab", 2);
        vm.reset();
        QCOMPARE(vm.property("questionType").toInt(), 0);
        QCOMPARE(vm.property("feedbackDescription").toString(), QString());
        QCOMPARE(vm.property("feedbackTab").toInt(), 2);

        // With no address configured the built-in one is used; a configured one is returned as it
        // is.
        vm.copyEmail(FeedbackViewModel::supportEmail(QString()));
        QCOMPARE(QGuiApplication::clipboard()->text(), FeedbackViewModel::kBuiltInSupportEmail);
        QCOMPARE(FeedbackViewModel::supportEmail("help@example.test"), QStringLiteral("help@example.test"));
        // The toast was made while the language was still vi, so it is compared with that table;
        // switching afterwards must not alter it.
        s->f.texts.setLocale(UiLocale{"en", ""});
        QCOMPARE(toasts().last(), QString("success: ") + s->f.texts.table("vi")->texts.value("Copy success!"));
    }
};

// A full GUI application is needed for the window and the clipboard used above.
QTEST_MAIN(AccountSettingsTest)
#include "tst_account_settings.moc"
