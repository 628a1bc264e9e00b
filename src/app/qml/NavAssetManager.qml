import QtQuick 2.12
import "widgets"

// Thumbnail grid of the selected node's children and meshes.
Item {
    id: root
    property var modelPreviewer: null
    property int selectedMeshId: 0
    property alias grid: grid

    Connections {
        target: UIClass
        function onUpdateAssetManagerModel(model) { grid.model = model }
    }

    Text {
        id: heading
        width: parent.width
        height: 25
        text: "MESH PREVIEW"
        color: "white"
        verticalAlignment: Text.AlignVCenter
        leftPadding: 6
    }

    WidgetNodeGridView {
        id: grid
        anchors.top: heading.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        function onClick(itemId, isMesh) {
            if (isMesh) {
                if (root.modelPreviewer)
                    root.modelPreviewer.loadMesh(itemId)
                UIClass.clearSelection()
                UIClass.checkNode(0)
                root.selectedMeshId = 0
                root.selectedMeshId = itemId
            } else {
                root.selectedMeshId = 0
                UIClass.clearSelection()
                UIClass.checkNode(itemId)
                UIClass.updateAttributePanel(itemId, 0)
                if (root.modelPreviewer)
                    root.modelPreviewer.loadNode(itemId)
            }
        }
        function onDoubleClick(itemId, isMesh) {
            if (!isMesh)
                UIClass.updateAssetManager(itemId)
        }
    }
}
