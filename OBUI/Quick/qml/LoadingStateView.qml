import QtQuick
import Ombrix.UI

// A spinner above a message. `progressColor` is kept but the spinner stays primary.
Item {
    id: root
    property string message
    property int progressSize: OBProgressView.Medium
    property color progressColor: "#2266D9"
    property alias running: spinner.running

    implicitWidth: column.implicitWidth + 32
    implicitHeight: column.implicitHeight + 32

    Column {
        id: column
        x: (root.width - width) / 2
        y: 16
        spacing: 16
        OBProgressView {
            id: spinner
            anchors.horizontalCenter: parent.horizontalCenter
            role: OBProgressView.Primary
            progressSize: root.progressSize
        }
        Text {
            width: root.width > 32 ? Math.min(implicitWidth, root.width - 32) : implicitWidth
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font: Theme.typography.body2
            color: "#6B7280"
        }
    }
}
