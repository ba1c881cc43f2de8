// The control API key of this installation: 32 random bytes as 64 hex
// characters in the file "api-key" of the App's config folder. Made once,
// read at every start; only this user may read the file (0600, in a 0700
// folder of ours, never through a symbolic link). This class is the only
// reader and writer of the file. The key itself is never logged.
#pragma once

#include <QString>

#include <optional>

namespace halden::app {

class ApiKeyFile {
public:
    static constexpr qsizetype kKeyChars = 64;

    // The file in `folder` (made 0700 when missing).
    explicit ApiKeyFile(QString folder);

    // The App's own config folder.
    static QString defaultFolder();
    QString path() const { return m_path; }

    // The kept key. A missing file gets a new key; a file that is not a key
    // of ours (a symbolic link, another owner's, open to others, not 64 hex
    // characters) is replaced by a new key, with a log line. None, with the
    // reason, when no key can be kept (a folder others may write, ...).
    std::optional<QString> load(QString* why = nullptr) const;
    // Keeps `key` in place of the old one; false with the reason.
    bool save(const QString& key, QString* why = nullptr) const;

    // A new key from the system's secure random source.
    static QString makeKey();
    // Whether `text` has the form of a key: 64 lower-case hex characters.
    static bool isKey(const QString& text);

private:
    QString m_path;
};

}  // namespace halden::app
