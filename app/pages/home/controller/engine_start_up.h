// The engine's start through the host and the replay of the stored
// bindings: the first start of a run (with the control API key and the
// port asked for; the host answers with the port the engine holds, which
// the engine link takes), a later start when another account or a new
// password signs in, the wait for the engine's control API, the replay
// with its one retry and its one message, and a new control API key. An
// engine the App did not start (HALDEN_ENGINE_API) gets no start: the
// replay goes to it. The home controller owns it and delegates its engine
// operations here.
#pragma once

#include "model/enums.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace halden::app {

class HomePageController;

class EngineStartUp : public QObject {
    Q_OBJECT
public:
    explicit EngineStartUp(HomePageController& home);
    ~EngineStartUp() override;

    // See HomePageController::startProxy, restartProxyOnNewCredentials and
    // setLastPortsSession.
    void startProxy(std::function<void(bool)> done = {});
    void restartProxyOnNewCredentials();
    void setLastPortsSession(std::function<void()> done = {});
    bool isEngineStarted() const { return m_isEngineStarted; }
    // See HomePageController::newApiKey.
    void replaceApiKey();

private:
    struct Replay;
    void sendStart(bool onlyIfChanged, std::function<void(bool)> done);
    void replayNext(std::shared_ptr<Replay> replay);
    void finishReplay(const std::shared_ptr<Replay>& replay);
    // Asks the engine's control API for its status until it answers or
    // `engineReadyTimeout` has passed.
    void waitForEngine(std::function<void(bool up)> done);
    // Waits for the engine, then replays the stored bindings into it (or
    // tells the user it does not answer).
    void waitForEngineThenReplay();
    void pollEngine(std::shared_ptr<QDeadlineTimer> deadline, std::function<void(bool up)> done);
    // The engine does not answer, or holds no control port: the stored
    // bindings stay stored and show as free.
    void engineUnreachable();
    // Static exits belong to the account that bound them: after a switch
    // to another account they are freed instead of replayed.
    void freeStaticBindings();
    QByteArray passwordDigest(const QString& password) const;

    HomePageController& m_home;
    bool m_isEngineStarted = false;
    bool m_engineStartUnderWay = false;
    bool m_recheckEngineCredentials = false;
    // What the engine was last started with; the password only as a
    // salted digest, to tell a new one from the same.
    QString m_engineUsername;
    QByteArray m_enginePasswordDigest;
    QByteArray m_digestSalt;
};

}  // namespace halden::app
