pragma Singleton
import QtQuick

// Column widths of the line list, shared by its header and its rows; the
// ISP column takes the rest. A 4-wide divider separates the columns. The
// country column is wide enough for the longest country name of the
// catalogue ("United Kingdom"): country names are shown uncut.
QtObject {
    readonly property var widths: [126, 64, 104, 124, 162, 108]
    readonly property int divider: 4
    readonly property int margin: 14
    function x(column) {
        var at = 0
        for (var i = 0; i < column; ++i) at += widths[i] + divider
        return at
    }
}
