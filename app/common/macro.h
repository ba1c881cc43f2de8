// Small helpers of the screens: the device address and word breaking.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

namespace halden::app {

// The machine's address on its network: the first IPv4 address of the first
// interface that is up, not loopback and has an IPv4 address, as dotted
// text; "" when no interface has one. Copied proxy addresses and the
// extraction URL start with it.
QString getDeviceIP();
// What the rule reads of one network interface.
struct NetworkInterfaceInfo {
    bool up = false;
    bool loopback = false;
    QList<QHostAddress> addresses;
};
// The same rule over a given list of interfaces (in the system's order).
QString deviceIpOf(const QList<NetworkInterfaceInfo>& interfaces);

// For display in narrow cells: "" stays ""; otherwise a space followed by
// every character (a surrogate pair counts as one), each followed by a
// zero-width space, so that long words can wrap anywhere.
QString breakWord(const QString& text);

}  // namespace halden::app
