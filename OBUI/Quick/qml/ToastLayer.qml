import QtQuick
import Ombrix.UI

// The toast layer over a screen's content (the application's `withToasts`): a container
// placed by `alignment`, 12 points in from the sides and 16 from the top and bottom.
Item {
    id: root

    default property alias content: contentArea.data
    property int alignment: Qt.AlignTop | Qt.AlignRight
    property var target
    readonly property alias container: container

    Item { id: contentArea; anchors.fill: parent }

    OBToastContainer {
        id: container
        target: root.target
        z: 1
        x: (root.alignment & Qt.AlignLeft) ? 12
           : (root.alignment & Qt.AlignHCenter) ? (root.width - width) / 2 : root.width - width - 12
        y: (root.alignment & Qt.AlignBottom) ? root.height - height - 16
           : (root.alignment & Qt.AlignVCenter) ? (root.height - height) / 2 : 16
    }
}
