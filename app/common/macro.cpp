/*
 * Picks the machine's IPv4 address and spreads text out so that it can wrap. getDeviceIP() copies
 * Qt's interface list into plain records and deviceIpOf() applies the choice to them, so the rule
 * can run without a real network.
 */
#include "common/macro.h"

#include <QNetworkInterface>

namespace halden::app {

QString deviceIpOf(const QList<NetworkInterfaceInfo>& interfaces) {
    for (const auto& iface : interfaces) {
        if (!iface.up || iface.loopback) continue;
        for (const auto& ip : iface.addresses) {
            // An interface with only IPv6 addresses yields nothing here, and the search moves on
            // to the next one.
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback()) return ip.toString();
        }
    }
    return {};
}

QString getDeviceIP() {
    QList<NetworkInterfaceInfo> list;
    for (const auto& iface : QNetworkInterface::allInterfaces()) {
        NetworkInterfaceInfo info;
        info.up = iface.flags().testFlag(QNetworkInterface::IsUp);
        info.loopback = iface.flags().testFlag(QNetworkInterface::IsLoopBack);
        for (const auto& entry : iface.addressEntries()) info.addresses.push_back(entry.ip());
        list.push_back(std::move(info));
    }
    return deviceIpOf(list);
}

QString breakWord(const QString& text) {
    if (text.isEmpty()) return text;
    static const QChar kZeroWidthSpace(0x200B);
    QString out(u' ');
    // For "ab" this is 5: the leading space, two letters and two separators.
    out.reserve(text.size() * 2 + 1);
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text[i];
        // Both halves of a surrogate pair go in together; a separator between them would break the
        // character.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) out += text[++i];
        out += kZeroWidthSpace;
    }
    return out;
}

}  // namespace halden::app
