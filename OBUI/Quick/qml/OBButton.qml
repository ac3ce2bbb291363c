import QtQuick
import Ombrix.UI
import QtQuick.Shapes

// The push button: every colour, metric and font from its token set for its style, size and
// state. Disabled through the inherited `enabled`.
Item {
    id: root

    property int style: ButtonLook.Primary
    property int size: ButtonLook.Medium
    property real customSizeHeight: 0   // the height of the Custom size
    property string title
    property string iconName            // a module icon, drawn in the title colour
    property bool isCTA: false
    property bool isActive: false
    property alias customTitleColor: look.customTitleColor
    property alias customBackgroundHoverColor: look.customBackgroundHoverColor
    property alias customBackgroundColor: look.customBackgroundColor
    property alias customBorderColor: look.customBorderColor
    property alias customCornerRadius: look.customCornerRadius
    property alias customHorizontalPadding: look.customHorizontalPadding
    property alias customVerticalPadding: look.customVerticalPadding
    property alias customImageSize: look.customImageSize
    property alias customFont: look.customFont
    property alias hasCustomFont: look.hasCustomFont
    // Drawn hovered or pressed whatever the pointer does (galleries and previews).
    property bool showsHovered: false
    property bool showsPressed: false
    property real customWidth: -1
    property real customHeight: -1

    readonly property bool pressed: tap.pressed
    readonly property bool hovered: hover.hovered
    readonly property color contentColor: look.contentColor
    readonly property alias look: look

    signal clicked()

    ButtonLook {
        id: look
        style: root.style
        size: root.size
        customSizeHeight: root.customSizeHeight
        enabled: root.enabled
        pressed: tap.pressed || root.showsPressed
        hovered: hover.hovered || root.showsHovered
        active: root.isActive
    }

    readonly property real _inset: look.horizontalPadding + look.padding
    readonly property real _labelHeight: content.height + 2 * (look.verticalPadding + look.padding)
    readonly property var _dash: look.dashPattern   // empty: a solid border

    implicitWidth: content.width + 2 * _inset
    implicitHeight: look.height
    width: isCTA && parent ? parent.width : implicitWidth
    height: implicitHeight

    Item {
        id: face
        anchors.centerIn: parent
        width: root.width
        height: root._labelHeight
        scale: look.scale
        Behavior on scale { enabled: Motion.factor > 0; NumberAnimation { duration: 100 * Motion.factor; easing.type: Easing.InOutQuad } }

        Rectangle {
            anchors.fill: parent
            radius: look.cornerRadius
            color: look.background
            border.width: root._dash.length === 0 ? look.borderWidth : 0
            border.color: look.border
            Behavior on color { enabled: Motion.factor > 0; ColorAnimation { duration: 100 * Motion.factor; easing.type: Easing.InOutQuad } }
        }

        Shape {
            anchors.fill: parent
            visible: root._dash.length > 0 && look.borderWidth > 0
            ShapePath {
                strokeColor: look.border
                strokeWidth: look.borderWidth
                fillColor: "transparent"
                capStyle: ShapePath.FlatCap
                joinStyle: ShapePath.MiterJoin
                strokeStyle: ShapePath.DashLine
                // The pattern counts stroke widths.
                dashPattern: root._dash.map(v => v / Math.max(look.borderWidth, 0.0001))
                PathSvg { path: root._roundedPath(face.width, face.height, look.cornerRadius, look.borderWidth / 2) }
            }
        }

        Row {
            id: content
            anchors.centerIn: parent
            spacing: look.spacing
            width: root.customWidth >= 0 ? root.customWidth
                   : root.isCTA ? Math.max(implicitWidth, root.width - 2 * root._inset) : implicitWidth
            height: root.customHeight >= 0 ? root.customHeight : implicitHeight
            OBIcon {
                visible: root.iconName.length > 0
                anchors.verticalCenter: parent.verticalCenter
                width: visible ? look.imageSize : 0
                height: look.imageSize
                name: root.iconName
                tint: look.titleColor
            }
            Text {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                text: root.title
                textFormat: Text.PlainText
                font: look.font
                color: look.titleColor
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
    }

    function _roundedPath(w, h, r, i) {
        const x0 = i, y0 = i, x1 = w - i, y1 = h - i
        const rr = Math.max(0, Math.min(r - i, (x1 - x0) / 2, (y1 - y0) / 2))
        return "M " + (x0 + rr) + " " + y0 + " L " + (x1 - rr) + " " + y0
             + " A " + rr + " " + rr + " 0 0 1 " + x1 + " " + (y0 + rr)
             + " L " + x1 + " " + (y1 - rr)
             + " A " + rr + " " + rr + " 0 0 1 " + (x1 - rr) + " " + y1
             + " L " + (x0 + rr) + " " + y1
             + " A " + rr + " " + rr + " 0 0 1 " + x0 + " " + (y1 - rr)
             + " L " + x0 + " " + (y0 + rr)
             + " A " + rr + " " + rr + " 0 0 1 " + (x0 + rr) + " " + y0 + " Z"
    }

    HoverHandler { id: hover }
    TapHandler {
        id: tap
        gesturePolicy: TapHandler.ReleaseWithinBounds
        onTapped: if (root.enabled) root.clicked()
    }
    PointingHandCursor {}
}
