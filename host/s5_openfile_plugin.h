// Plug-in "s5_openfile_plugin": opens a file with the platform's open tool.
#pragma once

#include "channel/method_channel.h"

namespace halden::host {

class S5OpenFilePlugin : public channel::Plugin {
public:
    static inline const QString kChannel = QStringLiteral("s5_openfile_plugin");
    static inline const QString kName = QStringLiteral("S5OpenFilePlugin");

    // `open` on macOS, `xdg-open` elsewhere.
    static QString defaultOpenTool();

    explicit S5OpenFilePlugin(QString openTool = defaultOpenTool());

    static void registerWithRegistrar(channel::PluginRegistry& registry,
                                      QString openTool = defaultOpenTool());

    // The tool's one argument for `path`: the path itself, or, when it
    // begins with "-", the same file as an absolute path, so that the tool
    // never takes it for an option.
    static QString fileArgument(const QString& path);

    // "open": runs the tool with the path as its only argument (no shell),
    // standard output and error merged, and replies with what it wrote once
    // it has finished; null when that is not UTF-8.
    void handleMethodCall(const channel::MethodCall& call, const channel::ReplyHandler& reply);

private:
    QString m_openTool;
};

}  // namespace halden::host
