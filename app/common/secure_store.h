// The operating system's secure key store, asynchronous: every operation
// answers through its callback on the calling thread, within the time limit.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace halden::app {

struct SecureResult {
    enum class Status { Ok, NotFound, Error };
    Status status = Status::Error;
    QString value;  // the item's text after a successful read
    QString error;  // what went wrong, for the log

    bool ok() const { return status == Status::Ok; }
};

class SecureStore {
public:
    using Callback = std::function<void(const SecureResult&)>;
    virtual ~SecureStore() = default;
    virtual void read(const QString& key, Callback done) = 0;
    virtual void write(const QString& key, const QString& value, Callback done) = 0;
    // Removing an absent item succeeds.
    virtual void remove(const QString& key, Callback done) = 0;
};

// The keychain (Secret Service on Linux, Keychain on macOS) under a service
// name; tests use a service name of their own.
class KeychainSecureStore : public QObject, public SecureStore {
    Q_OBJECT
public:
    static inline const QString kUserService = QStringLiteral("HaldenRelay");

    explicit KeychainSecureStore(QString service = kUserService,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                 QObject* parent = nullptr);

    void read(const QString& key, Callback done) override;
    void write(const QString& key, const QString& value, Callback done) override;
    void remove(const QString& key, Callback done) override;

private:
    QString m_service;
    std::chrono::milliseconds m_timeout;
};

}  // namespace halden::app
