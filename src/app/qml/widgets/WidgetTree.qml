import QtQuick 2.12
import QtQuick.Controls 2.4

// The outliner's node tree: the flattened tree as an indented list with search,
// check-mark selection, a context menu and a preview button per row.
Rectangle {
    id: root
    property var modelPreviewer: null
    property int maxLevel: 0
    property int maxWidth: width
    property alias listView: list
    property alias searchText: search.text
    property alias contextMenu: contextMenu

    // Role number of "nodeChecked" in the outliner model: the model reports no data
    // changes, so a row re-reads its checked flag from the model itself.
    readonly property int nodeCheckedRole: 260

    color: "#212226"
    clip: true

    function updateMaxWidth() {
        var w = maxLevel * 16 + 2 + 10 + 16 + 70 + 1 + 16
        maxWidth = w > width ? w : width
    }
    onMaxLevelChanged: updateMaxWidth()
    onWidthChanged: updateMaxWidth()
    Component.onCompleted: updateMaxWidth()

    function readChecked(row, fallback) {
        var m = list.model
        if (m && typeof m.index === "function" && typeof m.data === "function") {
            var v = m.data(m.index(row, 0), nodeCheckedRole)
            if (v !== undefined && v !== null)
                return v === true
        }
        return fallback === true
    }

    // Every created row re-reads its checked flag; one handler for the whole list
    // keeps rows light when a search leaves thousands of them at zero height.
    Connections {
        target: UIClass
        function onSelectionChanged(selectionSize) {
            var rows = list.contentItem.children
            for (var i = 0; i < rows.length; ++i) {
                if (rows[i].refreshChecked !== undefined)
                    rows[i].refreshChecked()
            }
        }
    }

    WidgetSearchTextBox {
        id: search
        property string previous: ""
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        // Leaving a search: the list is laid out afresh, so the rows a search had to
        // create at zero height go at once instead of one resize at a time.
        onTextChanged: {
            if (text === "" && previous !== "" && list.model) {
                var m = list.model
                list.model = null
                list.model = m
            }
            previous = text
        }
    }

    ListView {
        id: list
        anchors.top: search.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        cacheBuffer: 100
        spacing: 0
        clip: true
        contentWidth: root.maxWidth
        flickableDirection: Flickable.HorizontalAndVerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { width: 8; policy: ScrollBar.AsNeeded }
        ScrollBar.horizontal: ScrollBar { height: 8; policy: ScrollBar.AsNeeded }

        delegate: Rectangle {
            id: row
            readonly property string searchLower: search.text.toLowerCase()
            readonly property bool matches: searchLower === "" || String(nodeText).toLowerCase().indexOf(searchLower) !== -1
            property bool rowChecked: false

            function refreshChecked() { rowChecked = root.readChecked(index, nodeChecked) }

            width: root.maxWidth
            height: matches ? 18 : 0
            visible: matches
            color: rowChecked ? "#407265"
                 : search.text !== "" ? "#3b3b3b"
                 : (itemIndex % 2 === 0 ? "#3b3b3b" : "#353535")
            Component.onCompleted: rowChecked = nodeChecked

            Loader {
                anchors.fill: parent
                active: row.matches
                sourceComponent: Item {
                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onClicked: {
                            if (mouse.button === Qt.RightButton) {
                                contextMenu.nodeId = nodeId
                                contextMenu.popup()
                                return
                            }
                            if (nodeId === 0)
                                return
                            if (!(mouse.modifiers & Qt.ControlModifier))
                                UIClass.clearSelection()
                            if (row.rowChecked)
                                UIClass.unCheckNode(nodeId)
                            else
                                UIClass.checkNode(nodeId)
                            UIClass.nodeTreeItemClick(nodeId)
                            row.refreshChecked()
                        }
                    }

                    Row {
                        height: parent.height
                        spacing: 0

                        Image {
                            width: 16
                            height: 16
                            anchors.verticalCenter: parent.verticalCenter
                            source: "qrc:/assets/images/tree_camera.png"
                            sourceSize.width: 32
                            sourceSize.height: 32
                            MouseArea {
                                id: cameraMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                acceptedButtons: Qt.LeftButton | Qt.RightButton
                                ToolTip.visible: containsMouse
                                ToolTip.delay: 500
                                ToolTip.text: "Preview Asset"
                                onClicked: {
                                    if (root.modelPreviewer)
                                        root.modelPreviewer.loadNode(nodeId)
                                }
                            }
                        }
                        Rectangle { width: 1; height: parent.height; color: "#212226" }
                        Item { width: 2 + 16 * nodeLevel; height: 1 }
                        Item {
                            width: 10
                            height: 10
                            anchors.verticalCenter: parent.verticalCenter
                            Image {
                                id: triangle
                                anchors.fill: parent
                                source: "qrc:/assets/images/tree_triangle.svg"
                                sourceSize.width: 10
                                sourceSize.height: 10
                                rotation: 90
                                visible: nodeItems > 0
                            }
                        }
                        Image {
                            width: 16
                            height: 16
                            anchors.verticalCenter: parent.verticalCenter
                            source: "qrc:/assets/images/tree_cube.png"
                            sourceSize.width: 32
                            sourceSize.height: 32
                        }
                        Text {
                            width: Math.max(0, root.maxWidth - (16 + 1 + 2 + 16 * nodeLevel + 10 + 16))
                            anchors.verticalCenter: parent.verticalCenter
                            leftPadding: 2
                            text: nodeText
                            color: "white"
                            font.pixelSize: 11
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }
    }

    component TreeMenuItem: MenuItem {
        property var run: null
        height: 25
        font.pixelSize: 11
        topPadding: 0
        bottomPadding: 0
        onTriggered: contextMenu.runWhenClosed(run)
    }

    // The actions show progress and a result message while they run, so an item's
    // action waits until the menu has closed: the menu must not stay on top of them.
    Menu {
        id: contextMenu
        property int nodeId: 0
        property var pending: null
        topPadding: 0
        bottomPadding: 0

        function runWhenClosed(action) {
            pending = action
            close()
        }
        onClosed: {
            var action = pending
            pending = null
            if (action)
                action(nodeId)
        }

        TreeMenuItem { text: "Delete Node"; run: function(id) { UIClass.deleteNode(id) } }
        TreeMenuItem { text: "Delete Selected Nodes"; run: function(id) { UIClass.deleteNode(0, true) } }
        TreeMenuItem { text: "Clear Selections"; run: function(id) { UIClass.clearSelection() } }
        TreeMenuItem { text: "Combine"; run: function(id) { UIClass.soConvertNodeToMesh(id) } }
        TreeMenuItem { text: "Check Similar Nodes"; run: function(id) { UIClass.checkSimilarNodes(id) } }
        TreeMenuItem { text: "Reset Transformation"; run: function(id) { UIClass.soResetTransformation(id) } }
    }
}
