// The engine's start through the host and the replay of the stored
// bindings: the first start of a run (with the control API key and the
// port asked for; the host answers with the port the engine holds, which
// the engine link takes), a later start when another account or a new
// password signs in, the wait for the engine's control API, the replay
// with its one retry and its one message, and a new control API key. An
// engine the App did not start (HALDEN_ENGINE_API) gets no start: the
// replay goes to it. It also tells what the window says about the control
// port (`engineNotice`).
#pragma once

#include "model/enums.h"
#include "workflows/workflow_context.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace halden::app {

class EngineLink;
class S5ProxyPlugin;

class StartUpWorkflow : public QObject {
    Q_OBJECT
public:
    StartUpWorkflow(const WorkflowContext& context, S5ProxyPlugin& plugin, QObject* parent = nullptr);
    ~StartUpWorkflow() override;

    // Starts the engine through the host when a user is signed in; one
    // first start per run, a failed one may be tried again. `done` gets
    // whether the host accepted it (nothing runs when nobody is signed in
    // or the engine was started already).
    void startProxy(std::function<void(bool)> done = {});
    // After a sign-in while the engine runs: when the signed-in user name
    // or password differs from the engine's, starts it once more with the
    // new values (the running engine takes them over) and replays the
    // stored bindings. Never while another start is under way.
    void restartProxyOnNewCredentials();
    // Replays the stored bindings (PortBindings::replay); the user is told
    // once which ports could not be restored.
    void setLastPortsSession(std::function<void()> done = {});
    bool isEngineStarted() const { return m_isEngineStarted; }
    // "New key" of the API page: the engine takes a new control API key at
    // once, then the App's requests and the API page's address name it and
    // the key file keeps it. Not for an engine the App did not start.
    void replaceApiKey();
    // Another program holds the control port asked for, or all of the
    // range; empty when all is well (translated).
    QString engineNotice() const;

signals:
    void engineNoticeChanged();

private:
    void sendStart(bool onlyIfChanged, std::function<void(bool)> done);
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

    void engineLinkChanged();
    EngineLink& link() const;

    const WorkflowContext& m_ctx;
    S5ProxyPlugin& m_plugin;
    QString m_shownEngineNotice;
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
