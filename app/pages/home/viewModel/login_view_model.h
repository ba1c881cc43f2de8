// The registration and password-reset screens' state; the home controller
// owns the one instance. Sign-in itself is the home controller's.
#pragma once

#include <QObject>

namespace halden::app {

class LoginViewModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

}  // namespace halden::app
