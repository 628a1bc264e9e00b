import QtQuick 2.12
import QtQuick.Controls 2.4
import QtQuick.Layouts 1.11
import "widgets"

// Duplicate detector: search settings, then the groups found, a grid of one
// group's meshes and the tools that clean or instance them.
Item {
    id: root
    property var modelPreviewer: null
    property string projectName: ""
    property int selectedMeshId: 0
    property int currentUniqueIndex: 0
    property int maxDuplicatesItem: 0
    property int sortType: 0
    readonly property int outlinerListViewItems: groupList.model ? groupList.count : 0
    property alias groupList: groupList
    property alias grid: grid
    property alias meshVerticesThershold: meshVerticesThershold
    property alias minimumDuplicates: minimumDuplicates
    property alias byVolumeCheckBox: byVolume
    property alias byValumeThershold: byValumeThershold
    property var meshAttributes: ["", "", "", "", "", "", "", "", ""]
    readonly property var meshAttributeLabels: ["MESH ID:", "MESH NAME:", "VERTEX COUNT:", "FACE COUNT:", "NORMAL COUNT:",
        "TANGENT COUNT:", "BITANGENT COUNT:", "UV COUNT:", "MESH VOLUME:"]

    // Counts arrive formatted with thousands separators; every separator goes before
    // the number is read.
    function parseCount(text) {
        var digits = String(text).replace(/[^0-9-]/g, "")
        var n = parseInt(digits, 10)
        return isNaN(n) ? 0 : n
    }

    component DDTool: WidgetToolbarButton {
        width: 60
        height: 60
        iconWidth: 32
        iconHeight: 32
        fontSize: 8
        backgroundColor: "#00a651"
    }

    Connections {
        target: UIClass
        function onUpdateFileData(projectName, fileSize, nodes, materials, lights, cameras, animations, meshes, vertices,
                                  faces, normals, uvs, tangents, bitangents, minMeshVert, maxMeshVert) {
            root.projectName = projectName
            var lo = root.parseCount(minMeshVert)
            var hi = root.parseCount(maxMeshVert)
            meshVerticesThershold.from = lo
            meshVerticesThershold.to = Math.max(lo, hi)
            meshVerticesThershold.value = lo
            minimumDuplicates.to = Math.max(2, root.parseCount(meshes))
        }
        function onDdUpdateDuplicatesListView(model) {
            root.maxDuplicatesItem = 0
            groupList.model = model
            root.currentUniqueIndex = 0
        }
        function onDdUpdateGridViewModel(model) {
            grid.clearSelection()
            grid.model = model
            root.meshAttributes = ["", "", "", "", "", "", "", "", ""]
        }
        function onDdUpdateMeshAttributes(meshId, meshName, vertexNo, faceNo, normalNo, tangentNo, bitangentNo, uvNo, volume) {
            root.meshAttributes = [meshId, meshName, vertexNo, faceNo, normalNo, tangentNo, bitangentNo, uvNo, volume]
        }
    }

    // ---- settings view ------------------------------------------------------------------
    Item {
        id: settingsView
        anchors.fill: parent
        visible: root.outlinerListViewItems === 0

        Column {
            id: settings
            x: 10
            y: 10
            width: parent.width - 20
            spacing: 5
            readonly property real labelWidth: width / 4
            readonly property real controlWidth: width / 2

            Row {
                height: 30
                Text { width: settings.labelWidth; anchors.verticalCenter: parent.verticalCenter; text: "Source"; color: "white" }
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    Text { text: "Whole the scene"; color: "white" }
                    Text { text: "(The source can be selected in outliner)"; color: "#666666"; font.pixelSize: 11 }
                }
            }
            Row {
                height: 30
                Text { width: settings.labelWidth; anchors.verticalCenter: parent.verticalCenter; text: "Mesh vertices threshold"; color: "white" }
                Slider {
                    id: meshVerticesThershold
                    width: settings.controlWidth - 60
                    anchors.verticalCenter: parent.verticalCenter
                    from: 0
                    to: 100
                    stepSize: 1
                    value: from
                    snapMode: Slider.SnapOnRelease
                }
                Text { anchors.verticalCenter: parent.verticalCenter; text: Math.round(meshVerticesThershold.value); color: "white" }
            }
            Row {
                height: 30
                Text { width: settings.labelWidth; anchors.verticalCenter: parent.verticalCenter; text: "Minimum number of duplicates"; color: "white" }
                Slider {
                    id: minimumDuplicates
                    width: settings.controlWidth - 60
                    anchors.verticalCenter: parent.verticalCenter
                    from: 2
                    to: 100
                    stepSize: 1
                    value: 2
                    snapMode: Slider.SnapOnRelease
                }
                Text { anchors.verticalCenter: parent.verticalCenter; text: Math.round(minimumDuplicates.value); color: "white" }
            }
            Row {
                height: 30
                spacing: 4
                Text { width: settings.labelWidth - 4; anchors.verticalCenter: parent.verticalCenter; text: "Compare by mesh volume"; color: "white" }
                CheckBox {
                    id: byVolume
                    height: 30
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Enable"
                    checked: true
                }
                Slider {
                    id: byValumeThershold
                    width: 125
                    anchors.verticalCenter: parent.verticalCenter
                    from: 0
                    to: 1
                    stepSize: 0.01
                    value: 0.01
                    snapMode: Slider.SnapOnRelease
                    enabled: byVolume.checked
                }
                Text { anchors.verticalCenter: parent.verticalCenter; text: byValumeThershold.value.toFixed(2); color: "white" }
                Text { anchors.verticalCenter: parent.verticalCenter; text: "(may take longer to process.)"; color: "#bbbbbb"; font.pixelSize: 11 }
            }

            Rectangle {
                id: findButton
                width: 160
                height: 50
                color: "transparent"
                Rectangle {
                    anchors.fill: parent
                    opacity: 0.3
                    color: findMouse.pressed ? Qt.lighter("#00a651", 0.4) : findMouse.containsMouse ? Qt.lighter("#00a651", 0.8) : "#00a651"
                }
                Text {
                    anchors.centerIn: parent
                    text: "Find Duplicates"
                    color: "white"
                    font.pixelSize: 16
                }
                MouseArea {
                    id: findMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    enabled: root.projectName !== ""
                    onClicked: UIClass.dd(1, Math.round(meshVerticesThershold.value), Math.round(minimumDuplicates.value),
                                          byVolume.checked, byValumeThershold.value)
                }
            }
        }

        // Without a project the settings cannot be used.
        Rectangle {
            anchors.fill: parent
            color: "black"
            opacity: 0.5
            visible: root.projectName === ""
            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.AllButtons
                onWheel: wheel.accepted = true
            }
        }
    }

    // ---- result view --------------------------------------------------------------------
    Row {
        id: resultView
        anchors.fill: parent
        spacing: 5
        visible: root.outlinerListViewItems > 0

        Column {
            id: groupsColumn
            width: resultView.width / 6
            height: parent.height

            ListView {
                id: groupList
                width: parent.width
                height: parent.height - 15
                spacing: 4
                cacheBuffer: 100
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                delegate: Rectangle {
                    width: groupList.width
                    height: 24
                    radius: 3
                    color: itemIndex === root.currentUniqueIndex || groupMouse.pressed || groupMouse.containsMouse
                           ? Qt.lighter("#00b765", 0.7) : "#00b765"
                    Component.onCompleted: root.maxDuplicatesItem = members

                    Text {
                        x: 4
                        width: parent.width * 0.75 - 4
                        height: parent.height
                        verticalAlignment: Text.AlignVCenter
                        text: "V: " + vertices + " F: " + faces
                        color: "white"
                        font.pixelSize: 12
                        elide: Text.ElideRight
                    }
                    Text {
                        x: parent.width * 0.75
                        width: parent.width * 0.25 - 4
                        height: parent.height
                        verticalAlignment: Text.AlignVCenter
                        horizontalAlignment: Text.AlignRight
                        text: "#" + members
                        color: "white"
                        font.pixelSize: 10
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        height: 2
                        width: root.maxDuplicatesItem > 0 ? parent.width * Math.min(1, members / root.maxDuplicatesItem) : 0
                        color: "#f70050"
                    }
                    MouseArea {
                        id: groupMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: {
                            root.currentUniqueIndex = itemIndex
                            UIClass.ddOnSelectUniqueObject(itemIndex)
                        }
                    }
                }
            }

            Row {
                width: parent.width
                height: 15
                Repeater {
                    model: ["SORT BY #", "SORT BY V", "SORT BY F"]
                    Rectangle {
                        width: groupsColumn.width / 3
                        height: 15
                        color: "#19191c"
                        opacity: index === root.sortType ? 0.5 : 1
                        Text {
                            anchors.centerIn: parent
                            text: modelData
                            color: "white"
                            font.pixelSize: 8
                        }
                        MouseArea {
                            anchors.fill: parent
                            enabled: index !== root.sortType
                            onClicked: {
                                root.sortType = index
                                UIClass.ddSortBy(index)
                            }
                        }
                    }
                }
            }
        }

        Column {
            id: gridColumn
            width: resultView.width - groupsColumn.width - toolColumn.width - 2 * resultView.spacing
            height: parent.height
            visible: root.outlinerListViewItems > 0

            Item {
                width: parent.width
                height: 48
                Column {
                    width: parent.width - 110
                    Text { text: "DUPLICATES"; color: "white" }
                    Text {
                        width: parent.width
                        text: "We think these parts are duplicates. But we need you to review them and remove any errors from the group before instantiation."
                        color: "#4c4c4c"
                        font.pixelSize: 10
                        wrapMode: Text.Wrap
                    }
                }
                WidgetAttributeButton {
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    width: 100
                    height: 33
                    text: "Reanalysis"
                    fontSize: 11
                    function onClickFunction() { UIClass.ddReanalysis() }
                }
            }
            Item { width: 1; height: 5 }
            WidgetNodeGridView {
                id: grid
                width: parent.width
                height: gridColumn.height - 53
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
                    UIClass.ddOnSelectMesh(itemId)
                }
            }
        }

        ScrollView {
            id: toolColumn
            width: 325
            height: parent.height
            clip: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            Column {
                width: 310
                spacing: 4

                Row {
                    height: 20
                    spacing: 0
                    Image {
                        width: 16
                        height: 16
                        anchors.verticalCenter: parent.verticalCenter
                        source: "qrc:/assets/images/icon_tools.png"
                        sourceSize.width: 32
                        sourceSize.height: 32
                    }
                    Text { anchors.verticalCenter: parent.verticalCenter; text: "      TOOLSET"; color: "grey" }
                }
                Row {
                    spacing: 2
                    DDTool {
                        text: "Throw Out"
                        imageSource: "qrc:/assets/images/icon_pushout.png"
                        disabled: grid.currentItemId.length === 0
                        function onClickFunction() { UIClass.ddThrowOutItem(root.currentUniqueIndex, grid.currentItemId) }
                    }
                    DDTool {
                        text: "Delete"
                        imageSource: "qrc:/assets/images/icon_delete.png"
                        disabled: grid.currentItemId.length === 0
                        function onClickFunction() {
                            UIClass.ddDeleteOneItem(root.currentUniqueIndex, grid.currentItemId)
                            UIClass.updateUIForScene()
                        }
                    }
                    DDTool {
                        text: "Delete Group"
                        imageSource: "qrc:/assets/images/icon_delete_all.png"
                        disabled: root.outlinerListViewItems === 0
                        function onClickFunction() {
                            UIClass.ddDeleteGroup(root.currentUniqueIndex)
                            UIClass.updateUIForScene()
                        }
                    }
                    DDTool {
                        text: "Instantiate"
                        imageSource: "qrc:/assets/images/icon_instance.png"
                        disabled: root.outlinerListViewItems === 0
                        function onClickFunction() {
                            UIClass.ddInstantiateOneGroup(root.currentUniqueIndex)
                            UIClass.updateUIForScene()
                        }
                    }
                    DDTool {
                        text: "Instantiate All"
                        imageSource: "qrc:/assets/images/icon_instance_all.png"
                        disabled: root.outlinerListViewItems === 0
                        function onClickFunction() {
                            UIClass.ddInstantiateAll()
                            UIClass.updateUIForScene()
                        }
                    }
                }
                Row {
                    height: 20
                    Image {
                        width: 16
                        height: 16
                        anchors.verticalCenter: parent.verticalCenter
                        source: "qrc:/assets/images/icon_attribute.png"
                        sourceSize.width: 32
                        sourceSize.height: 32
                    }
                    Text { anchors.verticalCenter: parent.verticalCenter; text: "      MESH ATTRIBUTES"; color: "grey" }
                }
                Repeater {
                    model: root.meshAttributeLabels.length
                    WidgetAttributeItem {
                        width: 310 * 0.9
                        height: 26
                        fontSize: 10
                        text: root.meshAttributeLabels[index]
                        value: root.meshAttributes[index]
                    }
                }
            }
        }
    }
}
