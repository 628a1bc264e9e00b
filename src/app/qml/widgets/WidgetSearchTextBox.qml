import QtQuick 2.12

// One-line search field with a placeholder and a clear button.
Rectangle {
    id: root
    property alias text: input.text

    height: 18
    radius: 3
    color: "#212226"
    border.color: "#161719"
    border.width: 1

    TextInput {
        id: input
        anchors.left: parent.left
        anchors.right: clearButton.left
        anchors.leftMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        color: "white"
        font.pixelSize: 11
        clip: true
        selectByMouse: true
    }

    Text {
        anchors.left: input.left
        anchors.verticalCenter: parent.verticalCenter
        text: "Search ..."
        color: "#aaa"
        font.pixelSize: 11
        visible: input.text.length === 0
    }

    Item {
        id: clearButton
        width: 10
        height: parent.height
        anchors.right: parent.right
        anchors.rightMargin: 3
        visible: input.text.length > 0
        Image {
            anchors.centerIn: parent
            width: 7
            height: 7
            source: "qrc:/assets/images/icon_close_x.png"
            sourceSize.width: 32
            sourceSize.height: 32
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: input.text = ""
        }
    }
}
