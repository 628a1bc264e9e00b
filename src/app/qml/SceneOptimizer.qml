import QtQuick 2.12
import QtQuick.Layouts 1.11
import "widgets"

// Tool strip of the scene operations. Node tools work on the checked nodes, mesh
// tools on the mesh picked in a grid.
Rectangle {
    id: root
    property var modelPreviewer: null
    property var dialogs: null
    property int btnSize: 32
    property int selectedMeshId: 0
    property bool applyOnCheckedNodes: true
    property int nodeSelectionSize: 0
    property bool projectLoaded: false

    readonly property bool nodeToolsDisabled: !applyOnCheckedNodes || nodeSelectionSize === 0
    readonly property bool meshToolsDisabled: applyOnCheckedNodes || selectedMeshId < 1
    readonly property bool nodeOrMeshToolsDisabled: nodeToolsDisabled && meshToolsDisabled

    color: "#212226"

    onSelectedMeshIdChanged: {
        console.log("SELECTED MESH ID CHANGED: " + selectedMeshId)
        applyOnCheckedNodes = false
    }

    Connections {
        target: UIClass
        function onSelectionChanged(selectionSize) {
            root.selectedMeshId = 0
            root.applyOnCheckedNodes = true
            root.nodeSelectionSize = selectionSize
        }
        function onUpdateProjectInfo(projectName) { root.projectLoaded = projectName !== "" }
    }

    component Tool: WidgetToolsButton {
        Layout.preferredWidth: root.btnSize
        Layout.preferredHeight: root.btnSize
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        spacing: 2

        WidgetToolsGroup {
            title: "MESH OPTIMIZE"
            titleWidth: 100
            iconSize: root.btnSize
            Layout.fillWidth: true

            Tool {
                text: "REMOVE DUPLICATE VERTICES IN SELECTED NODE"
                icon: "qrc:/assets/images/tools/duplicate_vertex.png"
                disabled: root.nodeOrMeshToolsDisabled
                function onClickFunction() { UIClass.soJoinIdenticalVertices(root.selectedMeshId) }
            }
            Tool {
                text: "REMOVE DUPLICATE FACES IN SELECTED NODE"
                icon: "qrc:/assets/images/tools/duplicate_face.png"
                disabled: root.nodeOrMeshToolsDisabled
                function onClickFunction() { UIClass.soJoinIdenticalFaces(root.selectedMeshId) }
            }
            Tool {
                text: "INVERT FACES ORIENTATION"
                icon: "qrc:/assets/images/tools/invert_face.png"
                disabled: root.nodeOrMeshToolsDisabled
                function onClickFunction() { UIClass.soInvertFaces(root.selectedMeshId) }
            }
            Tool {
                text: "RE-ORIENT ALL FACES COHERENTELY"
                icon: "qrc:/assets/images/tools/coherente_face.png"
                disabled: root.nodeOrMeshToolsDisabled
                function onClickFunction() { UIClass.soReorientCoherentely(root.selectedMeshId) }
            }
            Tool {
                text: "SELECT & GET TOTAL NUMBER OF NON-MANIFOLD FACES IN SELECTED"
                icon: "qrc:/assets/images/tools/nonmanifold.png"
                disabled: root.nodeOrMeshToolsDisabled
                function onClickFunction() { UIClass.soGetNumNonManifold(root.selectedMeshId) }
            }
            Tool {
                text: "REMOVING FACES FROM NON-MANIFOLDED EDGES IN SELECTED"
                icon: "qrc:/assets/images/tools/remove_nonmanifold.png"
                disabled: root.nodeOrMeshToolsDisabled
                function onClickFunction() { UIClass.soRemoveFacesFromNonManofoldedEdges(root.selectedMeshId) }
            }
            Tool {
                text: "DECIMATION (LOD) 50% FOR SELECTED NODE"
                icon: "qrc:/assets/images/tools/lod.png"
                disabled: root.nodeOrMeshToolsDisabled
                function onClickFunction() { UIClass.soDecimation(root.selectedMeshId) }
            }
            Tool {
                text: "GENERATING NORMALS"
                icon: "qrc:/assets/images/tools/normal.png"
                disabled: root.nodeOrMeshToolsDisabled
                function onClickFunction() { UIClass.soGeneratingNormals(root.selectedMeshId) }
            }
            Tool {
                text: "FILING THE HOLES"
                icon: "qrc:/assets/images/tools/hole.png"
                disabled: root.nodeOrMeshToolsDisabled
                function onClickFunction() { if (root.dialogs) root.dialogs.holeFillingDialog.visible = true }
            }
        }

        WidgetToolsGroup {
            title: "HIERARCHY"
            titleWidth: 80
            iconSize: root.btnSize
            Layout.fillWidth: true

            Tool {
                text: "DELETE EMPTY NODES"
                icon: "qrc:/assets/images/tools/empty_node.png"
                disabled: root.nodeToolsDisabled
                function onClickFunction() { UIClass.soDeleteEmptyNodes() }
            }
            Tool {
                text: "ROLL UP NODES"
                icon: "qrc:/assets/images/tools/rollup_node.png"
                disabled: root.nodeToolsDisabled
                function onClickFunction() { UIClass.soRollUpNodes() }
            }
            Tool {
                text: "ISOLATE MESHES IN NODE"
                icon: "qrc:/assets/images/tools/isolate.png"
                disabled: root.nodeToolsDisabled
                function onClickFunction() { UIClass.soIsolateMeshesInNode() }
            }
            Tool {
                text: "DELETE SELECTED NODE"
                icon: "qrc:/assets/images/icon_remove.png"
                disabled: root.nodeToolsDisabled
                function onClickFunction() { UIClass.deleteNode(0) }
            }
        }

        WidgetToolsGroup {
            title: "MODIFY"
            titleWidth: 60
            iconSize: root.btnSize
            Layout.fillWidth: true

            Tool {
                text: "COMBINE"
                icon: "qrc:/assets/images/tools/combine.png"
                disabled: root.nodeToolsDisabled
                function onClickFunction() { UIClass.soConvertNodeToMesh() }
            }
            Tool {
                text: "COMBINE CONTINUOUSLY"
                icon: "qrc:/assets/images/tools/smart_combine.png"
                disabled: root.nodeToolsDisabled
                function onClickFunction() { if (root.dialogs) root.dialogs.combineContinuouslyDialog.visible = true }
            }
            Tool {
                text: "DE-INSTANCIATE"
                icon: "qrc:/assets/images/tools/duplicate.png"
                disabled: root.nodeToolsDisabled
                function onClickFunction() { UIClass.soDeInstance() }
            }
            Tool {
                text: "RESET TRANSFORMATION"
                icon: "qrc:/assets/images/tools/reset_transformation.png"
                disabled: root.nodeToolsDisabled
                function onClickFunction() { UIClass.soResetTransformation() }
            }
        }

        WidgetToolsGroup {
            title: "HIGHLIGHT"
            titleWidth: 78
            iconSize: root.btnSize
            Layout.fillWidth: true

            Tool {
                text: "ISOLATE AND HIGHLIGHT INSTANCES IN SCENE"
                icon: "qrc:/assets/images/tools/preview_mesh_instance.png"
                disabled: root.meshToolsDisabled
                function onClickFunction() {
                    UIClass.markMeshAsSelected(root.selectedMeshId)
                    if (root.modelPreviewer)
                        root.modelPreviewer.loadNode(1, "", true)
                }
            }
            Tool {
                text: "HIGHLIGHT INSTANCES IN SCENE"
                icon: "qrc:/assets/images/tools/preview_mesh_scene.png"
                disabled: root.meshToolsDisabled
                function onClickFunction() {
                    UIClass.markMeshAsSelected(root.selectedMeshId)
                    if (root.modelPreviewer)
                        root.modelPreviewer.loadNode(1)
                }
            }
            Tool {
                text: "CLEAR HIGHLIGHTS"
                icon: "qrc:/assets/images/tools/clear_selection.png"
                disabled: !root.projectLoaded
                function onClickFunction() {
                    UIClass.clearMarkedMesh()
                    if (root.modelPreviewer)
                        root.modelPreviewer.loadNode(1)
                }
            }
        }
    }
}
