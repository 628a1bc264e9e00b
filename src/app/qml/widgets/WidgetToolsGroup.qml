import QtQuick 2.12
import QtQuick.Layouts 1.11

// A titled group of tool buttons in the tool strip.
ColumnLayout {
    id: root
    property string title: ""
    property int iconSize: 32
    property int titleWidth: 92
    default property alias innerData: row.data

    spacing: 0

    Rectangle {
        Layout.preferredWidth: root.titleWidth
        Layout.preferredHeight: 12
        color: "#444444"
        border.color: "#111111"
        border.width: 1
        Text {
            anchors.centerIn: parent
            text: root.title
            color: "#fefefe"
            font.pixelSize: 9
        }
    }

    Rectangle {
        Layout.preferredWidth: row.implicitWidth + 4
        Layout.preferredHeight: root.iconSize + 4
        color: "transparent"
        border.color: "#444444"
        border.width: 1

        RowLayout {
            id: row
            x: 2
            y: 2
            height: root.iconSize
            spacing: 2
        }
    }
}
