/*
 * Answers requests left as files with a text listing of what a window shows. A timer looks into
 * the directory every 100 ms; poll() takes the request away, dump() walks the item tree from the
 * content item down, and the collected text is written as one reply.
 */
#include "ui_probe.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>

namespace halden::host {

namespace {

QString oneLine(QString text) {
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return text;
}

// The name given through QML's Accessible attached property, if any.
QString accessibleName(const QQuickItem* item) {
    // Qt Quick makes the attached object a child of the item, and its class is private to Qt, so
    // it is recognised by its class name.
    for (const QObject* child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0) {
            return child->property("name").toString();
        }
    }
    return {};
}

void dump(const QQuickItem* item, qreal opacity, QString& out) {
    // Opacity multiplies down the tree: 0.5 inside 0.5 arrives as 0.25. A zero at one level drops
    // everything below it.
    opacity *= item->opacity();
    if (!item->isVisible() || opacity <= 0.0) return;
    const QString name = accessibleName(item);
    // A masked field shows its mask characters, never the secret.
    const QVariant echoMode = item->property("echoMode");
    // Echo mode 0 is normal display. Items without the property give an invalid value and count as
    // unmasked.
    const bool masked = echoMode.isValid() && echoMode.toInt() != 0;
    const QVariant textValue = item->property(masked ? "displayText" : "text");
    const QString text = textValue.typeId() == QMetaType::QString ? textValue.toString() : QString();
    if (!item->objectName().isEmpty() || !name.isEmpty() || !text.isEmpty()) {
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        out += QStringLiteral("%1 %2 %3 %4\t%5\t%6\t%7\n")
                   .arg(qRound(r.x()))
                   .arg(qRound(r.y()))
                   .arg(qRound(r.width()))
                   .arg(qRound(r.height()))
                   .arg(item->objectName(), oneLine(name), oneLine(text));
    }
    // Children are visited even when the item wrote no line, so unnamed containers don't hide
    // their contents.
    for (const QQuickItem* child : item->childItems()) dump(child, opacity, out);
}

}  // namespace

UiProbe::UiProbe(QQuickWindow* window, QString directory, QObject* parent)
    : QObject(parent), m_window(window), m_directory(std::move(directory)) {
    connect(&m_timer, &QTimer::timeout, this, &UiProbe::poll);
    m_timer.start(100);
}

void UiProbe::attachIfRequested(QQuickWindow* window, QObject* parent) {
    const QString directory = qEnvironmentVariable("HALDEN_UI_PROBE");
    if (!directory.isEmpty() && window != nullptr) new UiProbe(window, directory, parent);
}

void UiProbe::poll() {
    const QDir dir(m_directory);
    // Removing the file is also the test for it: remove() fails when there is no request, and
    // success uses it up, so one request gets one answer.
    if (!QFile::remove(dir.filePath(QStringLiteral("request")))) return;
    QString out;
    dump(m_window->contentItem(), 1.0, out);
    // QSaveFile puts the finished file in place on commit(), so a reader waiting for the reply
    // doesn't see half of it.
    QSaveFile reply(dir.filePath(QStringLiteral("reply")));
    if (reply.open(QIODevice::WriteOnly)) {
        reply.write(out.toUtf8());
        reply.commit();
    }
}

}  // namespace halden::host
