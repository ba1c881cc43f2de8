#include "common/secure_store.h"

#include <QTimer>

#include <qt6keychain/keychain.h>

#include <memory>

namespace halden::app {

namespace {

// Runs `job` and answers `done` once: with the job's outcome, or with a
// time-out error when the store does not answer in time (a locked keyring
// can wait for a prompt that never comes).
void runJob(QKeychain::Job* job, std::chrono::milliseconds timeout, SecureStore::Callback done,
            std::function<SecureResult(QKeychain::Job*)> success) {
    auto answered = std::make_shared<bool>(false);
    auto finish = [answered, done](const SecureResult& result) {
        if (*answered) return;
        *answered = true;
        if (done) done(result);
    };
    QObject::connect(job, &QKeychain::Job::finished, [finish, success](QKeychain::Job* j) {
        switch (j->error()) {
        case QKeychain::NoError:
            finish(success(j));
            break;
        case QKeychain::EntryNotFound:
            finish({SecureResult::Status::NotFound, {}, j->errorString()});
            break;
        default:
            finish({SecureResult::Status::Error, {}, j->errorString()});
            break;
        }
    });
    // The guard lives as long as the job (which deletes itself when it
    // finishes), so it only fires for a job that hangs.
    QTimer::singleShot(timeout, job, [finish, timeout] {
        finish({SecureResult::Status::Error, {},
                QStringLiteral("the secure store did not answer within %1 ms").arg(timeout.count())});
    });
    job->start();
}

SecureResult okResult(QString value = {}) { return {SecureResult::Status::Ok, std::move(value), {}}; }

}  // namespace

KeychainSecureStore::KeychainSecureStore(QString service, std::chrono::milliseconds timeout,
                                         QObject* parent)
    : QObject(parent), m_service(std::move(service)), m_timeout(timeout) {}

void KeychainSecureStore::read(const QString& key, Callback done) {
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    runJob(job, m_timeout, std::move(done), [](QKeychain::Job* j) {
        return okResult(static_cast<QKeychain::ReadPasswordJob*>(j)->textData());
    });
}

void KeychainSecureStore::write(const QString& key, const QString& value, Callback done) {
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    runJob(job, m_timeout, std::move(done), [](QKeychain::Job*) { return okResult(); });
}

void KeychainSecureStore::remove(const QString& key, Callback done) {
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    runJob(job, m_timeout, [done](const SecureResult& r) {
        if (done) done(r.status == SecureResult::Status::NotFound ? okResult() : r);
    }, [](QKeychain::Job*) { return okResult(); });
}

}  // namespace halden::app
