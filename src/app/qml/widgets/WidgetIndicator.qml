import QtQuick 2.12
import QtQuick.Controls 2.4

// Busy indicator overlay with an optional cancel action.
Item {
    id: root
    property string text: "loading ..."
    property string action: ""
    property real boxWidth: width / 4
    property real boxHeight: 100

    anchors.fill: parent
    visible: false

    Connections {
        target: ProgressBarClass
        function onIndicatorShow(text, action) {
            root.text = text
            root.action = action
            root.visible = true
        }
        function onIndicatorHide() { root.visible = false }
    }

    function cancel() {
        var action = root.action
        console.log(action)
        // Hidden first: the action may show the indicator again.
        root.visible = false
        if (action !== "")
            eval(action)
    }

    Rectangle {
        anchors.fill: parent
        color: "#161719"
        opacity: 0.85
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: wheel.accepted = true
        }
    }

    Rectangle {
        width: root.boxWidth
        height: root.boxHeight
        anchors.centerIn: parent
        color: "black"
        radius: 3
        clip: true

        AnimatedImage {
            anchors.fill: parent
            anchors.margins: 3
            source: "qrc:/assets/images/neural_system.gif"
            fillMode: Image.PreserveAspectCrop
            playing: root.visible
            opacity: 0.6
        }

        Text {
            y: 30
            width: parent.width
            text: root.text
            color: "#aeaeae"
            font.pixelSize: 11
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
        }

        ProgressBar {
            x: 10
            y: 50
            width: parent.width - 20
            indeterminate: root.visible
        }

        Rectangle {
            id: cancelButton
            width: 55
            height: 20
            y: 65
            anchors.horizontalCenter: parent.horizontalCenter
            color: "#00a651"
            radius: 5
            visible: root.action !== ""
            Text {
                anchors.centerIn: parent
                text: "cancel"
                color: "white"
                font.pixelSize: 11
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.cancel()
            }
        }
    }
}
