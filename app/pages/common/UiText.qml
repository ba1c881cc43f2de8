import QtQuick
import QtQuick.Controls

// A plain one-line text in the App's text colour, elided at its width.
Label {
    color: AppPalette.text
    font.pixelSize: AppPalette.fontSize
    elide: Text.ElideRight
    maximumLineCount: 1
    verticalAlignment: Text.AlignVCenter
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    // An empty cell has nothing to read.
    Accessible.ignored: text === ""
}
