// Small enumerations shared across the App.
#pragma once

#include <QObject>
#include <QString>

namespace halden::app {

Q_NAMESPACE

// HTTP method of a request.
enum class Method { POST, GET };
Q_ENUM_NS(Method)

// Where an exit being bound to a port comes from. Never stored.
enum class SetPortType { formProxyList, fromTodayList, fromFavoriteList, other };
Q_ENUM_NS(SetPortType)

// How a request to bind a port ended: bound, refused by the engine (or
// answered with something that is not its reply), or not answered at all.
enum class BindOutcome { Bound, Refused, Unreachable };

// State of a list that loads more rows when scrolled to its end.
enum class LoadingStatus { STABLE, LOADING };
Q_ENUM_NS(LoadingStatus)

// "post" or "get".
inline QString methodName(Method method) {
    return method == Method::POST ? QStringLiteral("post") : QStringLiteral("get");
}

}  // namespace halden::app
