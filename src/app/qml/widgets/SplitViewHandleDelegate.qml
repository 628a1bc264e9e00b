import QtQuick 2.12

// Split-view handle: a plain gap in the frame colour.
Rectangle {
    property int panelsSpacing: 7
    width: panelsSpacing
    height: panelsSpacing
    color: "#161719"

    Column {
        anchors.centerIn: parent
        spacing: 2
        visible: false
        Repeater {
            model: 3
            Rectangle { width: 2; height: 2; color: "#444444" }
        }
    }
}
