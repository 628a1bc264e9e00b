import QtQuick 2.12

// Frame of every dialog and of the message box: a dimmed layer that swallows the
// mouse and a draggable box in the middle.
Item {
    id: root
    property bool showCloseButton: false
    property real boxWidth: width / 3
    property real boxHeight: height / 4
    default property alias innerData: inner.data
    readonly property int contentInset: 4
    property alias box: box

    function onClose() {}

    anchors.fill: parent
    visible: false

    Rectangle {
        anchors.fill: parent
        color: "#161719"
        opacity: 0.5
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: wheel.accepted = true
        }
    }

    Rectangle {
        id: box
        width: root.boxWidth
        height: root.boxHeight
        x: (root.width - width) / 2
        y: (root.height - height) / 2
        color: "#161719"

        Drag.hotSpot.x: 10
        Drag.hotSpot.y: 10

        MouseArea {
            anchors.fill: parent
            drag.target: box
            drag.axis: Drag.XAndYAxis
        }

        Rectangle {
            anchors.fill: parent
            anchors.margins: 4
            color: "transparent"
            border.color: "#00b765"
            border.width: 1
        }

        Item {
            id: inner
            anchors.fill: parent
            anchors.margins: root.contentInset
        }

        Image {
            width: 8
            height: 8
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 10
            visible: root.showCloseButton
            source: "qrc:/assets/images/icon_close.png"
            sourceSize.width: 32
            sourceSize.height: 32
            MouseArea {
                anchors.fill: parent
                anchors.margins: -4
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    root.visible = false
                    root.onClose()
                }
            }
        }
    }
}
