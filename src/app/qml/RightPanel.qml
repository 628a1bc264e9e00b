import QtQuick 2.12
import QtQuick.Layouts 1.11
import "widgets"

// Right panel: attributes, undo history and statistics.
Item {
    id: root
    property int selectedMeshId: 0
    property alias stack: stack
    property alias attributes: attributes
    property alias history: history
    property alias fileInfo: fileInfo

    Column {
        anchors.fill: parent

        Row {
            height: 20
            spacing: 2
            WidgetTabButton {
                width: 75
                height: 20
                fontSize: 10
                text: "ATTRIBUTES"
                active: stack.currentIndex === 0
                function onClickFunction() { stack.currentIndex = 0 }
            }
            WidgetTabButton {
                width: 60
                height: 20
                fontSize: 10
                text: "HISTORY"
                active: stack.currentIndex === 1
                function onClickFunction() { stack.currentIndex = 1 }
            }
            WidgetTabButton {
                width: 50
                height: 20
                fontSize: 10
                text: "STATS"
                active: stack.currentIndex === 2
                function onClickFunction() { stack.currentIndex = 2 }
            }
        }

        StackLayout {
            id: stack
            width: parent.width
            height: root.height - 20
            currentIndex: 0

            NavAttributes {
                id: attributes
                selectedMeshId: root.selectedMeshId
            }
            NavHistoryManager {
                id: history
            }
            FileInfoPanel {
                id: fileInfo
                Layout.preferredWidth: 200
            }
        }
    }
}
