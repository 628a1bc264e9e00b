import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtQuick.Scene3D 2.15
import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Input 2.15
import Qt3D.Extras 2.15
import ViewportRenderGate 1.0
import ".."

// The 3D viewport: one C3DNode at a time under sceneRoot, a ground grid, axis
// arrows, an orientation inset in the lower left corner and the view buttons.
Item {
    id: root
    focus: true

    property var component: []
    property var camera: cameraTopView
    property color backgroundColor: "#fefefe"
    property string currentMaterial: "phong"
    property bool controlPressed: false
    // What the view showed when the connector last emptied it, and from where: a
    // file read in the meantime that could not be opened hands the view back.
    property var setAsideView: null
    // The mouse navigation, for whoever drives the camera like the mouse does.
    readonly property alias cameraController: cameraController

    readonly property bool hasConnector: typeof UIClass !== "undefined" && UIClass !== null
    // Frames are drawn only while the view changes; everything below that changes
    // what the two views show wakes the gate.
    readonly property alias renderGate: renderGate

    ViewportRenderGate {
        id: renderGate
    }
    Component.onCompleted: {
        renderGate.watch(scene3DId)
        renderGate.watch(axesScene)
    }
    onBackgroundColorChanged: renderGate.wake()
    Connections {
        target: cameraTopView
        function onViewMatrixChanged() { renderGate.wake() }
        function onProjectionMatrixChanged() { renderGate.wake() }
    }

    Keys.onPressed: {
        if (event.modifiers) {
            if (Qt.ControlModifier)
                controlPressed = true
        }
    }
    Keys.onReleased: controlPressed = false

    Connections {
        target: root.hasConnector ? UIClass : null
        ignoreUnknownSignals: true
        function onSetCameraPosition(pX, pY, pZ, cX, cY, cZ, uvX, uvY, uvZ) {
            cameraTopView.position = Qt.vector3d(pX, pY, pZ)
            cameraTopView.viewCenter = Qt.vector3d(cX, cY, cZ)
            cameraTopView.upVector = Qt.vector3d(0, 0, 1)
        }
        function onSetPreviewerNodeId(nodeId) {
            root.loadNode(nodeId)
        }
        function onSetCameraViewCenter(cameraCenter) {
            cameraTopView.viewCenter = cameraCenter
            cameraTopView.upVector = Qt.vector3d(0, 0, 1)
        }
        function onClearPreviewer() {
            var shown = root.shownView()
            root.clearEntities()
            root.setAsideView = shown
        }
        function onRestorePreviewer() {
            var view = root.setAsideView
            root.setAsideView = null
            if (view)
                root.showView(view)
        }
        function onReloadPreviewer() {
            for (var i = 0; i < component.length; ++i) {
                if (component[i])
                    component[i].rebuild()
            }
            renderGate.wake()
        }
    }

    // The shown entity (node or mesh, its filters and material) and the camera.
    function shownView() {
        var entity = component.length > 0 ? component[0] : null
        var vector = function (v) { return Qt.vector3d(v.x, v.y, v.z) }
        return {
            nodeId: entity ? entity.nodeId : 0,
            meshId: entity ? entity.meshId : 0,
            justSelected: entity ? entity.justSelected !== 0 : false,
            justChecked: entity ? entity.justChecked !== 0 : false,
            materialType: entity ? entity.materialType : "",
            position: vector(cameraTopView.position),
            viewCenter: vector(cameraTopView.viewCenter),
            upVector: vector(cameraTopView.upVector)
        }
    }

    function showView(view) {
        if (view.nodeId !== 0)
            loadNode(view.nodeId, view.materialType, view.justSelected, view.justChecked)
        else if (view.meshId !== 0)
            loadMesh(view.meshId, view.materialType)
        // Where the user had turned the camera, not where a new load would put it.
        cameraTopView.position = view.position
        cameraTopView.viewCenter = view.viewCenter
        cameraTopView.upVector = view.upVector
    }

    function resetCamera() {
        cameraTopView.position = Qt.vector3d(-75.0, -100.0, 75.0)
        cameraTopView.upVector = Qt.vector3d(0.75, 1.0, 1.0)
        cameraTopView.viewCenter = Qt.vector3d(0.0, 0.0, 0.0)
    }

    // The entity reports a wanted view centre through its own signal; the
    // interface connector hands it to whoever follows the camera.
    function connectEntity(entity) {
        if (root.hasConnector)
            entity.setCameraViewCenter.connect(UIClass.setCameraViewCenter)
        else
            entity.setCameraViewCenter.connect(function (c) {
                cameraTopView.viewCenter = c
                cameraTopView.upVector = Qt.vector3d(0, 0, 1)
            })
    }

    function loadNode(nodeId, materialName, justSelected, justChecked) {
        if (materialName === undefined) materialName = ""
        if (justSelected === undefined) justSelected = false
        if (justChecked === undefined) justChecked = false
        clearEntities()
        if (root.hasConnector)
            UIClass.adjustCameraForNode(nodeId)
        if (nodeId === "")
            return
        if (materialName === "")
            materialName = currentMaterial
        var text = "import QtQuick 2.0; import C3DNode 1.0; C3DNode { "
        if (justSelected)
            text += "justSelected: " + parseInt(nodeId) + "; "
        if (justChecked)
            text += "justChecked: " + parseInt(nodeId) + "; "
        if (!justSelected && !justChecked)
            text += "nodeId: " + parseInt(nodeId) + "; "
        text += "materialType: \"" + materialName + "\";"
        text += "showBoundingBox: false;"
        text += "onNodeLeftClicked: { root.nodeIdClicked(clickedNodeId); } "
        text += "}"
        var entity = Qt.createQmlObject(text, sceneRoot, "entity" + 0)
        connectEntity(entity)
        component[0] = entity
        renderGate.wake()
    }

    function loadMesh(meshId, materialName) {
        if (materialName === undefined) materialName = ""
        clearEntities()
        if (root.hasConnector)
            UIClass.adjustCameraForMesh(meshId)
        if (meshId === "")
            return
        if (materialName === "")
            materialName = currentMaterial
        var text = "import QtQuick 2.0; import C3DNode 1.0; C3DNode { meshId: " + parseInt(meshId)
                + "; materialType: \"" + materialName + "\"; }"
        var entity = Qt.createQmlObject(text, sceneRoot, "meshEntity")
        connectEntity(entity)
        component[0] = entity
        renderGate.wake()
    }

    function clearEntities() {
        for (var i = 0; i < component.length; ++i) {
            if (component[i]) {
                // Out of the drawn scene at once: destroy() takes effect later,
                // and a load or close goes on meanwhile.
                component[i].enabled = false
                component[i].destroy()
            }
        }
        component = []
        resetCamera()
        renderGate.wake()
    }

    function setMaterial(materialName) {
        currentMaterial = materialName
        for (var i = 0; i < component.length; ++i) {
            if (component[i])
                component[i].materialType = materialName
        }
        renderGate.wake()
    }

    function nodeIdClicked(iNodeId) {
        console.log("3D preview clicked on node: " + iNodeId)
        if (iNodeId !== 0 && root.hasConnector) {
            if (!controlPressed)
                UIClass.clearSelection()
            UIClass.checkNode(iNodeId)
            UIClass.nodeTreeItemClick(iNodeId)
        }
    }

    function zoomIn() {
        var d = cameraTopView.viewCenter.minus(cameraTopView.position)
        if (d.length() < cameraTopView.nearPlane) {
            cameraTopView.viewCenter = cameraTopView.viewCenter.plus(d)
            cameraTopView.position = cameraTopView.position.plus(d)
        } else {
            cameraTopView.position = cameraTopView.position.plus(d.times(0.1))
        }
    }

    function zoomOut() {
        var d = cameraTopView.viewCenter.minus(cameraTopView.position)
        cameraTopView.position = cameraTopView.position.plus(d.times(-0.1))
    }

    MouseArea {
        id: previewerMouseArea
        anchors.fill: parent
        hoverEnabled: true
    }

    Scene3D {
        id: scene3DId
        x: 0
        y: 0
        width: parent.width
        height: parent.height
        aspects: ["input", "logic"]
        cameraAspectRatioMode: Scene3D.AutomaticAspectRatio

        Entity {
            id: sceneRootTopView

            Q3DGlobalCamera {
                id: cameraTopView
                aspectRatio: root.width / Math.max(1, root.height)
            }

            Q3DOrbitCameraController {
                id: cameraController
                camera: cameraTopView
                cursorArea: previewerMouseArea
            }

            components: [
                RenderSettings {
                    // Draw a frame only when something changed (camera, entity,
                    // material, window): a continuously drawn idle view keeps the
                    // software renderer busy on every core.
                    renderPolicy: RenderSettings.OnDemand
                    activeFrameGraph: ForwardRenderer {
                        clearColor: root.backgroundColor
                        camera: cameraTopView
                    }
                    pickingSettings.pickMethod: PickingSettings.TrianglePicking
                },
                InputSettings {}
            ]

            Entity {
                components: [
                    DirectionalLight {
                        worldDirection: Qt.vector3d(0, -5, 0).normalized()
                        color: "#fcf3d6"
                        intensity: 0.3
                        enabled: true
                    }
                ]
            }
            Entity {
                components: [
                    DirectionalLight {
                        worldDirection: Qt.vector3d(-5, 0, 0).normalized()
                        color: "#fcf3d6"
                        intensity: 0.3
                        enabled: true
                    }
                ]
            }
            Entity {
                components: [
                    DirectionalLight {
                        worldDirection: Qt.vector3d(0, 0, -5).normalized()
                        color: "#fcf3d6"
                        intensity: 0.3
                        enabled: true
                    }
                ]
            }
            Entity {
                components: [
                    DirectionalLight {
                        worldDirection: Qt.vector3d(0, 0, 5).normalized()
                        color: "#d6e1fc"
                        intensity: 0.3
                        enabled: true
                    }
                ]
            }
            Entity {
                components: [
                    DirectionalLight {
                        worldDirection: Qt.vector3d(0, 5, 0).normalized()
                        color: "#d6e1fc"
                        intensity: 0.3
                        enabled: true
                    }
                ]
            }
            Entity {
                components: [
                    DirectionalLight {
                        worldDirection: Qt.vector3d(5, 0, 0).normalized()
                        color: "#d6e1fc"
                        intensity: 0.3
                        enabled: true
                    }
                ]
            }

            Entity {
                components: [
                    Transform {},
                    Mesh { source: "qrc:/assets/meshes/scene_grid.obj" },
                    Q3DSimpleMaterial { maincolor: "#cccccc" }
                ]
            }
            Entity {
                components: [
                    Transform {},
                    Mesh { source: "qrc:/assets/meshes/arrow_x_up.obj" },
                    Q3DSimpleMaterial { maincolor: "red" }
                ]
            }
            Entity {
                components: [
                    Transform {},
                    Mesh { source: "qrc:/assets/meshes/arrow_y_up.obj" },
                    Q3DSimpleMaterial { maincolor: "green" }
                ]
            }
            Entity {
                components: [
                    Transform {},
                    Mesh { source: "qrc:/assets/meshes/arrow_z_up.obj" },
                    Q3DSimpleMaterial { maincolor: "blue" }
                ]
            }

            Entity {
                id: sceneRoot
            }
        }
    }

    Scene3D {
        id: axesScene
        height: 80
        width: height
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        aspects: ["input", "logic"]
        cameraAspectRatioMode: Scene3D.AutomaticAspectRatio

        Entity {
            Camera {
                id: axesCamera
                projectionType: CameraLens.OrthographicProjection
                aspectRatio: 1
                nearPlane: 0.1
                farPlane: 10000.0
                top: 4.5
                bottom: -4.5
                right: 4.5
                left: -4.5
                viewCenter: Qt.vector3d(0, 0, 0)
                upVector: cameraTopView.upVector
                position: cameraTopView.viewVector.normalized().times(-8)
            }

            components: [
                RenderSettings {
                    renderPolicy: RenderSettings.OnDemand
                    activeFrameGraph: ForwardRenderer {
                        clearColor: "transparent"
                        camera: axesCamera
                    }
                }
            ]

            Entity {
                components: [
                    Transform {},
                    Mesh { source: "qrc:/assets/meshes/arrow_x_up_s.obj" },
                    Q3DSimpleMaterial { maincolor: "red" }
                ]
            }
            Entity {
                components: [
                    Transform {},
                    Mesh { source: "qrc:/assets/meshes/arrow_y_up_s.obj" },
                    Q3DSimpleMaterial { maincolor: "green" }
                ]
            }
            Entity {
                components: [
                    Transform {},
                    Mesh { source: "qrc:/assets/meshes/arrow_z_up_s.obj" },
                    Q3DSimpleMaterial { maincolor: "blue" }
                ]
            }
        }
    }

    RowLayout {
        id: viewButtons
        width: parent.width / 3
        height: 30
        spacing: 4
        x: parent.width - width - 5
        y: parent.height - 34

        Rectangle {
            color: "transparent"
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        WidgetAttributeButton {
            id: wireFrameBtn
            Layout.preferredWidth: 30
            Layout.preferredHeight: 30
            image: "qrc:/assets/images/icon_material_wireframe.png"
            backgroundColor: root.currentMaterial === "wireframe" ? "#bbbbbb" : "transparent"
            borderColor: "transparent"
            hoverColor: "#00b765"
            radius: 8
            function onClickFunction() {
                root.setMaterial("wireframe")
            }
        }
        WidgetAttributeButton {
            id: phongBtn
            Layout.preferredWidth: 30
            Layout.preferredHeight: 30
            image: "qrc:/assets/images/icon_material_phong.png"
            backgroundColor: root.currentMaterial === "phong" ? "#bbbbbb" : "transparent"
            borderColor: "transparent"
            hoverColor: "#00b765"
            radius: 8
            function onClickFunction() {
                root.setMaterial("phong")
            }
        }
        WidgetAttributeButton {
            id: originalMatBtn
            Layout.preferredWidth: 30
            Layout.preferredHeight: 30
            image: "qrc:/assets/images/icon_material_diff.png"
            backgroundColor: root.currentMaterial === "original" ? "#bbbbbb" : "transparent"
            borderColor: "transparent"
            hoverColor: "#00b765"
            radius: 8
            function onClickFunction() {
                root.setMaterial("original")
            }
        }
        WidgetAttributeButton {
            Layout.preferredWidth: 30
            Layout.preferredHeight: 30
            image: "qrc:/assets/images/icon_camera.png"
            backgroundColor: "transparent"
            borderColor: "transparent"
            hoverColor: "#00b765"
            radius: 8
            function onClickFunction() {
                root.resetCamera()
            }
        }
        WidgetAttributeButton {
            Layout.preferredWidth: 30
            Layout.preferredHeight: 30
            image: "qrc:/assets/images/icon_background.png"
            backgroundColor: "transparent"
            borderColor: "transparent"
            hoverColor: "#00b765"
            radius: 8
            function onClickFunction() {
                root.backgroundColor = Qt.colorEqual(root.backgroundColor, "#fefefe") ? "#666666" : "#fefefe"
            }
        }
        WidgetAttributeButton {
            Layout.preferredWidth: 30
            Layout.preferredHeight: 30
            image: "qrc:/assets/images/icon_zoom_out.png"
            backgroundColor: "transparent"
            borderColor: "transparent"
            hoverColor: "#00b765"
            radius: 8
            function onClickFunction() {
                root.zoomOut()
            }
        }
        WidgetAttributeButton {
            Layout.preferredWidth: 30
            Layout.preferredHeight: 30
            image: "qrc:/assets/images/icon_zoom_in.png"
            backgroundColor: "transparent"
            borderColor: "transparent"
            hoverColor: "#00b765"
            radius: 8
            function onClickFunction() {
                root.zoomIn()
            }
        }
    }
}
