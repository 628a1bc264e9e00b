import QtQuick 2.12
import QtQuick.Controls 1.4 as C1
import QtQuick.Controls.Styles 1.4
import QtGraphicalEffects 1.12

// Button of the dialogs and the message box. Return presses it while it has the
// keyboard focus.
Item {
    id: root
    property string text: ""
    property color textColor: "#00b765"
    property int fontSize: 11
    property color hoverColor: "#2c2d32"
    property color backgroundColor: "#161719"
    property color borderColor: "#2c2d32"
    property string image: ""
    property real radius: 0

    function onClickFunction() {}

    function press() {
        mouseArea.visible = false
        try {
            root.onClickFunction()
        } finally {
            mouseArea.visible = true
        }
    }

    activeFocusOnTab: true
    Keys.onReturnPressed: press()
    Keys.onEnterPressed: press()

    Glow {
        anchors.fill: button
        source: button
        radius: 2
        samples: 5
        color: root.textColor
        visible: root.activeFocus
    }

    C1.Button {
        id: button
        anchors.fill: parent
        activeFocusOnPress: false
        style: ButtonStyle {
            background: Rectangle {
                color: mouseArea.pressed || mouseArea.containsMouse ? root.hoverColor : root.backgroundColor
                border.width: 1
                border.color: root.borderColor
                radius: root.radius
            }
            label: Item {}
        }

        Image {
            anchors.fill: parent
            visible: root.image !== ""
            source: root.image
            sourceSize.width: 64
            sourceSize.height: 64
            fillMode: Image.PreserveAspectFit
            smooth: true
            mipmap: true
        }

        Text {
            anchors.centerIn: parent
            visible: root.text !== ""
            text: root.text
            color: root.textColor
            font.pixelSize: root.fontSize
        }
    }

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.press()
    }
}
