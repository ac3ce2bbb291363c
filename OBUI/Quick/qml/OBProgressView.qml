import QtQuick
import Ombrix.UI

// The busy indicator: eight capsules of graded opacity, turning while shown.
Item {
    id: root

    enum ProgressSize { Small, Medium, Large }
    enum Role { Custom, Primary, Secondary, Success, Failure }

    property int role: OBProgressView.Primary
    property int progressSize: OBProgressView.Medium
    property real size: [16, 24, 32][progressSize]
    property real lineWidth: [2, 2.5, 3][progressSize]
    property color color: {
        switch (role) {
        case OBProgressView.Primary: return "#2266D9"
        case OBProgressView.Secondary: return "#9CA3AF"
        case OBProgressView.Success: return Theme.isDark ? "#32D74B" : "#28CD41"
        case OBProgressView.Failure: return Theme.isDark ? "#FF453A" : "#FF3B30"
        }
        return customColor
    }
    property color customColor: "#2266D9"
    property real animationDuration: 1.0
    property bool running: true   // tests stop it to draw one frame

    implicitWidth: size
    implicitHeight: size

    Item {
        id: ring
        width: root.size
        height: root.size
        anchors.centerIn: parent
        Repeater {
            model: ControlLogic.spinnerCapsules(root.size, root.lineWidth)
            Rectangle {
                required property var modelData
                x: modelData.x - width / 2
                y: modelData.y - height / 2
                width: modelData.width
                height: modelData.height
                radius: width / 2
                color: root.color
                opacity: modelData.opacity
                rotation: modelData.angle
                antialiasing: true
            }
        }
    }

    RotationAnimator {
        id: turn
        target: ring
        from: 0
        to: 360
        duration: root.animationDuration * 1000
        loops: Animation.Infinite
        running: root.running && root.visible
        // A spinner shown again starts from 0.
        onRunningChanged: if (!running) ring.rotation = 0
    }
}
