import QtQuick 2.12

// Undo history: every record with its counts; older and newer records can be
// restored or removed.
Rectangle {
    id: root
    property alias listView: list

    color: "#212226"

    Connections {
        target: HistoryManagerClass
        function onUpdateListView(model) { list.model = model }
    }

    Rectangle {
        x: 3
        y: 3
        width: parent.width - 6
        height: parent.height - 6
        color: "#161719"

        ListView {
            id: list
            anchors.fill: parent
            cacheBuffer: 100
            spacing: 4
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            delegate: Rectangle {
                id: record
                width: list.width
                height: 24
                color: selected || restoreMouse.pressed || restoreMouse.containsMouse ? Qt.lighter("#00b765", 0.7) : "#00b765"

                Text {
                    x: 10
                    y: 2
                    width: parent.width - 60
                    text: name
                    color: "white"
                    font.pixelSize: 10
                    elide: Text.ElideRight
                }
                Text {
                    x: 10
                    y: 12
                    width: parent.width - 60
                    text: "V: " + vertices + " F: " + faces
                    color: "white"
                    font.pixelSize: 9
                    elide: Text.ElideRight
                }
                Image {
                    x: parent.width - 43
                    y: 4
                    width: 16
                    height: 16
                    visible: !selected
                    source: "qrc:/assets/images/icon_remove.png"
                    sourceSize.width: 32
                    sourceSize.height: 32
                    MouseArea {
                        anchors.fill: parent
                        enabled: !selected
                        cursorShape: Qt.PointingHandCursor
                        onClicked: HistoryManagerClass.remove(itemIndex)
                    }
                }
                Image {
                    x: parent.width - 24
                    y: 4
                    width: 16
                    height: 16
                    visible: !selected
                    source: "qrc:/assets/images/icon_restore.png"
                    sourceSize.width: 32
                    sourceSize.height: 32
                    MouseArea {
                        id: restoreMouse
                        anchors.fill: parent
                        enabled: !selected
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: HistoryManagerClass.load(itemIndex)
                    }
                }
            }
        }
    }
}
