import QtQuick 2.12
import QtQuick.Controls 2.4

// One labelled value row of the attribute and statistics pages.
Item {
    id: root
    property string text: ""
    property color textColor: "#868686"
    property string value: ""
    property color valueColor: "#9f9f9f"
    property color backgroundColor: "#212226"
    property int fontSize: 12
    property color borderColor: "#1c1d20"
    property bool enableTextElide: false

    Rectangle {
        anchors.fill: parent
        color: root.backgroundColor
    }

    Text {
        id: label
        width: parent.width / 2
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
        color: root.textColor
        font.pixelSize: root.fontSize
        elide: root.enableTextElide ? Text.ElideRight : Text.ElideNone
    }

    Text {
        id: valueText
        width: parent.width / 2
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: root.value
        color: root.valueColor
        font.pixelSize: root.fontSize
        horizontalAlignment: Text.AlignRight
        elide: Text.ElideRight

        MouseArea {
            id: valueMouse
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.NoButton
            ToolTip.visible: containsMouse && root.value.length > 20
            ToolTip.text: root.value
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width * 0.9
        height: 1
        color: root.borderColor
    }
}
