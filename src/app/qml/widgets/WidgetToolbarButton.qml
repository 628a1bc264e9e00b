import QtQuick 2.12
import QtQuick.Controls 1.4 as C1
import QtQuick.Controls.Styles 1.4

// Toolbar button with the icon above its caption.
Item {
    id: root
    property string text: ""
    property string imageSource: ""
    property int imageWidth: 128
    property int imageHeight: 128
    property int iconWidth: 32
    property int iconHeight: 32
    property int fontSize: 12
    property bool disabled: false
    property color disabledBackground: "#212226"
    property color backgroundColor: "#2c2d32"

    function onClickFunction() {}

    C1.Button {
        id: button
        anchors.fill: parent
        style: ButtonStyle {
            background: Rectangle {
                color: mouseArea.pressed ? Qt.lighter(root.backgroundColor, 0.4)
                     : mouseArea.containsMouse ? Qt.lighter(root.backgroundColor, 0.7)
                     : root.backgroundColor
            }
            label: Item {}
        }

        Item {
            id: content
            width: parent.width
            height: root.iconHeight + 4 + root.fontSize
            anchors.verticalCenter: parent.verticalCenter

            Image {
                id: icon
                source: root.imageSource
                sourceSize.width: root.imageWidth
                sourceSize.height: root.imageHeight
                width: root.iconWidth
                height: root.iconHeight
                anchors.horizontalCenter: parent.horizontalCenter
                fillMode: Image.PreserveAspectFit
                smooth: true
                mipmap: true
            }
            Text {
                id: label
                y: root.iconHeight + 4
                width: parent.width
                text: root.text
                color: "white"
                font.pixelSize: root.fontSize
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
            }
        }
    }

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        enabled: !root.disabled
        hoverEnabled: true
        onClicked: {
            // Hidden while the action runs: a long action processes events, and a
            // second click must not start it again underneath.
            visible = false
            try {
                root.onClickFunction()
            } finally {
                visible = true
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: root.disabled
        color: root.disabledBackground
        opacity: 0.6
    }
}
