import QtQuick 2.12
import "widgets"

// Left panel: the scene's node tree.
Item {
    id: root
    property var modelPreviewer: null
    property var outlinerWindow: null
    property alias tree: tree

    Column {
        anchors.fill: parent

        Item {
            width: parent.width
            height: 20
            WidgetTabButton {
                width: 75
                height: 20
                text: "OUTLINER"
                fontSize: 10
            }
            Item {
                id: undockButton
                width: 20
                height: 20
                anchors.right: parent.right
                Image {
                    x: 5
                    y: 5
                    width: 10
                    height: 10
                    source: "qrc:/assets/images/icon_undock.png"
                    sourceSize.width: 32
                    sourceSize.height: 32
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        if (root.outlinerWindow)
                            root.outlinerWindow.close()
                        root.state = "undocked"
                    }
                }
            }
        }

        WidgetTree {
            id: tree
            width: parent.width
            height: root.height - 40
            modelPreviewer: root.modelPreviewer
        }

        WidgetTabButton {
            width: parent.width
            height: 20
            text: "DISPLAY ALL SELECTED"
            fontSize: 10
            active: false
            function onClickFunction() {
                if (root.modelPreviewer)
                    root.modelPreviewer.loadNode(1, "", false, true)
            }
        }
    }

    Connections {
        target: UIClass
        function onUpdateNodeTreeData(abstractTreeModel) {
            tree.listView.model = abstractTreeModel
            tree.maxLevel = abstractTreeModel ? abstractTreeModel.maxLevel : 0
        }
    }
}
