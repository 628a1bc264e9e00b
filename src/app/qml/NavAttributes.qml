import QtQuick 2.12
import QtQuick.Controls 2.4
import "widgets"

// Attributes of the selected node or mesh.
Rectangle {
    id: root
    property int selectedMeshId: 0
    property bool isMeshLoaded: false

    property string idValue: ""
    property string nameValue: ""
    property string levelValue: ""
    property string parentIdValue: ""
    property string verticesValue: ""
    property string facesValue: ""
    property string normalsValue: ""
    property string meshesValue: ""
    property string childrenValue: ""
    property string translationValue: ""
    property string worldTranslationValue: ""
    property string scaleValue: ""
    property string worldScaleValue: ""
    property string rotationValue: ""
    property string worldRotationValue: ""
    property string centerValue: ""
    property string maxEdgeValue: ""
    property string volumeValue: ""
    property string qualityValue: ""
    property string qualityLevelValue: ""

    color: "#212226"
    radius: 3

    onSelectedMeshIdChanged: UIClass.updateAttributePanel(0, selectedMeshId)

    // Nothing of a closed project stays on show.
    function clear() {
        isMeshLoaded = false
        var names = ["idValue", "nameValue", "levelValue", "parentIdValue", "verticesValue", "facesValue",
                     "normalsValue", "meshesValue", "childrenValue", "translationValue", "worldTranslationValue",
                     "scaleValue", "worldScaleValue", "rotationValue", "worldRotationValue", "centerValue",
                     "maxEdgeValue", "volumeValue", "qualityValue", "qualityLevelValue"]
        for (var i = 0; i < names.length; ++i)
            root[names[i]] = ""
    }

    Connections {
        target: UIClass
        function onUpdateProjectInfo(projectName) {
            if (projectName === "")
                root.clear()
        }
        function onUpdateNodeAttribute(isMesh, itemId, name, level, parentId, vertices, faces, normals) {
            root.isMeshLoaded = isMesh
            root.idValue = itemId
            root.nameValue = name
            root.levelValue = level
            root.parentIdValue = parentId
            root.verticesValue = vertices
            root.facesValue = faces
            root.normalsValue = normals
        }
        function onUpdateMeshAttribute(volume, quality, qualityLevel) {
            root.volumeValue = volume === undefined ? "" : volume
            root.qualityValue = quality === undefined ? "" : quality
            root.qualityLevelValue = qualityLevel === undefined ? "0" : qualityLevel
        }
        function onUpdateNodeAttributeTransformations(translation, worldTranslation, rotation, worldRotation, scale, worldScale) {
            root.translationValue = translation
            root.worldTranslationValue = worldTranslation
            root.rotationValue = rotation
            root.worldRotationValue = worldRotation
            root.scaleValue = scale
            root.worldScaleValue = worldScale
        }
        function onUpdateNodeAttributeBounding(centerPoint, maxEdge, subMeshes, subNodes) {
            root.centerValue = centerPoint
            root.maxEdgeValue = maxEdge
            root.meshesValue = subMeshes === undefined ? "0" : subMeshes
            root.childrenValue = subNodes === undefined ? "0" : subNodes
        }
    }

    component Row26: WidgetAttributeItem {
        width: column.width
        height: visible ? 26 : 0
        fontSize: 10
    }

    ScrollView {
        anchors.fill: parent
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        Column {
            id: column
            x: 4
            width: root.width - 8

            Row26 { text: root.isMeshLoaded ? "MESH ID:" : "NODE ID:"; value: root.idValue }
            Row26 { text: root.isMeshLoaded ? "MESH NAME:" : "NODE NAME:"; value: root.nameValue }
            Row26 { text: "HIERARCHY LEVEL:"; value: root.levelValue; visible: !root.isMeshLoaded }
            Row26 { text: "PARENT NODE ID:"; value: root.parentIdValue; visible: !root.isMeshLoaded }
            Row26 { text: "VERTEX COUNT:"; value: root.verticesValue }
            Row26 { text: "FACE COUNT:"; value: root.facesValue }
            Row26 { text: "NORMAL COUNT:"; value: root.normalsValue }
            Row26 { text: "MESHES:"; value: root.meshesValue; visible: !root.isMeshLoaded }
            Row26 { text: "CHILDREN:"; value: root.childrenValue; visible: !root.isMeshLoaded }
            Row26 { text: "TRANSLATION:"; value: root.translationValue; visible: !root.isMeshLoaded }
            Row26 { text: "WORLD TRANSLATION:"; value: root.worldTranslationValue; visible: !root.isMeshLoaded; enableTextElide: true }
            Row26 { text: "SCALE:"; value: root.scaleValue; visible: !root.isMeshLoaded }
            Row26 { text: "WORLD SCALE:"; value: root.worldScaleValue; visible: !root.isMeshLoaded }
            Row26 { text: "ROTATION:"; value: root.rotationValue; visible: !root.isMeshLoaded }
            Row26 { text: "WORLD ROTATION:"; value: root.worldRotationValue; visible: !root.isMeshLoaded }
            Row26 { text: "CENTER:"; value: root.centerValue }
            Row26 { text: "MAX EDGE LENGTH:"; value: root.maxEdgeValue }
            Row26 { text: "Mesh VOLUME:"; value: root.volumeValue; visible: root.isMeshLoaded }
            Row26 { text: "MESH QUALITY:"; value: root.qualityValue; visible: root.isMeshLoaded }
            Row26 { text: "QUALITY LEVEL:"; value: root.qualityLevelValue; visible: root.isMeshLoaded }
        }
    }
}
