/*
 * Answers an "open" call by running an external tool on the given path and sending back what it
 * printed. The call handler checks the arguments, starts a process and returns; the reply follows
 * from one of two signal handlers, for a finished run or a failed start. Both capture what they
 * need by value and never the plug-in itself.
 */
#include "s5_openfile_plugin.h"

#include <QDir>
#include <QProcess>
#include <QStringDecoder>

namespace halden::host {

QString S5OpenFilePlugin::defaultOpenTool() {
#ifdef Q_OS_MACOS
    return QStringLiteral("open");
#else
    return QStringLiteral("xdg-open");
#endif
}

// With /home/u as the current folder, "-a.txt" becomes "/home/u/-a.txt", while "a.txt" passes
// unchanged.
QString S5OpenFilePlugin::fileArgument(const QString& path) {
    // The open tools read a leading "-" as an option; the same file named
    // from the root never starts with one.
    if (!path.startsWith(u'-')) return path;
    return QDir::current().absoluteFilePath(path);
}

S5OpenFilePlugin::S5OpenFilePlugin(QString openTool) : m_openTool(std::move(openTool)) {}

void S5OpenFilePlugin::registerWithRegistrar(channel::PluginRegistry& registry, QString openTool) {
    channel::bindPlugin(registry, kName, kChannel, std::make_unique<S5OpenFilePlugin>(std::move(openTool)));
}

void S5OpenFilePlugin::handleMethodCall(const channel::MethodCall& call,
                                        const channel::ReplyHandler& reply) {
    if (call.method != QLatin1String("open")) {
        reply(channel::MethodResult::text(QString()));
        return;
    }
    // Only presence is checked: an empty path still reaches the tool.
    if (!call.arguments.contains(QStringLiteral("filePath"))) {
        reply(channel::MethodResult::error(QStringLiteral("bad_arguments"),
                                           QStringLiteral("missing argument \"filePath\"")));
        return;
    }

    // The process deletes itself; the reply is sent from its signals, so the
    // main thread never blocks on the tool.
    auto* process = new QProcess;
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // Runs after a crash or a non-zero exit too; the exit code is not passed on.
    QObject::connect(process, &QProcess::finished, process, [process, reply] {
        const QByteArray output = process->readAll();
        process->deleteLater();
        // Stateless, so a character cut off at the end of the output counts as an error.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8(output);
        reply(utf8.hasError() ? channel::MethodResult::null() : channel::MethodResult::text(text));
    });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, reply, tool = m_openTool](QProcess::ProcessError error) {
                         // Other errors, such as a crash, are followed by finished, which replies;
                         // answering here as well would reply twice.
                         if (error != QProcess::FailedToStart) return;
                         // Deletion waits for the event loop, so errorString() below is still
                         // readable.
                         process->deleteLater();
                         reply(channel::MethodResult::error(
                             QStringLiteral("open_failed"),
                             QStringLiteral("%1 could not be started: %2").arg(tool, process->errorString())));
                     });
    process->start(m_openTool, {fileArgument(call.arguments.value(QStringLiteral("filePath")))});
}

}  // namespace halden::host
