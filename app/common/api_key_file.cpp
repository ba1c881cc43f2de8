/*
 * Makes, checks, reads and replaces one small key file. Loading accepts the file's text only when
 * it has the exact form of a key; otherwise it makes a fresh key and stores it before handing it
 * out. Saving applies the same form check, so malformed text is refused before the file is
 * touched.
 */
#include "common/api_key_file.h"

#include "utils/logger_utils.h"
#include "utils/private_file.h"

#include <QByteArray>
#include <QDir>
#include <QRandomGenerator>
#include <QStandardPaths>

namespace halden::app {

namespace {

constexpr qint64 kMaxFileBytes = 4096;

}  // namespace

ApiKeyFile::ApiKeyFile(QString folder) : m_path(QDir(folder).filePath(QStringLiteral("api-key"))) {}

QString ApiKeyFile::defaultFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation); }

QString ApiKeyFile::makeKey() {
    // Two hex characters come from each byte: 64 / 2 = 32 bytes, which is eight whole quint32
    // words for the generator to fill.
    QByteArray bytes(kKeyChars / 2, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                         reinterpret_cast<quint32*>(bytes.data() + bytes.size()));
    return QString::fromLatin1(bytes.toHex());
}

bool ApiKeyFile::isKey(const QString& text) {
    if (text.size() != kKeyChars) return false;
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    }
    return true;
}

std::optional<QString> ApiKeyFile::load(QString* why) const {
    const PrivateFileContents read = readPrivateFile(m_path, kMaxFileBytes);
    if (read.bytes) {
        // Trimming drops the newline that save() appends; with it the text would have 65
        // characters and fail isKey().
        const QString text = QString::fromLatin1(read.bytes->trimmed());
        if (isKey(text)) return text;
        Logger::write(QStringLiteral("%1 holds no control API key; a new key replaces it").arg(m_path), true);
    } else if (!read.missing) {
        Logger::write(QStringLiteral("the control API key file is not used: %1; a new key replaces it").arg(read.error),
                      true);
    }
    const QString key = makeKey();
    // A key that could not be stored is not handed out, as the next start could not read it back.
    if (!save(key, why)) return std::nullopt;
    return key;
}

bool ApiKeyFile::save(const QString& key, QString* why) const {
    if (!isKey(key)) {
        if (why) *why = QStringLiteral("not a control API key");
        return false;
    }
    return writePrivateFile(m_path, key.toLatin1() + '\n', why);
}

}  // namespace halden::app
