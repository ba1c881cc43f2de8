// An in-memory secure store that answers asynchronously, like the keychain.
#pragma once

#include "common/secure_store.h"

#include <QMap>
#include <QTimer>

class MemorySecureStore : public halden::app::SecureStore {
public:
    using Result = halden::app::SecureResult;
    QMap<QString, QString> items;

    void read(const QString& key, Callback done) override {
        answer(done, items.contains(key) ? Result{Result::Status::Ok, items.value(key), {}}
                                         : Result{Result::Status::NotFound, {}, "absent"});
    }
    void write(const QString& key, const QString& value, Callback done) override {
        items.insert(key, value);
        answer(done, {Result::Status::Ok, {}, {}});
    }
    void remove(const QString& key, Callback done) override {
        items.remove(key);
        answer(done, {Result::Status::Ok, {}, {}});
    }

private:
    static void answer(const Callback& done, Result result) {
        QTimer::singleShot(0, [done, result] { if (done) done(result); });
    }
};
