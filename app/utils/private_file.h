// Files only this user may read: the control API key, the desktop's saved
// proxy settings.
//
// Reading opens the path without following a symbolic link and accepts only
// a regular file owned by us with no group or other permission bits (or,
// where asked, no group or other write bits).
// Writing goes to a new 0600 file in the same folder, which is then renamed
// into place: a symbolic link in the target's place is replaced, never
// written through, and a failed write leaves the old file as it was. The
// folder is made 0700 when missing; an existing one must be a real folder
// of ours that neither group nor others may write, and is closed to 0700
// when others may still read or enter it.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace halden::app {

struct PrivateFileContents {
    // None when the file is missing or refused.
    std::optional<QByteArray> bytes;
    // No file at the path (bytes is none, error names it).
    bool missing = false;
    // Why there are no bytes (English; names the path).
    QString error;
};

// Who besides us may have read the file for it still to be read: nobody (a
// secret), or anyone, as long as no one else could have written it (a file
// that was never secret, kept by an older version with the usual 0644).
enum class OtherReaders { Refused, Allowed };

// The whole file; a larger one than `maxBytes` is refused.
PrivateFileContents readPrivateFile(const QString& path, qint64 maxBytes = 1 << 20,
                                    OtherReaders readers = OtherReaders::Refused);

// Replaces the file's contents with `bytes`; false with the reason in
// `error` (when given) on any failure.
bool writePrivateFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);

}  // namespace halden::app
