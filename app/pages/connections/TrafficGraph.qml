import QtQuick
import HaldenApp

// The last ten minutes of traffic of one port (0: all ports), up and down,
// on a value axis whose unit follows the range and a time axis with clock
// labels. Everything it draws comes from the traffic history's graph().
Item {
    id: root
    objectName: "trafficGraph"
    property QtObject history: null
    property int port: 0
    readonly property var graph: history ? (history.revision, history.graph(port)) : null
    readonly property int plotLeft: 76
    readonly property int plotTop: 30
    readonly property int plotRight: 16
    readonly property int plotBottom: 24

    Accessible.role: Accessible.Chart
    Accessible.name: graph ? graph.summary : ""

    UiText {
        objectName: "graphTitle"
        x: 0; y: 0
        height: 20
        text: root.graph ? root.graph.title : ""
        font.bold: true
        font.pixelSize: AppPalette.titleFontSize
    }
    Row {
        anchors.right: parent.right; anchors.rightMargin: root.plotRight
        y: 0
        height: 20
        spacing: 18
        UiText {
            objectName: "upLegend"
            height: 20
            color: AppPalette.green
            text: root.graph ? "↑ " + qsTr("Up %1, peak %2").arg(root.graph.upNow).arg(root.graph.upPeak) : ""
        }
        UiText {
            objectName: "downLegend"
            height: 20
            color: AppPalette.accent
            text: root.graph ? "↓ " + qsTr("Down %1, peak %2").arg(root.graph.downNow).arg(root.graph.downPeak) : ""
        }
    }

    // The value axis: its labels carry the unit.
    Repeater {
        model: root.graph ? root.graph.yTicks : []
        UiText {
            required property var modelData
            objectName: "yLabel"
            x: 0
            width: root.plotLeft - 8
            height: 16
            y: root.plotTop + plot.height * (1 - modelData.y) - height / 2
            horizontalAlignment: Text.AlignRight
            color: AppPalette.muted
            font.pixelSize: 11
            text: modelData.label
        }
    }
    // The time axis: clock times.
    Repeater {
        model: root.graph ? root.graph.xTicks : []
        UiText {
            required property var modelData
            objectName: "xLabel"
            width: 50
            height: 16
            x: root.plotLeft + plot.width * modelData.x - width / 2
            y: root.plotTop + plot.height + 6
            horizontalAlignment: Text.AlignHCenter
            color: AppPalette.muted
            font.pixelSize: 11
            text: modelData.label
        }
    }

    Canvas {
        id: plot
        objectName: "graphPlot"
        x: root.plotLeft
        y: root.plotTop
        width: root.width - root.plotLeft - root.plotRight
        height: root.height - root.plotTop - root.plotBottom
        readonly property var graph: root.graph
        onGraphChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()

        function trace(ctx, segments, key, colour, fill) {
            for (var s = 0; s < segments.length; ++s) {
                var points = segments[s]
                ctx.beginPath()
                for (var i = 0; i < points.length; ++i) {
                    var px = points[i].x * width
                    var py = height - points[i][key] * height
                    if (i === 0) ctx.moveTo(px, py); else ctx.lineTo(px, py)
                }
                if (points.length === 1) ctx.lineTo(points[0].x * width + 1, height - points[0][key] * height)
                ctx.strokeStyle = colour
                ctx.lineWidth = 1.5
                ctx.stroke()
                if (fill && points.length > 1) {
                    ctx.lineTo(points[points.length - 1].x * width, height)
                    ctx.lineTo(points[0].x * width, height)
                    ctx.closePath()
                    ctx.fillStyle = fill
                    ctx.fill()
                }
            }
        }
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            ctx.fillStyle = AppPalette.selected
            ctx.fillRect(0, 0, width, height)
            if (!graph) return
            ctx.strokeStyle = AppPalette.divider
            ctx.lineWidth = 1
            for (var i = 0; i < graph.yTicks.length; ++i) {
                var gy = Math.round(height - graph.yTicks[i].y * height) + 0.5
                ctx.beginPath(); ctx.moveTo(0, gy); ctx.lineTo(width, gy); ctx.stroke()
            }
            for (var j = 0; j < graph.xTicks.length; ++j) {
                var gx = Math.round(graph.xTicks[j].x * width) + 0.5
                ctx.beginPath(); ctx.moveTo(gx, 0); ctx.lineTo(gx, height); ctx.stroke()
            }
            trace(ctx, graph.segments, "down", AppPalette.accent, Qt.rgba(0.05, 0.53, 1, 0.12))
            trace(ctx, graph.segments, "up", AppPalette.green, null)
        }
    }
}
