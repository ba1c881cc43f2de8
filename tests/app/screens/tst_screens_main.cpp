// Qt Quick Test runner for the screens: each test file gets the home
// controller against haldensim (with a signed-in demo account) as
// `homePageController`, the toast layer as `toastLayer`, and the world as
// `screenWorld`.
#include "screen_world.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(HaldenAppPlugin)

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        if (!m_world) {
            m_world = std::make_unique<ScreenWorld>();
            m_world->startSignedIn();
        }
        m_world->publish(engine);
    }
    void cleanupTestCase() { m_world.reset(); }

private:
    std::unique_ptr<ScreenWorld> m_world;
};

QUICK_TEST_MAIN_WITH_SETUP(screens, Setup)

#include "tst_screens_main.moc"
