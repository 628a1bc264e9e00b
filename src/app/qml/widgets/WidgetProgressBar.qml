import QtQuick 2.12
import QtQuick.Controls 2.4

// Modal progress overlay driven by the progress facade.
Item {
    id: root
    property string title: "loading ..."
    property string description: ""
    property real progress: 0
    property bool abortable: false
    property string cancelAction: ""
    property real boxWidth: width / 3
    property real boxHeight: 85
    readonly property string percentText: (progress * 100).toFixed(2) + "%"

    anchors.fill: parent
    visible: false

    Connections {
        target: ProgressBarClass
        function onShow(title, progress, desc, cancelAction, abortable) {
            root.title = title
            root.progress = progress
            root.description = desc === undefined ? "" : desc
            root.cancelAction = cancelAction === undefined ? "" : cancelAction
            root.abortable = abortable === true
            root.visible = true
        }
        function onHide() { root.visible = false }
    }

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
        anchors.centerIn: parent
        color: "#161719"
        border.color: "#00b765"
        border.width: 1

        Column {
            x: 10
            y: 10
            width: parent.width - 20
            spacing: 4

            Text {
                width: parent.width - 70
                height: 15
                text: root.title
                color: "#00b765"
                font.pixelSize: 13
                elide: Text.ElideRight
            }
            ProgressBar {
                id: bar
                width: parent.width
                height: 17
                from: 0
                to: 1
                value: root.progress
                background: Rectangle {
                    implicitHeight: 17
                    color: "silver"
                    border.color: "lightgray"
                    radius: 4
                }
                contentItem: Item {
                    implicitHeight: 17
                    Rectangle {
                        width: bar.visualPosition * parent.width
                        height: parent.height
                        radius: 4
                        color: "#00b765"
                        border.color: "#019a55"
                    }
                }
            }
            Text {
                width: parent.width
                text: root.description
                color: "#019a55"
                font.pixelSize: 11
                horizontalAlignment: Text.AlignRight
                elide: Text.ElideRight
            }
        }

        Text {
            id: percent
            x: parent.width - width - 10
            y: 10
            width: 60
            text: root.percentText
            color: "#00b765"
            horizontalAlignment: Text.AlignRight
        }

        Text {
            id: abortText
            x: 10
            y: parent.height - height - 6
            width: 70
            text: "ABORT"
            color: "#00b765"
            font.pixelSize: 11
            visible: root.abortable
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.OpenHandCursor
                onClicked: ProgressBarClass.abortOperations()
            }
        }
    }
}
