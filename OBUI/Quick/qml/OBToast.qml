import QtQuick
import Ombrix.UI

// One toast card: icon, title and message (two lines each at most) and the close control,
// coloured by its style.
Item {
    id: root

    property string style: "information"   // success, error, warning, information
    property string message
    property string title
    property string iconName                // replaces the style's icon
    property bool isDismissible: true
    property bool isVisible: true
    property real maximumTextWidth: 280
    readonly property bool hovered: hover.hovered
    readonly property alias look: look

    // The user closed the card.
    signal dismissed()

    ToastLook { id: look; style: root.style; hovered: hover.hovered }

    readonly property bool _hasTitle: title.length > 0

    implicitWidth: card.width
    implicitHeight: card.height
    opacity: isVisible ? 1 : 0
    Behavior on opacity { enabled: Motion.factor > 0; NumberAnimation { duration: 300 * Motion.factor; easing.type: Easing.InOutQuad } }

    function dismissToast() {
        isVisible = false
        dismissed()
    }

    BoxShadow {
        readonly property real margin: Math.ceil(radius * 2)
        x: -margin; y: -margin
        width: card.width + 2 * margin
        height: card.height + 2 * margin
        radius: look.shadowRadius
        offsetX: look.shadowOffsetX
        offsetY: look.shadowOffsetY
        cornerRadius: look.cornerRadius
        color: look.shadowColor
    }

    Rectangle {
        id: card
        width: row.implicitWidth + 2 * look.horizontalPadding
        height: row.implicitHeight + 2 * look.verticalPadding
        radius: look.cornerRadius
        color: look.background
        border.width: look.borderWidth
        border.color: look.border

        Row {
            id: row
            x: look.horizontalPadding
            y: look.verticalPadding
            spacing: look.spacing
            Item {
                width: look.iconSize
                height: look.iconSize
                anchors.verticalCenter: parent.verticalCenter
                OBIcon {
                    anchors.fill: parent
                    name: root.iconName.length > 0 ? root.iconName : look.iconName
                    tint: look.iconColor
                }
            }
            Column {
                id: texts
                anchors.verticalCenter: parent.verticalCenter
                spacing: look.contentSpacing
                width: Math.max(titleText.visible ? titleText.width : 0, messageText.width)
                Text {
                    id: titleText
                    visible: root._hasTitle
                    width: Math.min(implicitWidth, root.maximumTextWidth)
                    text: root.title
                    textFormat: Text.PlainText
                    font: look.titleFont
                    color: look.textColor
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                Text {
                    id: messageText
                    anchors.horizontalCenter: root._hasTitle ? undefined : parent.horizontalCenter
                    width: Math.min(implicitWidth, root.maximumTextWidth)
                    text: root.message
                    textFormat: Text.PlainText
                    font: look.messageFont
                    color: look.textColor
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    horizontalAlignment: root._hasTitle ? Text.AlignLeft : Text.AlignHCenter
                }
            }
            Item {
                visible: root.isDismissible
                width: look.dismissButtonSize
                height: look.dismissButtonSize
                anchors.verticalCenter: parent.verticalCenter
                OBIcon {
                    anchors.fill: parent
                    name: "ic_toast_close_button"
                    tint: look.textColor
                    opacity: 0.7
                }
                TapHandler { onTapped: root.dismissToast() }
                PointingHandCursor {}
            }
        }
    }

    HoverHandler { id: hover }
}
