import QtQuick
import Ombrix.UI

// The toasts of the shared list meant for this container, oldest on top, 8 points apart,
// aligned to the trailing edge. A card enters from the top and leaves to the trailing side.
ListView {
    id: root

    property var target   // undefined: untargeted toasts only

    interactive: false
    spacing: 8
    width: 380
    height: contentHeight
    implicitHeight: contentHeight
    model: ToastFilter { sourceModel: ToastManager; target: root.target }

    delegate: OBToast {
        required property string toastId
        required property string style
        required property string message
        required property string title
        required property string image
        required property bool isDismissible
        x: root.width - width
        iconName: image
        onDismissed: ToastManager.dismiss(toastId)
    }

    add: Transition {
        enabled: Motion.factor > 0
        ParallelAnimation {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 300 * Motion.factor; easing.type: Easing.InOutQuad }
            NumberAnimation { property: "y"; from: -40; duration: 300 * Motion.factor; easing.type: Easing.InOutQuad }
        }
    }
    remove: Transition {
        enabled: Motion.factor > 0
        ParallelAnimation {
            NumberAnimation { property: "opacity"; to: 0; duration: 300 * Motion.factor; easing.type: Easing.InOutQuad }
            NumberAnimation { property: "x"; to: root.width; duration: 300 * Motion.factor; easing.type: Easing.InOutQuad }
        }
    }
    displaced: Transition {
        enabled: Motion.factor > 0
        NumberAnimation { properties: "x,y"; duration: 300 * Motion.factor; easing.type: Easing.InOutQuad }
    }
}
