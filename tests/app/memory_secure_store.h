// An in-memory secure store that answers asynchronously, like the keychain,
// and counts what it was asked. It can play a keychain whose reads fail,
// whose writes never answer, or that is not there at all.
#pragma once

#include "common/secure_store.h"

#include <QMap>
#include <QObject>
#include <QTimer>

#include <memory>

class MemorySecureStore : public halden::app::SecureStore {
public:
    using Result = halden::app::SecureResult;
    QMap<QString, QString> items;
    QMap<QString, int> reads, writes;  // per key
    bool failReads = false;            // every read ends with an error
    bool holdWrites = false;           // writes are stored but never answered
    bool unavailable = false;          // every call ends with an error, nothing is kept

    void read(const QString& key, Callback done) override {
        ++reads[key];
        if (unavailable) return answer(done, {Result::Status::Error, {}, "no secret service"});
        if (failReads) return answer(done, {Result::Status::Error, {}, "the keychain is locked"});
        answer(done, items.contains(key) ? Result{Result::Status::Ok, items.value(key), {}}
                                         : Result{Result::Status::NotFound, {}, "absent"});
    }
    void write(const QString& key, const QString& value, Callback done) override {
        ++writes[key];
        if (unavailable) return answer(done, {Result::Status::Error, {}, "no secret service"});
        items.insert(key, value);
        if (!holdWrites) answer(done, {Result::Status::Ok, {}, {}});
    }
    void remove(const QString& key, Callback done) override {
        if (unavailable) return answer(done, {Result::Status::Error, {}, "no secret service"});
        items.remove(key);
        answer(done, {Result::Status::Ok, {}, {}});
    }

private:
    // Answers still queued when the store goes (at the end of a test) are
    // dropped with it, as a keychain job ends with its owner: they would
    // otherwise reach objects of a test that is over.
    void answer(const Callback& done, Result result) {
        QTimer::singleShot(0, m_alive.get(), [done, result] { if (done) done(result); });
    }
    std::unique_ptr<QObject> m_alive = std::make_unique<QObject>();
};
