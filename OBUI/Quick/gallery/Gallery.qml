import QtQuick
import Ombrix.UI

// Every control in each style, size and state. `page` picks what is shown.
Rectangle {
    id: root
    property string page: "buttons"
    color: OBColor.Surface.primary
    width: column.implicitWidth + 48
    height: column.implicitHeight + 48

    readonly property var styleNames: ["Primary", "Secondary", "Dashed", "Text", "Link", "Tonal1",
        "DangerousPrimary", "DangerousSecondary", "DangerousDashed", "DangerousText", "SquarePrimary",
        "SquareSecondary", "SquareDashed", "CirclePrimary", "CircleSecondary", "CircleDashed", "CtaPrimary",
        "CtaDangerous"]
    readonly property var stateNames: ["rest", "hovered", "pressed", "active", "disabled"]
    readonly property var fruit: [{id: "a", text: "Apple"}, {id: "b", text: "Banana"},
                                  {id: "c", text: "Cherry", color: "#DC2626"}]

    component Caption: Text {
        textFormat: Text.PlainText
        color: OBColor.Text.tertiary
        font: Theme.typography.body4
    }

    Column {
        id: column
        x: 24
        y: 24
        spacing: 12

        // Buttons: every style at medium in every state, then every size of primary.
        Grid {
            visible: root.page === "buttons"
            columns: 6
            columnSpacing: 12
            rowSpacing: 8
            verticalItemAlignment: Grid.AlignVCenter
            Item { width: 1; height: 1 }
            Repeater { model: root.stateNames; Caption { required property string modelData; text: modelData } }
            Repeater {
                model: root.styleNames.length * 6
                Item {
                    required property int index
                    readonly property int styleIndex: Math.floor(index / 6)
                    readonly property int column: index % 6
                    width: column === 0 ? 130 : button.width
                    height: Math.max(24, button.height)
                    Caption {
                        visible: parent.column === 0
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.styleNames[parent.styleIndex]
                    }
                    OBButton {
                        id: button
                        visible: parent.column > 0
                        style: parent.styleIndex
                        title: "Button"
                        iconName: parent.styleIndex >= 10 && parent.styleIndex <= 15 ? "ic_checkmark" : ""
                        showsHovered: parent.column === 2
                        showsPressed: parent.column === 3
                        isActive: parent.column === 4
                        enabled: parent.column !== 5
                    }
                }
            }
        }
        Row {
            visible: root.page === "buttons"
            spacing: 12
            Repeater {
                model: [ButtonLook.Large, ButtonLook.Medium, ButtonLook.Small, ButtonLook.XSmall]
                OBButton { required property int modelData; size: modelData; title: "Primary" }
            }
            OBButton { size: ButtonLook.Custom; customSizeHeight: 30; title: "Custom 30"; style: ButtonLook.Secondary }
        }

        // Progress: every role and size, and the loading block.
        Row {
            visible: root.page === "progress"
            spacing: 16
            Repeater {
                model: [OBProgressView.Primary, OBProgressView.Secondary, OBProgressView.Success, OBProgressView.Failure]
                Column {
                    required property int modelData
                    spacing: 8
                    Repeater {
                        model: [OBProgressView.Small, OBProgressView.Medium, OBProgressView.Large]
                        OBProgressView {
                            required property int modelData
                            role: parent.modelData
                            progressSize: modelData
                            running: false
                        }
                    }
                }
            }
            LoadingStateView { message: "Loading your files…"; running: false }
        }

        // Drop-downs: closed, selected, disabled, open.
        Row {
            visible: root.page === "dropdowns"
            spacing: 16
            height: 240
            Column {
                spacing: 12
                OBDropdownSelection { width: 180; options: root.fruit }
                OBDropdownSelection { width: 180; options: root.fruit; isDisabled: true }
                OBDropdownSelection { width: 180; options: root.fruit; selectedValue: root.fruit[1]; expanded: true }
            }
            Column {
                spacing: 12
                OBPopupDropdown { width: 180; options: root.fruit; selectedValue: root.fruit[2] }
                OBPopupDropdown { width: 180; options: root.fruit; isDisabled: true }
                OBPopupDropdown { width: 180; options: []; }
            }
        }

        // Toasts: every style, with and without a title, one hovered.
        Column {
            visible: root.page === "toasts"
            spacing: 8
            Repeater {
                model: ["success", "error", "warning", "information"]
                Row {
                    required property string modelData
                    spacing: 12
                    OBToast { style: parent.modelData; message: "Your changes were saved."; title: "Saved" }
                    OBToast { style: parent.modelData; message: "No title: centred."; isDismissible: false }
                }
            }
        }
    }
}
