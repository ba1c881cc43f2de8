#include "pages/home/controller/engine_start_up.h"

#include "common/api_key_file.h"
#include "lang/translation_mgr.h"
#include "pages/home/controller/home_controller.h"
#include "utils/crypto_utils.h"
#include "utils/logger_utils.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <utility>

namespace halden::app {

namespace {

const QString kGetServerStatus = QStringLiteral("/api/get_server_status");

// Between two status requests while the engine comes up, and before a
// replay that found no engine is tried again.
constexpr int kEnginePollMs = 100;
constexpr int kReplayRetryMs = 500;

const QString kEngineUnreachable = QStringLiteral(
    "The proxy engine does not answer on port %1. Another program may be using that port; your saved ports stay "
    "inactive until the App is started again.");
const QString kPortsNotRestored = QStringLiteral("These ports could not be restored: %1");
const QString kKeySetOutside = QStringLiteral("The key of this engine is set outside the App (HALDEN_API_KEY)");
const QString kKeyNotTaken = QStringLiteral("The proxy engine did not take the new key; the old one stays in use");
const QString kKeyNotKept = QStringLiteral("The new key is in use, but it could not be saved: it lasts until the App ends");
const QString kKeyReplaced = QStringLiteral("New key in use: programs that use the old one need the new address");

}  // namespace

EngineStartUp::EngineStartUp(HomePageController& home) : QObject(&home), m_home(home) {
    for (int i = 0; i < 4; ++i) {
        const quint32 word = QRandomGenerator::system()->generate();
        m_digestSalt.append(reinterpret_cast<const char*>(&word), sizeof word);
    }
}

EngineStartUp::~EngineStartUp() = default;

void EngineStartUp::startProxy(std::function<void(bool)> done) {
    if (!m_home.m_services.config.getIsLogin() || m_isEngineStarted) return;
    // Set before anything is awaited: a sign-in finishing meanwhile must
    // not issue a second start.
    m_isEngineStarted = true;
    sendStart(false, std::move(done));
}

void EngineStartUp::restartProxyOnNewCredentials() {
    if (!m_isEngineStarted || !m_home.m_services.config.getIsLogin()) return;
    // One start at a time: the one under way looks again when it ends.
    if (m_engineStartUnderWay) {
        m_recheckEngineCredentials = true;
        return;
    }
    sendStart(true, {});
}

void EngineStartUp::sendStart(bool onlyIfChanged, std::function<void(bool)> done) {
    m_engineStartUnderWay = true;
    QPointer<EngineStartUp> self(this);
    // The record in memory: the sign-in just made, never a re-read of a
    // secure store that may not be able to keep it.
    m_home.m_services.config.withLoginModel([self, onlyIfChanged, done](const std::optional<LoginModel>& stored) {
        if (!self) return;
        const QString username = stored && stored->info ? stored->info->username : QString();
        const QString password = stored && stored->info ? CryptoUtils::tolvaneDecrypto(stored->info->pwd) : QString();
        const QString session = stored ? stored->session_id.value_or(QString()) : QString();
        // The engine keeps whatever it was given: it takes new credentials
        // only when they differ, and never empty ones.
        auto finish = [self, onlyIfChanged, done](bool ok) {
            self->m_engineStartUnderWay = false;
            if (!ok && !onlyIfChanged) self->m_isEngineStarted = false;
            if (done) done(ok);
            if (self->m_recheckEngineCredentials) {
                self->m_recheckEngineCredentials = false;
                self->restartProxyOnNewCredentials();
            }
        };
        EngineLink& link = self->m_home.repository().engineLink();
        if (link.external()) {
            // An engine that runs already, with credentials of its own: the
            // stored bindings go to it once it answers (once a run).
            if (!onlyIfChanged) self->waitForEngineThenReplay();
            finish(true);
            return;
        }
        const QByteArray digest = self->passwordDigest(password);
        if (onlyIfChanged && (username.isEmpty() || password.isEmpty() ||
                              (username == self->m_engineUsername && digest == self->m_enginePasswordDigest))) {
            finish(true);
            return;
        }
        const bool otherAccount =
            onlyIfChanged && !self->m_engineUsername.isEmpty() && username != self->m_engineUsername;
        bool beginOk = false;
        bool endOk = false;
        const qint64 startPort = self->m_home.m_services.config.getBeginPort().toLongLong(&beginOk);
        const qint64 endPort = self->m_home.m_services.config.getEndPort().toLongLong(&endOk);
        if (!beginOk || !endOk) {
            Logger::write(QStringLiteral("the stored port range is not a number; the engine is not started"), true);
            finish(false);
            return;
        }
        auto started = [self, username, digest, otherAccount, finish](S5ProxyPlugin::StartReply reply) {
            if (!self) return;
            if (!reply.accepted) return finish(false);
            self->m_engineUsername = username;
            self->m_enginePasswordDigest = digest;
            if (otherAccount) self->freeStaticBindings();
            // Engine calls go to the port the engine holds, and to none
            // before the host has named it.
            self->m_home.repository().engineLink().engineStarted(reply.port);
            if (reply.port != 0) {
                Logger::write(QStringLiteral("the engine's control API listens on port %1").arg(reply.port));
            }
            if (reply.port == 0) {
                // Tried again at the next sign-in.
                self->engineUnreachable();
                return finish(false);
            }
            self->waitForEngineThenReplay();
            finish(true);
        };
        self->m_home.m_proxyPlugin.startProxy(password, endPort - startPort + 1, session, startPort, username,
                                              link.askedPort(), link.key(), started);
    });
}

void EngineStartUp::waitForEngineThenReplay() {
    QPointer<EngineStartUp> self(this);
    // The engine listens by now; a start empties the bindings of the range.
    waitForEngine([self](bool up) {
        if (!self) return;
        if (up) {
            self->setLastPortsSession();
        } else {
            self->engineUnreachable();
        }
    });
}

void EngineStartUp::replaceApiKey() {
    EngineLink& link = m_home.repository().engineLink();
    ToastLayer& toast = m_home.m_services.toast;
    if (link.external()) {
        toast.showInfo(m_home.tr(kKeySetOutside));
        return;
    }
    const QString key = ApiKeyFile::makeKey();
    QPointer<EngineStartUp> self(this);
    // The engine takes the key first (at once, and for every later start of
    // this run); only then do the App's requests name it.
    m_home.m_proxyPlugin.setApiKey(key, [self, key](bool ok) {
        if (!self) return;
        ToastLayer& toast = self->m_home.m_services.toast;
        if (!ok) {
            toast.showError(self->m_home.tr(kKeyNotTaken));
            return;
        }
        EngineLink& link = self->m_home.repository().engineLink();
        link.setKey(key);
        QString why;
        if (!link.keepKey(key, &why)) {
            Logger::write(QStringLiteral("the new control API key cannot be kept: %1").arg(why), true);
            toast.showError(self->m_home.tr(kKeyNotKept));
            return;
        }
        toast.showSuccess(self->m_home.tr(kKeyReplaced));
    });
}

QByteArray EngineStartUp::passwordDigest(const QString& password) const {
    return QCryptographicHash::hash(m_digestSalt + password.toUtf8(), QCryptographicHash::Sha256);
}

void EngineStartUp::waitForEngine(std::function<void(bool)> done) {
    pollEngine(std::make_shared<QDeadlineTimer>(m_home.m_options.engineReadyTimeout), std::move(done));
}

void EngineStartUp::pollEngine(std::shared_ptr<QDeadlineTimer> deadline, std::function<void(bool)> done) {
    QPointer<EngineStartUp> self(this);
    m_home.repository().engineRequest(kGetServerStatus, {}, {}, {}, [self, deadline, done](Outcome<ResponseBody> outcome) {
        if (!self) return;
        if (outcome.value) return done(true);
        if (deadline->hasExpired()) return done(false);
        QTimer::singleShot(kEnginePollMs, self, [self, deadline, done] {
            if (self) self->pollEngine(deadline, done);
        });
    });
}

void EngineStartUp::engineUnreachable() {
    const EngineLink& link = m_home.repository().engineLink();
    if (link.ready()) {
        Logger::write(QStringLiteral("the engine's control API on port %1 does not answer").arg(link.port()), true);
        m_home.m_services.toast.showError(m_home.tr(kEngineUnreachable).arg(link.port()));
    } else {
        // The window says so already (HomePageController::engineNotice).
        Logger::write(QStringLiteral("the engine could listen on none of the ports %1 to %2 for its control API")
                          .arg(link.askedPort())
                          .arg(link.lastPort()),
                      true);
    }
    // Kept for the next start, shown as what they are now: not relaying.
    for (const auto& entry : m_home.m_services.storage.getPortForwardList()) {
        if (entry.isBound()) m_home.m_inactivePorts.insert(entry.port, *entry.bindIP);
    }
    m_home.setPortForwardRecords(m_home.m_services.storage.getPortForwardList());
}

void EngineStartUp::freeStaticBindings() {
    for (const auto& entry : m_home.m_services.storage.getPortForwardList()) {
        const qint64 type = entry.type.value_or(0);
        if (entry.isBound() && (type == 4 || type == 5)) {
            m_home.m_services.storage.updatePortForwardList(0, entry.port, std::nullopt, std::nullopt);
        }
    }
    m_home.setPortForwardRecords(m_home.m_services.storage.updateSetPort());
}

struct EngineStartUp::Replay {
    QList<PortForwardModel> entries;
    qsizetype next = 0;
    bool retried = false;  // the current entry found no engine once
    QStringList notRestored;
    std::function<void()> done;
};

void EngineStartUp::setLastPortsSession(std::function<void()> done) {
    auto replay = std::make_shared<Replay>();
    replay->done = std::move(done);
    // The engine answers now: what it did not take before is tried again.
    m_home.m_inactivePorts.clear();
    for (const auto& entry : m_home.m_services.storage.getPortForwardList()) {
        if (entry.isBound()) replay->entries.push_back(entry);
    }
    replayNext(replay);
}

void EngineStartUp::replayNext(std::shared_ptr<Replay> replay) {
    if (replay->next >= replay->entries.size()) return finishReplay(replay);
    const PortForwardModel entry = replay->entries[replay->next];
    QPointer<EngineStartUp> self(this);
    auto outcome = [self, replay, entry](BindOutcome result) {
        if (!self) return;
        if (result == BindOutcome::Unreachable && !replay->retried) {
            replay->retried = true;
            QTimer::singleShot(kReplayRetryMs, self, [self, replay] {
                if (self) self->replayNext(replay);
            });
            return;
        }
        replay->retried = false;
        ++replay->next;
        if (result == BindOutcome::Refused) {
            // A dead binding: the port is free again.
            self->m_home.m_services.storage.updatePortForwardList(0, entry.port, std::nullopt, std::nullopt);
            replay->notRestored << entry.port;
        } else if (result == BindOutcome::Unreachable) {
            self->m_home.m_inactivePorts.insert(entry.port, *entry.bindIP);
            replay->notRestored << entry.port;
        }
        self->replayNext(replay);
    };
    const qint64 type = entry.type.value_or(0);
    if (type == 4) {
        m_home.m_longProxyViewModel->replayPortSession(entry.port, 1, entry.lineModel, std::nullopt, outcome);
    } else if (type == 5) {
        m_home.m_longProxyViewModel->replayPortSession(entry.port, 2, std::nullopt, entry.usedListModel, outcome);
    } else {
        m_home.bindPort(entry.port, SetPortType::other, entry.lineModel, entry.favoriteListModel, false,
                 entry.todayListModel, outcome);
    }
}

void EngineStartUp::finishReplay(const std::shared_ptr<Replay>& replay) {
    if (!replay->notRestored.isEmpty()) {
        m_home.m_services.toast.showError(m_home.tr(kPortsNotRestored).arg(replay->notRestored.join(QStringLiteral(", "))));
    }
    m_home.setPortForwardRecords(m_home.m_services.storage.getPortForwardList());
    if (replay->done) replay->done();
}

}  // namespace halden::app
