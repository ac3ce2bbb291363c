import QtQuick
import Ombrix.UI
import QtQuick.Controls

// The drop-down whose list floats in the window's overlay, below the field (above it when
// there is no room). Any press outside the list closes it and is consumed; so does the window
// losing focus or the application leaving the active state. One list is open at a time.
Item {
    id: root

    property string title                  // kept for the owner; drawn nowhere
    property var options: []               // [{id, text, color}]
    property var selectedValue: null       // {id, text} or null
    property bool expanded: false
    property real fieldHeight: 32
    property var textFont                  // undefined: body3 in the field, body4Plus in the list
    property var textColor
    property var borderColor
    property bool isDisabled: false
    readonly property QtObject popup: list

    signal selectionChanged(var option)
    signal dismissed()

    readonly property color _textColor: isDisabled ? OBColor.OBPopupDropdown.disabledText
                                        : (textColor !== undefined ? textColor : OBColor.OBPopupDropdown.text)
    readonly property int _selectedRow: ControlLogic.selectedRow(options, selectedValue)

    implicitWidth: 200
    implicitHeight: Math.max(fieldHeight, fieldText.implicitHeight)

    Rectangle {
        anchors.fill: parent
        radius: 4
        color: OBColor.OBPopupDropdown.fieldBackground
        border.width: 1
        border.color: root.borderColor !== undefined ? root.borderColor : OBColor.OBPopupDropdown.fieldBorder

        Text {
            id: fieldText
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.right: chevron.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: ControlLogic.shownText(root.options, root.selectedValue)
            textFormat: Text.PlainText
            font: root.textFont !== undefined ? root.textFont : Theme.typography.body3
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
            enabled: !root.isDisabled
            gesturePolicy: TapHandler.ReleaseWithinBounds
            onTapped: root._toggle()
        }
        PointingHandCursor {}
    }

    function _toggle() {
        if (root.isDisabled) return
        root.expanded = !root.expanded
        if (root.expanded) {
            PopupDropdownHelper.show(list)
            list._place()
            list.open()
        } else {
            PopupDropdownHelper.dismiss()
        }
    }

    // The field leaving the scene closes its list; `expanded` keeps its value.
    onVisibleChanged: if (!visible && list.opened) PopupDropdownHelper.dismiss()
    Component.onDestruction: if (PopupDropdownHelper.current === list) PopupDropdownHelper.dismiss()

    Connections {
        target: root.Window.window
        function onActiveChanged() { if (root.Window.window && !root.Window.window.active) list._dismissOutside() }
    }
    Connections {
        target: Qt.application
        function onStateChanged() { if (Qt.application.state !== Qt.ApplicationActive) list._dismissOutside() }
    }

    Popup {
        id: list
        parent: Overlay.overlay
        modal: true
        dim: false
        closePolicy: Popup.CloseOnPressOutside
        padding: 0
        topPadding: 4
        bottomPadding: 4
        width: root.width

        property bool _quiet: false

        // Closing without the dismissal callback: another list opened, or a row was picked.
        function closeQuietly() {
            if (!opened && !visible) return
            _quiet = true
            close()
        }
        function _dismissOutside() {
            if (opened) close()
        }
        function _place() {
            const overlay = Overlay.overlay
            if (!overlay) return
            const p = root.mapToItem(overlay, 0, 0)
            const pos = ControlLogic.popupPosition(Qt.rect(p.x, p.y, root.width, root.height), width,
                                                   implicitHeight, Qt.rect(0, 0, overlay.width, overlay.height))
            x = pos.x
            y = pos.y
        }

        onClosed: {
            const quiet = _quiet
            _quiet = false
            PopupDropdownHelper.release(list)
            if (!quiet) {
                root.dismissed()
                root.expanded = false
            }
        }

        background: Item {
            BoxShadow {
                x: -margin; y: -margin
                width: parent.width + 2 * margin
                height: parent.height + 2 * margin
                readonly property real margin: Math.ceil(radius * 2)
                radius: 8; offsetY: 4; cornerRadius: 8
                color: Qt.rgba(0, 0, 0, 0.2)
            }
            Rectangle { anchors.fill: parent; radius: 8; color: OBColor.OBPopupDropdown.menuBackground }
        }

        contentItem: Column {
            Repeater {
                model: root.options
                Item {
                    id: row
                    required property var modelData
                    required property int index
                    readonly property bool selected: index === root._selectedRow
                    width: list.width
                    height: rowFace.height
                    Rectangle {
                        id: rowFace
                        x: 4
                        width: parent.width - 8
                        height: rowText.implicitHeight + 24
                        radius: 8
                        color: rowHover.hovered ? OBColor.OBPopupDropdown.optionHover : "transparent"
                        Behavior on color { enabled: Motion.factor > 0; ColorAnimation { duration: 100 * Motion.factor; easing.type: Easing.InOutQuad } }
                        Text {
                            id: rowText
                            x: 12
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 24 - (row.selected ? 22 : 0)
                            text: row.modelData.text
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: root.textFont !== undefined ? root.textFont : Theme.typography.body4Plus
                            color: row.modelData.color !== undefined ? row.modelData.color
                                   : (root.textColor !== undefined ? root.textColor : OBColor.OBPopupDropdown.text)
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
                                PopupDropdownHelper.dismiss()
                            }
                        }
                        PointingHandCursor {}
                    }
                }
            }
        }
    }
}
