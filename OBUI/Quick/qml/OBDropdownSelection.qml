import QtQuick
import Ombrix.UI
import QtQuick.Controls

// The inline drop-down: a field with the current choice and a chevron; when expanded, the
// list overlays the window `fieldHeight` off the field's top (or bottom when shown above).
// The owner holds the selection and the open flag.
Item {
    id: root

    property string title                  // kept for the owner; drawn nowhere
    property var options: []               // [{id, text, color}]
    property var selectedValue: null       // {id, text} or null
    property bool expanded: false
    property real fieldHeight: 32
    property bool shouldShowAbove: false
    property bool renderOverlay: true
    property var textFont: Theme.typography.body3
    property var textColor                 // undefined: the semantic secondary text
    property var borderColor
    property bool isDisabled: false
    readonly property QtObject popup: list

    signal selectionChanged(var option)

    readonly property color _textColor: isDisabled ? OBColor.Text.disabled
                                        : (textColor !== undefined ? textColor : OBColor.Text.secondary)
    readonly property int _selectedRow: ControlLogic.selectedRow(options, selectedValue)

    implicitWidth: 200
    implicitHeight: Math.max(fieldHeight, fieldText.implicitHeight)

    Rectangle {
        id: field
        anchors.fill: parent
        radius: 4
        color: OBColor.Surface.input
        border.width: 1
        border.color: root.borderColor !== undefined ? root.borderColor : OBColor.Border.input

        Text {
            id: fieldText
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.right: chevron.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: ControlLogic.shownText(root.options, root.selectedValue)
            textFormat: Text.PlainText
            font: root.textFont
            color: root._textColor
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        OBIcon {
            id: chevron
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 12
            height: 12
            name: "ic_share_dropdown"
            tint: root._textColor
            rotation: root.expanded ? 180 : 0
            Behavior on rotation { enabled: Motion.factor > 0; NumberAnimation { duration: 200 * Motion.factor; easing.type: Easing.InOutQuad } }
        }
        TapHandler {
            gesturePolicy: TapHandler.ReleaseWithinBounds
            onTapped: if (!root.isDisabled) root.expanded = !root.expanded
        }
        PointingHandCursor {}
    }

    Popup {
        id: list
        modal: false
        closePolicy: Popup.NoAutoClose
        padding: 0
        z: 1000
        width: root.width
        y: root.shouldShowAbove ? root.height - root.fieldHeight - height : root.fieldHeight
        visible: root.expanded && root.renderOverlay && root.visible && root.Window.window !== null
        enter: Transition { enabled: Motion.factor > 0; NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200 * Motion.factor; easing.type: Easing.InOutQuad } }
        exit: Transition { enabled: Motion.factor > 0; NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 200 * Motion.factor; easing.type: Easing.InOutQuad } }

        background: Item {
            BoxShadow {
                x: -margin; y: -margin
                width: parent.width + 2 * margin
                height: parent.height + 2 * margin
                readonly property real margin: Math.ceil(radius * 2)
                radius: 6; offsetY: 2; cornerRadius: 8
                color: Qt.rgba(0, 0, 0, 0.13)
            }
            // Square top corners, 8-point bottom ones.
            Rectangle { anchors.fill: parent; radius: 8; color: OBColor.Surface.elevated }
            Rectangle { width: parent.width; height: Math.min(8, parent.height); color: OBColor.Surface.elevated }
        }

        contentItem: Column {
            Repeater {
                model: root.options
                Rectangle {
                    id: row
                    required property var modelData
                    required property int index
                    readonly property bool selected: index === root._selectedRow
                    width: list.width
                    height: rowText.implicitHeight + 20
                    color: (rowHover.hovered || selected) ? OBColor.Surface.hover : OBColor.Surface.elevated
                    radius: index === root.options.length - 1 ? 8 : 0
                    Behavior on color { enabled: Motion.factor > 0; ColorAnimation { duration: 150 * Motion.factor; easing.type: Easing.InOutQuad } }
                    Rectangle {  // keeps the last row's top corners square
                        visible: row.radius > 0
                        width: parent.width; height: Math.min(8, parent.height)
                        color: parent.color
                    }
                    Text {
                        id: rowText
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 24 - (row.selected ? 22 : 0)
                        text: row.modelData.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.typography.body4Plus
                        color: row.modelData.color !== undefined ? row.modelData.color : OBColor.Text.secondary
                    }
                    OBIcon {
                        visible: row.selected
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        width: 14; height: 14
                        name: "ic_checkmark"
                        tint: OBColor.OBPopupDropdown.checkmark
                    }
                    HoverHandler { id: rowHover }
                    TapHandler {
                        onTapped: {
                            root.selectionChanged(row.modelData)
                            root.expanded = false
                        }
                    }
                    PointingHandCursor {}
                }
            }
        }
    }
}
