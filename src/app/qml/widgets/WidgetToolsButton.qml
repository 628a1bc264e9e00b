import QtQuick 2.12
import QtQuick.Controls 2.4

// Square tool icon with a tooltip, used by the tool strip.
Item {
    id: root
    property string text: ""
    property string icon: ""
    property bool disabled: false
    property color btnBgColor: "#474747"
    property int fontSize: 11

    function onClickFunction() {}

    Rectangle {
        anchors.fill: parent
        opacity: 0.3
        color: mouseLoader.item && mouseLoader.item.pressed ? Qt.lighter(root.btnBgColor, 0.4)
             : mouseLoader.item && mouseLoader.item.containsMouse ? Qt.lighter(root.btnBgColor, 0.8)
             : root.btnBgColor
    }

    Image {
        anchors.fill: parent
        anchors.margins: 2
        source: root.icon
        sourceSize.width: 64
        sourceSize.height: 64
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
    }

    Loader {
        id: mouseLoader
        anchors.fill: parent
        active: !root.disabled
        sourceComponent: MouseArea {
            hoverEnabled: true
            ToolTip.visible: containsMouse && root.text !== ""
            ToolTip.text: root.text
            onClicked: {
                visible = false
                try {
                    root.onClickFunction()
                } finally {
                    visible = true
                }
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: root.disabled
        color: "#99000000"
    }
}
