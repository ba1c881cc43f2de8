/*
 * Brings the proxy engine up after a sign-in and keeps it in step with the account. startProxy and
 * restartProxyOnNewCredentials both lead to sendStart, which hands the credentials and port range
 * to the plugin. Once the engine's port is known, the workflow polls its status and then replays
 * the stored bindings, or marks them inactive when no answer comes. Changes of the engine link
 * drive the notice text and its message. Two flags keep a single start under way, and a credential
 * change that arrives meanwhile is looked at when that start ends.
 */
#include "workflows/start_up_workflow.h"

#include "common/api_key_file.h"
#include "lang/translation_mgr.h"
#include "http/request_repository.h"
#include "plugin/s5_proxy_plugin.h"
#include "ports/port_bindings.h"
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

// Between two status requests while the engine comes up.
constexpr int kEnginePollMs = 100;

const QString kEngineUnreachable = QStringLiteral(
    "The proxy engine does not answer on port %1. Another program may be using that port; your saved ports stay "
    "inactive until the App is started again.");
const QString kControlPortMoved = QStringLiteral("Port %1 is used by another program: the App's proxy engine answers on port %2");
const QString kNoControlPort = QStringLiteral(
    "Ports %1 to %2 are used by other programs: the App's proxy engine has no control port, and your ports stay inactive");
const QString kPortsNotRestored = QStringLiteral("These ports could not be restored: %1");
const QString kKeySetOutside = QStringLiteral("The key of this engine is set outside the App (HALDEN_API_KEY)");
const QString kKeyNotTaken = QStringLiteral("The proxy engine did not take the new key; the old one stays in use");
const QString kKeyNotKept = QStringLiteral("The new key is in use, but it could not be saved: it lasts until the App ends");
const QString kKeyReplaced = QStringLiteral("New key in use: programs that use the old one need the new address");

}  // namespace

StartUpWorkflow::StartUpWorkflow(const WorkflowContext& context, S5ProxyPlugin& plugin, QObject* parent)
    : QObject(parent), m_ctx(context), m_plugin(plugin) {
    connect(&link(), &EngineLink::changed, this, &StartUpWorkflow::engineLinkChanged);
    if (m_ctx.texts) {
        connect(m_ctx.texts, &TranslationMgr::localeChanged, this, [this] {
            // The new wording is recorded as already shown, so the next link change does not take
            // a mere translation for a new notice and show it again.
            m_shownEngineNotice = engineNotice();
            emit engineNoticeChanged();
        });
    }
    // Four 32-bit words make a 16-byte salt, drawn anew for each object, so its digests can be
    // compared only with its own.
    for (int i = 0; i < 4; ++i) {
        const quint32 word = QRandomGenerator::system()->generate();
        m_digestSalt.append(reinterpret_cast<const char*>(&word), sizeof word);
    }
}

StartUpWorkflow::~StartUpWorkflow() = default;

// Does nothing when signed out or already started, and `done` is not called then.
void StartUpWorkflow::startProxy(std::function<void(bool)> done) {
    if (!m_ctx.config.getIsLogin() || m_isEngineStarted) return;
    // Set before anything is awaited: a sign-in finishing meanwhile must
    // not issue a second start.
    m_isEngineStarted = true;
    sendStart(false, std::move(done));
}

void StartUpWorkflow::restartProxyOnNewCredentials() {
    if (!m_isEngineStarted || !m_ctx.config.getIsLogin()) return;
    // One start at a time: the one under way looks again when it ends.
    if (m_engineStartUnderWay) {
        // Several changes during one start collapse into one recheck, which asks for the login
        // record again.
        m_recheckEngineCredentials = true;
        return;
    }
    sendStart(true, {});
}

// `onlyIfChanged` is false for the first start and true for a restart, which may end without
// calling the plugin. The ways of ending go through `finish`, which releases the start flag.
void StartUpWorkflow::sendStart(bool onlyIfChanged, std::function<void(bool)> done) {
    m_engineStartUnderWay = true;
    QPointer<StartUpWorkflow> self(this);
    // The record in memory: the sign-in just made, never a re-read of a
    // secure store that may not be able to keep it.
    m_ctx.config.withLoginModel([self, onlyIfChanged, done](const std::optional<LoginModel>& stored) {
        if (!self) return;
        const QString username = stored && stored->info ? stored->info->username : QString();
        const QString password = stored && stored->info ? CryptoUtils::tolvaneDecrypto(stored->info->pwd) : QString();
        const QString session = stored ? stored->session_id.value_or(QString()) : QString();
        // The engine keeps whatever it was given: it takes new credentials
        // only when they differ, and never empty ones.
        auto finish = [self, onlyIfChanged, done](bool ok) {
            self->m_engineStartUnderWay = false;
            // A failed first start clears the flag so that startProxy can try again. A failed
            // restart leaves it set, so that later credential changes still get past the check in
            // restartProxyOnNewCredentials.
            if (!ok && !onlyIfChanged) self->m_isEngineStarted = false;
            if (done) done(ok);
            // Runs after m_engineStartUnderWay is cleared; otherwise the recheck would only set
            // its own flag again. After a failed first start it returns at once.
            if (self->m_recheckEngineCredentials) {
                self->m_recheckEngineCredentials = false;
                self->restartProxyOnNewCredentials();
            }
        };
        EngineLink& engine = self->link();
        if (engine.external()) {
            // An engine that runs already, with credentials of its own: the
            // stored bindings go to it once it answers (once a run).
            if (!onlyIfChanged) self->waitForEngineThenReplay();
            finish(true);
            return;
        }
        const QByteArray digest = self->passwordDigest(password);
        // Skipping an unchanged restart matters: a new start would empty the port bindings for
        // nothing. The skip still counts as a success.
        if (onlyIfChanged && (username.isEmpty() || password.isEmpty() ||
                              (username == self->m_engineUsername && digest == self->m_enginePasswordDigest))) {
            finish(true);
            return;
        }
        // True only when a restart changes the user: going from user1 to user2 counts, a new
        // password for user1 does not.
        const bool otherAccount =
            onlyIfChanged && !self->m_engineUsername.isEmpty() && username != self->m_engineUsername;
        bool beginOk = false;
        bool endOk = false;
        const qint64 startPort = self->m_ctx.config.getBeginPort().toLongLong(&beginOk);
        const qint64 endPort = self->m_ctx.config.getEndPort().toLongLong(&endOk);
        if (!beginOk || !endOk) {
            Logger::write(QStringLiteral("the stored port range is not a number; the engine is not started"), true);
            finish(false);
            return;
        }
        auto started = [self, username, digest, otherAccount, finish](S5ProxyPlugin::StartReply reply) {
            if (!self) return;
            if (!reply.accepted) return finish(false);
            // Recorded only once the engine has accepted them: after a refusal, the next sign-in
            // with the same credentials is still seen as a change.
            self->m_engineUsername = username;
            self->m_enginePasswordDigest = digest;
            // Comes before the replay, so that the previous account's static bindings are not
            // restored under the new one.
            if (otherAccount) self->freeStaticBindings();
            // Engine calls go to the port the engine holds, and to none
            // before the host has named it.
            self->link().engineStarted(reply.port);
            if (reply.port != 0) {
                Logger::write(QStringLiteral("the engine's control API listens on port %1").arg(reply.port));
            }
            if (reply.port == 0) {
                // Tried again at the next sign-in.
                self->engineUnreachable();
                return finish(false);
            }
            // `done(true)` means that the engine took the start; polling and replay go on
            // afterwards, and their failure is told through messages only.
            self->waitForEngineThenReplay();
            finish(true);
        };
        // Both ends of the range are included, hence the + 1: 5000 to 5099 asks for 100 ports.
        self->m_plugin.startProxy(password, endPort - startPort + 1, session, startPort, username,
                                              engine.askedPort(), engine.key(), started);
    });
}

void StartUpWorkflow::waitForEngineThenReplay() {
    QPointer<StartUpWorkflow> self(this);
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

void StartUpWorkflow::replaceApiKey() {
    EngineLink& engine = link();
    ToastLayer& toast = m_ctx.toast;
    if (engine.external()) {
        toast.showInfo(m_ctx.tr(kKeySetOutside));
        return;
    }
    const QString key = ApiKeyFile::makeKey();
    QPointer<StartUpWorkflow> self(this);
    // The engine takes the key first (at once, and for every later start of
    // this run); only then do the App's requests name it.
    m_plugin.setApiKey(key, [self, key](bool ok) {
        if (!self) return;
        ToastLayer& toast = self->m_ctx.toast;
        if (!ok) {
            toast.showError(self->m_ctx.tr(kKeyNotTaken));
            return;
        }
        EngineLink& engine = self->link();
        engine.setKey(key);
        QString why;
        // A failed save does not undo the switch, since the engine already uses the new key; the
        // user is told that it will not last.
        if (!engine.keepKey(key, &why)) {
            Logger::write(QStringLiteral("the new control API key cannot be kept: %1").arg(why), true);
            toast.showError(self->m_ctx.tr(kKeyNotKept));
            return;
        }
        toast.showSuccess(self->m_ctx.tr(kKeyReplaced));
    });
}

// Lets a later sign-in be compared with the running one without holding the password itself in a
// member.
QByteArray StartUpWorkflow::passwordDigest(const QString& password) const {
    return QCryptographicHash::hash(m_digestSalt + password.toUtf8(), QCryptographicHash::Sha256);
}

void StartUpWorkflow::waitForEngine(std::function<void(bool)> done) {
    pollEngine(std::make_shared<QDeadlineTimer>(m_ctx.options.engineReadyTimeout), std::move(done));
}

// Each round waits for its answer before the next is planned, so the requests of one wait do not
// overlap. The deadline is shared by the rounds and looked at only after a failed one: at least
// one request goes out, and a late good answer still counts.
void StartUpWorkflow::pollEngine(std::shared_ptr<QDeadlineTimer> deadline, std::function<void(bool)> done) {
    QPointer<StartUpWorkflow> self(this);
    m_ctx.repository().engineRequest(kGetServerStatus, {}, {}, {}, [self, deadline, done](Outcome<ResponseBody> outcome) {
        if (!self) return;
        if (outcome.value) return done(true);
        if (deadline->hasExpired()) return done(false);
        QTimer::singleShot(kEnginePollMs, self, [self, deadline, done] {
            if (self) self->pollEngine(deadline, done);
        });
    });
}

// Covers two cases: a port is known but silent, or none could be opened. Only the first needs a
// message here.
void StartUpWorkflow::engineUnreachable() {
    const EngineLink& engine = link();
    if (engine.ready()) {
        Logger::write(QStringLiteral("the engine's control API on port %1 does not answer").arg(engine.port()), true);
        m_ctx.toast.showError(m_ctx.tr(kEngineUnreachable).arg(engine.port()));
    } else {
        // The window says so already (engineNotice).
        Logger::write(QStringLiteral("the engine could listen on none of the ports %1 to %2 for its control API")
                          .arg(engine.askedPort())
                          .arg(engine.lastPort()),
                      true);
    }
    // Kept for the next start, shown as what they are now: not relaying.
    m_ctx.ports.markAllInactive();
}

void StartUpWorkflow::freeStaticBindings() { m_ctx.ports.dropStaticBindings(); }

void StartUpWorkflow::setLastPortsSession(std::function<void()> done) {
    QPointer<StartUpWorkflow> self(this);
    m_ctx.ports.replay([self, done](const ReplayResult& result) {
        if (!self) return;
        // A cancelled replay gives no message, but `done` is called all the same.
        if (!result.cancelled && !result.notRestored.isEmpty()) {
            self->m_ctx.toast.showError(
                self->m_ctx.tr(kPortsNotRestored).arg(result.notRestored.join(QStringLiteral(", "))));
        }
        if (done) done();
    });
}

EngineLink& StartUpWorkflow::link() const { return m_ctx.repository().engineLink(); }

QString StartUpWorkflow::engineNotice() const {
    const EngineLink& l = link();
    if (l.external()) return {};
    if (l.state() == EngineLink::State::Unavailable) {
        return m_ctx.tr(kNoControlPort).arg(l.askedPort()).arg(l.lastPort());
    }
    // If 9000 was asked for and the engine answers on 9002, the text names both; on the asked port
    // there is nothing to tell.
    if (l.ready() && l.port() != l.askedPort()) {
        return m_ctx.tr(kControlPortMoved).arg(l.askedPort()).arg(l.port());
    }
    return {};
}

void StartUpWorkflow::engineLinkChanged() {
    const QString notice = engineNotice();
    // The link may signal changes that leave the notice as it was; comparing the texts keeps them
    // from repeating the message.
    if (notice == m_shownEngineNotice) return;
    m_shownEngineNotice = notice;
    emit engineNoticeChanged();
    // Told once as it happens; the API page keeps saying it.
    if (notice.isEmpty()) return;
    // With a ready link the notice can only be about a moved port, where the engine is still
    // reachable; otherwise there is no control port at all.
    if (link().ready()) {
        m_ctx.toast.showInfo(notice);
    } else {
        m_ctx.toast.showError(notice);
    }
}

}  // namespace halden::app
