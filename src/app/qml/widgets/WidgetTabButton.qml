import QtQuick 2.12
import QtQuick.Controls 2.4

// Tab of the panels; an inactive tab shows a coloured line along its bottom.
Button {
    id: root
    property bool active: true
    property int fontSize: 11
    property color activeBgColor: "#212226"
    property color deActiveBgColor: "#969696"
    property color activeTextColor: "#ffffff"
    property color deActiveTextColor: "#212226"
    property color lineColor: "#00a651"

    function onClickFunction() {}

    text: "BUTTON"
    padding: 0
    topInset: 0
    bottomInset: 0
    leftInset: 0
    rightInset: 0
    focusPolicy: Qt.NoFocus

    background: Item {
        clip: true
        Rectangle {
            anchors.fill: parent
            anchors.bottomMargin: -radius
            radius: 3
            color: root.active ? root.activeBgColor : root.deActiveBgColor
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 2
            color: root.lineColor
            visible: !root.active
        }
    }

    contentItem: Text {
        text: root.text
        font.pixelSize: root.fontSize
        color: root.active ? root.activeTextColor : root.deActiveTextColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    onClicked: {
        visible = false
        try {
            onClickFunction()
        } finally {
            visible = true
        }
    }
}
