import QtQuick 2.12
import QtQuick.Layouts 1.11
import "widgets"

// Bottom panel: vertex statistics, duplicate detector, asset manager and mesh
// quality. It owns the interface's selected mesh.
Item {
    id: root
    property var modelPreviewer: null
    property int selectedMeshId: 0
    property int selectedNodeId: 0
    property alias stack: stack
    property alias chart: chart
    property alias duplicateDetector: duplicateDetector
    property alias assetManager: assetManager
    property alias meshQuality: meshQuality

    onSelectedMeshIdChanged: selectedNodeId = 0

    component Tab: WidgetTabButton {
        property int page: 0
        height: 28
        fontSize: 11
        active: stack.currentIndex === page
        function onClickFunction() { root.showPage(page) }
    }

    Connections {
        target: UIClass
        function onUpdateNodeTreeSelected(nodeId) {
            if (stack.currentIndex === 2)
                UIClass.updateAssetManager(nodeId)
            root.selectedMeshId = 0
            root.selectedNodeId = nodeId
        }
        function onUpdateVerticesChart(categories, data, maxValue) { chart.setData(categories, data, maxValue) }
    }

    function showPage(index) {
        stack.currentIndex = index
        if (index === 1) {
            UIClass.stopThumbnailProcessing()
        } else if (index === 2) {
            UIClass.stopThumbnailProcessing()
            UIClass.updateAssetManager(root.selectedNodeId)
        } else if (index === 3) {
            UIClass.stopThumbnailProcessing()
            UIClass.updateMeshQuality()
        }
    }

    Row {
        id: tabs
        height: 30
        spacing: 2
        Tab { width: 120; page: 0; text: "STATISTICS" }
        Tab { width: 140; page: 1; text: "DUPLICATE DETECTOR" }
        Tab { width: 120; page: 2; text: "ASSET MANAGER" }
        Tab { width: 170; page: 3; text: "MESH QUALITY HISTOGRAM" }
    }

    Rectangle {
        anchors.top: tabs.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        color: "#161719"
        // The chart is drawn beyond its page; unclipped it covers the tabs and takes their clicks.
        clip: true

        Rectangle {
            anchors.fill: parent
            color: "#212226"
            radius: 3

            StackLayout {
                id: stack
                // No margin: the duplicate detector's settings and button take the page's full height.
                anchors.fill: parent
                currentIndex: 0

                WidgetNodeBarChart {
                    id: chart
                    title: "Meshes with the same vertices"
                    showHoveredLabel: true
                    hoverFormat: "${x} meshes with ${y} vertices"
                }
                DuplicateDetector {
                    id: duplicateDetector
                    modelPreviewer: root.modelPreviewer
                    onSelectedMeshIdChanged: root.selectedMeshId = selectedMeshId
                }
                NavAssetManager {
                    id: assetManager
                    modelPreviewer: root.modelPreviewer
                    onSelectedMeshIdChanged: root.selectedMeshId = selectedMeshId
                }
                MeshQuality {
                    id: meshQuality
                    modelPreviewer: root.modelPreviewer
                    onSelectedMeshIdChanged: root.selectedMeshId = selectedMeshId
                }
            }
        }
    }
}
