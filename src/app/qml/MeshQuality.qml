import QtQuick 2.12
import "widgets"

// Mesh-quality histogram: five face-density bands and the meshes of the picked band.
Item {
    id: root
    property var modelPreviewer: null
    property int selectedMeshId: 0
    property int group1: 0
    property int group2: 0
    property int group3: 0
    property int group4: 0
    property int group5: 0
    property bool updated: false
    property alias grid: grid

    Connections {
        target: UIClass
        function onMqUpdateGroupListViewCounter(group1, group2, group3, group4, group5) {
            root.group1 = group1
            root.group2 = group2
            root.group3 = group3
            root.group4 = group4
            root.group5 = group5
            root.updated = true
        }
        function onMqUpdateGridViewModel(model) {
            grid.clearSelection()
            grid.model = model
        }
    }

    Row {
        id: row
        anchors.fill: parent
        spacing: 5
        visible: root.updated

        Column {
            id: bars
            width: 240
            height: parent.height
            spacing: 2

            Repeater {
                model: [
                    { colour: "#f93843", label: "Extreme Quality Meshes: " },
                    { colour: "#f57d3c", label: "High Quality Meshes: " },
                    { colour: "#fbe03b", label: "Medium Quality Meshes: " },
                    { colour: "#b4eb3c", label: "Low Quality Meshes: " },
                    { colour: "#3bae52", label: "Lowest Quality Meshes: " }
                ]
                Rectangle {
                    width: bars.width
                    height: (bars.height - 4 * bars.spacing) / 5
                    radius: 3
                    color: modelData.colour
                    Text {
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.label + [root.group1, root.group2, root.group3, root.group4, root.group5][index]
                        color: "#161719"
                        font.pixelSize: 14
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: UIClass.selectMeshQualityGroup(index)
                    }
                }
            }
        }

        WidgetNodeGridView {
            id: grid
            width: row.width - 274
            height: parent.height
            cellSize: 70
            cellFontSize: 10

            function onClick(itemId, isMesh) {
                if (!isMesh)
                    return
                if (root.modelPreviewer)
                    root.modelPreviewer.loadMesh(itemId)
                UIClass.clearSelection()
                UIClass.checkNode(0)
                root.selectedMeshId = 0
                root.selectedMeshId = itemId
            }
        }

        Column {
            width: 24
            spacing: 4
            WidgetToolsButton {
                width: 24
                height: 24
                text: "RE-ANALYZE MESH QUALITY"
                icon: "qrc:/assets/images/icon_refresh.png"
                function onClickFunction() { UIClass.updateMeshQuality() }
            }
            WidgetToolsButton {
                width: 24
                height: 24
                text: "PREVIEW QUALITY HEATMAP ON THE SCENE"
                icon: "qrc:/assets/images/icon_material_diff.png"
                function onClickFunction() {
                    if (root.modelPreviewer)
                        root.modelPreviewer.loadNode(1, "quality")
                }
            }
        }
    }
}
